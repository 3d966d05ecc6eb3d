// PNG files whose header is real and whose pixel data is a single row: a
// decoder that believes the header must allocate the whole picture; and whole
// PNGs of any size, made without holding their pixels.
#pragma once

#include <QByteArray>

#include <zlib.h>

namespace cartolan::test {

// A `w` × `h` RGBA picture of `bitDepth` (8 or 16) bits per sample.
namespace png_detail {

inline QByteArray bigEndian(quint32 v) {
  QByteArray out;
  for (int shift : {24, 16, 8, 0}) out += char(v >> shift);
  return out;
}

inline QByteArray chunk(const char* type, const QByteArray& data) {
  const QByteArray body = QByteArray(type, 4) + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
  return bigEndian(quint32(data.size())) + body + bigEndian(quint32(crc));
}

// The file around `ihdr` and the deflated rows `packed`.
inline QByteArray pngFile(quint32 w, quint32 h, int bitDepth, int colourType, const QByteArray& packed) {
  QByteArray ihdr = bigEndian(w) + bigEndian(h);
  ihdr += char(bitDepth);
  ihdr += char(colourType);
  ihdr += QByteArray(3, '\0');
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", {});
}

}  // namespace png_detail

inline QByteArray pngHeaderOnly(quint32 w, quint32 h, int bitDepth) {
  const QByteArray row(1 + qsizetype(w) * 4 * (bitDepth / 8), '\0');
  uLongf packedSize = compressBound(uLong(row.size()));
  QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(row.constData()),
           uLong(row.size()));
  packed.truncate(qsizetype(packedSize));
  return png_detail::pngFile(w, h, bitDepth, 6, packed);
}

// A whole `w` × `h` RGB picture of 16 bits a sample: its top half black, its
// bottom half white. The rows are deflated one at a time, so the picture is
// never held whole.
inline QByteArray png16BlackOverWhite(quint32 w, quint32 h) {
  z_stream stream{};
  deflateInit(&stream, 1);
  QByteArray packed;
  QByteArray out(256 * 1024, Qt::Uninitialized);
  QByteArray row(1 + qsizetype(w) * 6, '\0');
  for (quint32 y = 0; y < h; ++y) {
    if (y == h / 2) {
      row.fill(char(0xFF));
      row[0] = '\0';  // no filter
    }
    stream.next_in = reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = uInt(row.size());
    const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = uInt(out.size());
      deflate(&stream, flush);
      packed.append(out.constData(), out.size() - qsizetype(stream.avail_out));
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return png_detail::pngFile(w, h, 16, 2, packed);
}

}  // namespace cartolan::test
