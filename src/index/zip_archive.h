// Read-only access to a ZIP archive held in memory (office and e-book files).
// Every failure reads as "missing": a member that cannot be found, decompressed
// or that is larger than the member cap gives none, never an error. One
// archive serves one reader on one thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct zip;

namespace cartolan {

class ZipArchive {
 public:
  // A member read whole into memory is at most this large: 64 MiB of XML or
  // HTML is far more than any real office part or e-book chapter holds, and
  // a member past it counts as missing.
  static constexpr qint64 kMaxMemberSize = qint64(64) * 1024 * 1024;
  // All members of one archive inflate to at most this much in all, whole or
  // streamed, however often they are read. A ZIP can name one compressed
  // stream under many entries, so a few kilobytes could otherwise inflate to
  // gigabytes. Everything read from these archives is XML or HTML, parsed at
  // some 30 MB/s when dense with elements: 64 MiB is about two seconds, and
  // far more than the text budget of any real document needs.
  static constexpr qint64 kInflateBudget = qint64(64) * 1024 * 1024;

  // Opens the archive in `bytes`; none when it is not a readable ZIP archive.
  // The archive keeps its own (shared) copy of the bytes.
  static std::optional<ZipArchive> open(const QByteArray& bytes, qint64 maxMemberSize = kMaxMemberSize,
                                        qint64 inflateBudget = kInflateBudget);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // Names of the file entries (folder entries left out), in archive order.
  const QStringList& fileNames() const { return m_fileNames; }

  // The decompressed content of the first file entry whose name equals `path`
  // exactly (case-sensitive); none when there is none or it cannot be read.
  std::optional<QByteArray> read(const QString& path) const;

  // The member's content decoded as UTF-8, malformed sequences becoming U+FFFD.
  std::optional<QString> readText(const QString& path) const;

  // The first `maxBytes` bytes of the member (all of it when shorter), inflating
  // no further; none as for read().
  std::optional<QByteArray> readHead(const QString& path, qint64 maxBytes) const;

  // Hands the member's content to `sink` in pieces as it inflates, until the
  // sink answers false. False when the member is missing or cannot be read:
  // broken, inflating past its declared size, or past the archive's budget
  // (checked while inflating, never trusted from the headers). A stop asked by
  // the sink is not a failure.
  bool readPieces(const QString& path, const std::function<bool(QByteArrayView)>& sink) const {
    return readPieces(path, sink, -1);
  }

  // What the archive may still inflate.
  qint64 inflateBudgetLeft() const { return m_inflateLeft; }

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  ZipArchive(QByteArray bytes, zip* archive, qint64 maxMemberSize, qint64 inflateBudget);
  // As the public one; a member declaring or inflating to more than
  // `maxBytes` (when not negative) fails too, the declared size before
  // anything is inflated.
  bool readPieces(const QString& path, const std::function<bool(QByteArrayView)>& sink, qint64 maxBytes) const;

  QByteArray m_bytes;  // libzip reads from this buffer for the archive's whole life
  std::unique_ptr<zip, Closer> m_zip;
  qint64 m_maxMemberSize;
  mutable qint64 m_inflateLeft;  // reading is logically const; the budget is spent by it
  QStringList m_fileNames;
  QList<qint64> m_fileIndexes;  // libzip index of each entry of m_fileNames
};

}  // namespace cartolan
