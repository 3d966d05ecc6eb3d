// Rows of a small library written straight into a test database.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace cartolan::sqlite {
class Connection;
}

namespace cartolan::test {

struct FileRow {
  QString dir = {};  // dir_path
  QString status = QStringLiteral("pending");
  int present = 1;
  int searchable = 1;
  std::optional<qint64> primary = std::nullopt;    // primary_file_id: a duplicate of that file
  std::optional<qint64> indexedAt = std::nullopt;
  qint64 grant = 1;
  std::optional<QString> name = std::nullopt;  // display and base name; "f<id>.pdf" when none
  std::optional<QString> title = std::nullopt;   // doc_title
  std::optional<QString> author = std::nullopt;
  std::optional<qint64> pages = std::nullopt;    // page_count
  qint64 size = 1;                               // size_bytes
  qint64 modified = 1;                           // modified_at
};

// Inserts a file (and its grant when missing); returns the new file id.
qint64 addFile(sqlite::Connection& db, const FileRow& row = {});

// Inserts one passage of the file.
void addChunk(sqlite::Connection& db, qint64 fileId);

}  // namespace cartolan::test
