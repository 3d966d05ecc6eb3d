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

// The bytes of one gzip member. Throws GzipError when the input is truncated,
// corrupt (a CRC or length check fails), not gzip, or followed by other bytes.
QByteArray gzipDecompress(QByteArrayView data);

}  // namespace cartolan
