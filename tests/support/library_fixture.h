// A real library for screen tests: a new SQLite library file in a temporary
// folder, with granted folders holding real files, made in a few lines.
//
//   LibraryFixture library;                 // empty: nothing granted
//   const auto& ids = library.fill();       // the standard library below
//   qint64 id = library.addFile({.name = "Atlas.pdf", .passages = {"North…"}});
//
// fill() gives one granted folder with a file in every index state, passages,
// categories, tags, notes, saved items and history entries; its names include
// outside text such as "<b>x</b> & y.pdf", which every screen must show as it
// stands. To grow it, add a field to Standard and one line to fill(); tests
// that need something unusual add it themselves with the add* calls.
//
// Times come from `clock` (SettableClock::kStart unless moved), which the
// fixture also gives to the repositories it makes.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>
#include <optional>

#include "data/cartolan_database.h"
#include "data/note_repository.h"
#include "data/saved_repository.h"
#include "support/settable_clock.h"

namespace cartolan::test {

// How far reading a file has come.
enum class IndexState {
  pending,    // found, not read yet (a quick-read job queued)
  quickRead,  // quick read done, searchable; the deep read queued
  indexed,    // fully read
  failed,     // reading failed (a failed job with the error)
  skipped,    // a type that is not read
};

struct FileSpec {
  QString name;       // with its extension, e.g. "Atlas.pdf"
  QString dir = {};   // folder inside the grant, "/" between segments; "" for the top
  IndexState state = IndexState::indexed;
  QStringList passages = {};  // stored as the file's passages, searchable by keyword
  std::optional<QString> title = std::nullopt;
  std::optional<QString> author = std::nullopt;
  std::optional<int> pages = std::nullopt;
  bool present = true;     // false: gone from its folder (the row is kept, absent)
  bool searchable = true;  // false: in a folder the user set aside
  QString failure = QStringLiteral("The file could not be read.");  // the error of a failed read
  qint64 grant = 0;        // 0: the first grant, made when there is none
  std::optional<qint64> modifiedAt = std::nullopt;  // none: the clock's now
};

class LibraryFixture {
 public:
  // The outside text the standard library's names are made of.
  static inline const QString kOutsideText = QStringLiteral("<b>x</b> & y");
  // No file system allows "/" in a file name: on disk a file's "/" becomes
  // this (U+2215); its row keeps the name as given.
  static inline const QChar kSlashOnDisk = QChar(0x2215);

  // An empty library (migrated, nothing granted) in a new temporary folder.
  LibraryFixture();
  ~LibraryFixture();
  LibraryFixture(const LibraryFixture&) = delete;
  LibraryFixture& operator=(const LibraryFixture&) = delete;

  SettableClock clock;

  CartolanDatabase& database() { return *m_database; }
  sqlite::Connection& db() { return m_database->connection(); }
  // The temporary folder: the library file and the granted folders are in it.
  QString root() const { return m_dir.path(); }
  QString databasePath() const;

  // Grants a new folder root()/name (made on disk); gives the grant's id.
  qint64 grant(const QString& name = QStringLiteral("Documents"));
  // The full path of a grant's folder.
  QString grantPath(qint64 grantId);

  // Adds a file: on disk (unless absent; its bytes are the passages as UTF-8
  // text, whatever the extension: make a real PDF with makePdf where a test
  // reads it), its row, its passages and its index job. Gives the file's id.
  // A file it marks read was read the current way (its read recipe), so no
  // start of the app reads it again; a test of files read in an older way
  // lowers the recipe itself.
  qint64 addFile(const FileSpec& spec);
  // The full path of a file.
  QString pathOf(qint64 fileId);

  // A category (under `parent` when given) with direct links to the files.
  qint64 addCategory(const QString& name, const QList<qint64>& files = {},
                     std::optional<qint64> parent = std::nullopt);
  // A free tag on the files.
  qint64 addTag(const QString& name, const QList<qint64>& files = {});

  // Repositories over the fixture's connection and clock.
  NoteRepository notes() { return NoteRepository(db(), clock.fn()); }
  SavedRepository saved() { return SavedRepository(db()); }

  // A saved answer of the question; gives its key.
  QString addSavedAnswer(const QString& question, const QString& answer);
  // A saved source; gives its key.
  QString addSavedSource(const QString& title, const QString& author, const QString& passage);
  // A history entry asked here at the clock's now minus `ago` milliseconds.
  void addHistory(const QString& query, const QString& answer = {}, const QList<SavedSource>& sources = {},
                  qint64 ago = 0);

  // The ids of the standard library.
  struct Standard {
    qint64 grant = 0;
    qint64 artOfWar = 0;     // "The Art of War.pdf", indexed, title and author, 3 passages
    qint64 outsideText = 0;  // "<b>x</b> & y.pdf", indexed, outside text in its passages too
    qint64 fieldNotes = 0;   // "Travel/Field notes.txt", indexed
    qint64 quickRead = 0;    // "Quarterly report.docx", quick read only
    qint64 pending = 0;      // "Scans/receipt.png", not read yet
    qint64 failed = 0;       // "broken.pdf", failed: "The file is damaged."
    qint64 skipped = 0;      // "archive.zip", a type that is not read
    qint64 absent = 0;       // "moved away.pdf", gone from the folder
    qint64 setAside = 0;     // "Private/diary.txt", in a folder set aside
    qint64 strategy = 0;     // category "Strategy": The Art of War
    qint64 outsideCategory = 0;  // category "<b>x</b> & y": the outside-text file, under Strategy
    qint64 toRead = 0;       // tag "to read": The Art of War, Field notes
    qint64 outsideTag = 0;   // tag "<b>x</b> & y": the outside-text file
    qint64 fileNote = 0;     // a note on The Art of War
    qint64 categoryNote = 0; // a note on Strategy
    qint64 looseNote = 0;    // a note on nothing, with outside text
    QString savedAnswer;     // key of the saved answer to "What is the art of war?"
    QString savedSource;     // key of the saved source "<b>x</b> & y"
  };
  // Makes the standard library (once; later calls give the same ids).
  const Standard& fill();

 private:
  QString textOf(const char* sql, qint64 id);

  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
  std::optional<Standard> m_standard;
};

}  // namespace cartolan::test
