// HEIC photos (HEIF files holding HEVC pictures, as phones take them) for Qt's
// image readers, decoded by libheif.
//
// The reader is a static image-format plugin: once registered, QImageReader and
// QImage read these files like any other picture, found by their content or by
// the format names "heic" and "heif". The picture comes out as it is meant to be
// seen: the rotation and mirroring the file records are applied.
#pragma once

#include <QByteArrayView>

namespace cartolan {

// True when `head` (the first 12 bytes or more of a file) is the start of a
// HEIF file whose main brand is an HEVC picture or a generic HEIF still image.
bool looksLikeHeic(QByteArrayView head);

}  // namespace cartolan
