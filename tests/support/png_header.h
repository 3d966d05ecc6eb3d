// PNG files whose header is real and whose pixel data is a single row: a
// decoder that believes the header must allocate the whole picture.
#pragma once

#include <QByteArray>

#include <zlib.h>

namespace cartolan::test {

// A `w` × `h` RGBA picture of `bitDepth` (8 or 16) bits per sample.
inline QByteArray pngHeaderOnly(quint32 w, quint32 h, int bitDepth) {
  auto bigEndian = [](quint32 v) {
    QByteArray out;
    for (int shift : {24, 16, 8, 0}) out += char(v >> shift);
    return out;
  };
  auto chunk = [&](const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type, 4) + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
    return bigEndian(quint32(data.size())) + body + bigEndian(quint32(crc));
  };
  QByteArray ihdr = bigEndian(w) + bigEndian(h);
  ihdr += char(bitDepth);
  ihdr += char(6);  // RGBA
  ihdr += QByteArray(3, '\0');
  const QByteArray row(1 + qsizetype(w) * 4 * (bitDepth / 8), '\0');
  uLongf packedSize = compressBound(uLong(row.size()));
  QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(row.constData()),
           uLong(row.size()));
  packed.truncate(qsizetype(packedSize));
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", {});
}

}  // namespace cartolan::test
