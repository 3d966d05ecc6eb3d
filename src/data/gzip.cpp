/*
 * Packs and unpacks single gzip members in memory with zlib. Compression sizes its output up front
 * and runs in one call; decompression grows its output in steps, because the inflated size is not
 * known beforehand, and gives up once it passes the limit. Once a stream is set up, both end it
 * before returning or throwing their own errors, since zlib's buffers are not freed otherwise.
 */
#include "data/gzip.h"

#include <zlib.h>

#include <limits>
#include <string>

namespace cartolan {

namespace {

// windowBits above 15 asks zlib for the gzip wrapper instead of its own.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemLevel = 8;
constexpr qsizetype kOutputStep = 16 * 1024;

std::string zlibMessage(const z_stream& stream, const char* fallback) {
  return std::string("gzip: ") + (stream.msg ? stream.msg : fallback);
}

}  // namespace

QByteArray gzipCompress(QByteArrayView data, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    throw GzipError(zlibMessage(stream, "cannot start compression"));
  // A single deflate call is enough once the output can hold the bound.
  const uLong bound = deflateBound(&stream, uLong(data.size()));
  QByteArray out(qsizetype(bound), Qt::Uninitialized);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = uInt(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  const std::string message = zlibMessage(stream, "compression failed");
  const uLong written = stream.total_out;
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw GzipError(message);
  out.truncate(qsizetype(written));
  return out;
}

QByteArray gzipDecompress(QByteArrayView data, qsizetype maxSize) {
  // zlib counts its input in a uInt, so the cast below would cut off a larger size.
  if (data.size() > qsizetype(std::numeric_limits<uInt>::max()))
    throw GzipError("gzip: input too large");
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK)
    throw GzipError(zlibMessage(stream, "cannot start decompression"));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = uInt(data.size());
  QByteArray out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    const qsizetype used = out.size();
    out.resize(used + kOutputStep);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = uInt(kOutputStep);
    rc = inflate(&stream, Z_NO_FLUSH);
    // Cuts the step back to what was written, so the limit is checked on real bytes: exactly
    // maxSize passes, one more throws.
    out.resize(used + (kOutputStep - qsizetype(stream.avail_out)));
    if (out.size() > maxSize) {
      inflateEnd(&stream);
      throw GzipError("gzip: the data inflates past " + std::to_string(maxSize) + " bytes");
    }
    // Z_BUF_ERROR with output room left means the input ended mid-stream.
    if (rc == Z_BUF_ERROR && stream.avail_out != 0) break;
    // The output was full, so the next round offers fresh room and carries on.
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  // Input left over after a complete member is refused below, even if it is a second valid member.
  const bool trailing = stream.avail_in != 0;
  const std::string message = zlibMessage(stream, rc == Z_BUF_ERROR ? "truncated data" : "corrupt data");
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) throw GzipError(message);
  if (trailing) throw GzipError("gzip: unexpected bytes after the end of the data");
  return out;
}

}  // namespace cartolan
