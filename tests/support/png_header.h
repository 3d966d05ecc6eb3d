// PNG files whose header is real and whose pixel data is a single row: a
// decoder that believes the header must allocate the whole picture; and whole
// PNGs of any size, made without holding their pixels.
#pragma once

#include <QByteArray>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <vector>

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

// A whole `w` × `h` PNG of `bitDepth` (1, 2, 4, 8 or 16) bits a sample and
// PNG colour type `colourType`, Adam7-interlaced when `interlaced`.
// `fillRow(y, samples)` writes row y's samples as the file holds them
// (big-endian at 16 bits) into `samples`, which is already of the row's size;
// under 8 bits a sample, one byte a pixel, of which the low `bitDepth` bits
// are kept.
// `extraChunks` (a palette, transparency) go between the header and the
// data. The rows are deflated as they are made, so the picture is never held
// whole.
inline QByteArray pngOfRows(quint32 w, quint32 h, int bitDepth, int colourType, bool interlaced,
                            const std::function<void(quint32 y, QByteArray& samples)>& fillRow,
                            const QByteArray& extraChunks = {}) {
  const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  const bool subByte = bitDepth < 8;  // several pixels a byte: grey or palette
  const int bytesPerPixel = subByte ? 1 : channels * bitDepth / 8;
  const auto rowBytes = [&](quint32 columns) {
    return subByte ? (qsizetype(columns) * bitDepth + 7) / 8 : qsizetype(columns) * bytesPerPixel;
  };
  z_stream stream{};
  deflateInit(&stream, 1);
  QByteArray packed;
  QByteArray out(256 * 1024, Qt::Uninitialized);
  const auto deflateRow = [&](QByteArray& row, bool last) {
    stream.next_in = reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = uInt(row.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = uInt(out.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      packed.append(out.constData(), out.size() - qsizetype(stream.avail_out));
    } while (stream.avail_out == 0);
  };
  QByteArray samples(subByte ? qsizetype(w) : rowBytes(w), '\0');
  // Adam7: where each pass starts and how far apart its pixels are.
  static constexpr quint32 kXStart[] = {0, 4, 0, 2, 0, 1, 0}, kXStep[] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr quint32 kYStart[] = {0, 0, 4, 0, 2, 0, 1}, kYStep[] = {8, 8, 8, 4, 4, 2, 2};
  struct Pass {
    quint32 x0, dx, y0, dy;
  };
  std::vector<Pass> passes;
  if (interlaced)
    for (int p = 0; p < 7; ++p) passes.push_back({kXStart[p], kXStep[p], kYStart[p], kYStep[p]});
  else
    passes.push_back({0, 1, 0, 1});
  // The last row of the last pass that has any, which finishes the stream.
  quint32 lastPassY = 0;
  size_t lastPass = 0;
  for (size_t p = 0; p < passes.size(); ++p)
    if (passes[p].x0 < w && passes[p].y0 < h) {
      lastPass = p;
      lastPassY = passes[p].y0 + (h - 1 - passes[p].y0) / passes[p].dy * passes[p].dy;
    }
  for (size_t p = 0; p < passes.size(); ++p) {
    const Pass& pass = passes[p];
    if (pass.x0 >= w || pass.y0 >= h) continue;  // an empty pass has no rows at all
    const quint32 columns = (w - pass.x0 + pass.dx - 1) / pass.dx;
    QByteArray row(1 + rowBytes(columns), '\0');  // filter byte 0: none
    for (quint32 y = pass.y0; y < h; y += pass.dy) {
      fillRow(y, samples);
      if (subByte) {
        row.fill('\0');  // filter byte 0 and the bits past the last pixel
        for (quint32 c = 0; c < columns; ++c) {
          const qsizetype bit = qsizetype(c) * bitDepth;
          const int value = uchar(samples[pass.x0 + c * pass.dx]) & ((1 << bitDepth) - 1);
          row[1 + bit / 8] = char(uchar(row[1 + bit / 8]) | (value << (8 - bitDepth - bit % 8)));
        }
      } else if (pass.dx == 1) {
        std::memcpy(row.data() + 1, samples.constData(), size_t(samples.size()));
      } else {
        for (quint32 c = 0; c < columns; ++c)
          std::memcpy(row.data() + 1 + qsizetype(c) * bytesPerPixel,
                      samples.constData() + qsizetype(pass.x0 + c * pass.dx) * bytesPerPixel, size_t(bytesPerPixel));
      }
      deflateRow(row, p == lastPass && y == lastPassY);
    }
  }
  deflateEnd(&stream);
  QByteArray ihdr = png_detail::bigEndian(w) + png_detail::bigEndian(h);
  ihdr += char(bitDepth);
  ihdr += char(colourType);
  ihdr += QByteArray(2, '\0');
  ihdr += char(interlaced ? 1 : 0);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_detail::chunk("IHDR", ihdr) + extraChunks +
         png_detail::chunk("IDAT", packed) + png_detail::chunk("IEND", {});
}

// A whole `w` × `h` RGB picture of 16 bits a sample: its top half black, its
// bottom half white.
inline QByteArray png16BlackOverWhite(quint32 w, quint32 h, bool interlaced = false) {
  return pngOfRows(w, h, 16, 2, interlaced, [h](quint32 y, QByteArray& samples) {
    samples.fill(y < h / 2 ? '\0' : char(0xFF));
  });
}

}  // namespace cartolan::test
