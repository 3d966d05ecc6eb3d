// How the document source reaches a file's bytes. The reads block, so callers
// run them off the UI thread; the PDF engine calls them from its own thread
// while it parses, which is why every implementation must be thread-safe.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace cartolan {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Every byte of the file. Throws UserError when the file is missing or unreadable.
  virtual QByteArray read(const QString& address) const = 0;
  // The bytes from `start` up to `start + count`, fewer when the file ends first.
  // Throws UserError when the file is missing or unreadable.
  virtual QByteArray read(const QString& address, qint64 start, qint64 count) const = 0;
  // The file's length in bytes, or 0 on any error.
  virtual qint64 sizeOf(const QString& address) const = 0;
};

// Reads local files by path. Stateless; use the one shared instance.
class FileByteReader final : public ByteReader {
 public:
  static const std::shared_ptr<const FileByteReader>& shared();

  QByteArray read(const QString& path) const override;
  QByteArray read(const QString& path, qint64 start, qint64 count) const override;
  qint64 sizeOf(const QString& path) const override;
};

}  // namespace cartolan
