// What one drawing of a picture may cost, shared by the decoders of every
// picture format, and the reason a picture past it is not read.
#pragma once

#include <QString>
#include <QtGlobal>

#include "data/number_format.h"

namespace cartolan {

// Every row of a picture is decoded, however small the page it is drawn on:
// a few megabytes of compressed rows can stand for gigabytes and minutes of
// work, drawn once for the cover and once for recognition. Past this many
// bytes of decoded rows, at the picture's own channels and depth, a picture
// is refused (a 16-bit RGBA 12000 x 12000 scan takes 1.099 MB).
constexpr qint64 kMaxPictureSourceBytes = qint64(1024) * 1024 * 1024;

inline QString pictureTooLargeToDecode(qint64 width, qint64 height, qint64 bytes) {
  constexpr qint64 kMegabyte = 1024 * 1024;
  return QStringLiteral("This picture is too large to read: its %1 × %2 pixels would take %3 MB to decode, more "
                        "than the %4 MB that is decoded of one picture.")
      .arg(width)
      .arg(height)
      .arg(formatCount((bytes + kMegabyte - 1) / kMegabyte))
      .arg(formatCount(kMaxPictureSourceBytes / kMegabyte));
}

}  // namespace cartolan
