// Read-only access to a ZIP archive held in memory (office and e-book files).
// Every failure reads as "missing": a member that cannot be found, decompressed
// or that is larger than the member cap gives none, never an error.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct zip;

namespace cartolan {

class ZipArchive {
 public:
  // A member is decompressed whole into memory, so a small archive that
  // inflates to gigabytes (a ZIP bomb) would exhaust the process. Members whose
  // declared or actual size is above this cap count as missing.
  static constexpr qint64 kMaxMemberSize = qint64(256) * 1024 * 1024;

  // Opens the archive in `bytes`; none when it is not a readable ZIP archive.
  // The archive keeps its own (shared) copy of the bytes.
  static std::optional<ZipArchive> open(const QByteArray& bytes, qint64 maxMemberSize = kMaxMemberSize);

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

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  ZipArchive(QByteArray bytes, zip* archive, qint64 maxMemberSize);

  QByteArray m_bytes;  // libzip reads from this buffer for the archive's whole life
  std::unique_ptr<zip, Closer> m_zip;
  qint64 m_maxMemberSize;
  QStringList m_fileNames;
  QList<qint64> m_fileIndexes;  // libzip index of each entry of m_fileNames
};

}  // namespace cartolan
