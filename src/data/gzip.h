// gzip (RFC 1952) of byte arrays through zlib: the form passage texts are
// stored in. Qt's qCompress writes zlib's own format with a length prefix,
// which is not gzip, hence this. Pure; callable from any thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <stdexcept>

namespace cartolan {

// Bytes that are not one complete, intact gzip member.
class GzipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One gzip member holding `data`, deflated at `level` (0 to 9).
QByteArray gzipCompress(QByteArrayView data, int level = 6);

// The most bytes one stored text may inflate to. Passages are a few kilobytes
// (a passage closes at 1,200 characters, a paragraph is cut past 3,600), so
// 4 MiB leaves room for any text the store writes, while a damaged or hostile
// row of a few bytes cannot inflate to gigabytes.
inline constexpr qsizetype kGzipMaxInflated = 4 * 1024 * 1024;

// The bytes of one gzip member. Throws GzipError when the input is truncated,
// corrupt (a CRC or length check fails), not gzip, followed by other bytes, or
// inflates to more than `maxSize` bytes (checked while inflating).
QByteArray gzipDecompress(QByteArrayView data, qsizetype maxSize = kGzipMaxInflated);

}  // namespace cartolan
