/*
 * Reads local files whole or by range, opening the file anew in each call, so threads share no
 * read position. A failed open, seek or read throws with the bare file name and the reason; sizeOf
 * gives 0 instead.
 */
#include "index/byte_reader.h"

#include <QFile>
#include <QFileInfo>

#include "data/user_error.h"

namespace cartolan {

namespace {

[[noreturn]] void failToRead(const QFile& file) {
  throw UserError(QStringLiteral("The file %1 could not be read: %2.")
                      .arg(QFileInfo(file.fileName()).fileName(), file.errorString()));
}

void openForReading(QFile& file) {
  if (!file.open(QIODevice::ReadOnly)) failToRead(file);
}

}  // namespace

const std::shared_ptr<const FileByteReader>& FileByteReader::shared() {
  static const std::shared_ptr<const FileByteReader> kShared = std::make_shared<const FileByteReader>();
  return kShared;
}

QByteArray FileByteReader::read(const QString& path) const {
  QFile file(path);
  openForReading(file);
  QByteArray bytes = file.readAll();
  // readAll itself reports no failure; only error() tells a broken read from a whole one.
  if (file.error() != QFileDevice::NoError) failToRead(file);
  return bytes;
}

QByteArray FileByteReader::read(const QString& path, qint64 start, qint64 count) const {
  QFile file(path);
  openForReading(file);
  QByteArray bytes;
  // Checked after opening, so an unreadable file throws even for an empty range.
  if (start < 0 || count <= 0) return bytes;
  if (!file.seek(start)) failToRead(file);
  // The file system may hand over less than asked; keep going until the range is
  // full or the file ends.
  const qint64 available = std::max<qint64>(0, file.size() - start);
  // From a 100-byte file, start 90 and count 50 make 10 bytes; a start past the end makes none.
  bytes.resize(std::min(count, available));
  qint64 filled = 0;
  while (filled < bytes.size()) {
    const qint64 got = file.read(bytes.data() + filled, bytes.size() - filled);
    if (got < 0) failToRead(file);
    // The file ended before its measured size; truncate drops the unfilled tail.
    if (got == 0) break;
    filled += got;
  }
  bytes.truncate(filled);
  return bytes;
}

qint64 FileByteReader::sizeOf(const QString& path) const {
  const QFileInfo info(path);
  return info.isFile() ? info.size() : 0;
}

}  // namespace cartolan
