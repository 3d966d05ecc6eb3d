// Where the library lives and the move of a library left by an earlier build,
// in a temporary folder laid out as <root>/<maker>/<name>.
#include "data/index_location.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "support/fixtures.h"

namespace cartolan {
namespace {

// Each test gets a fresh temporary folder, and neither library folder exists until the test
// creates it. The support and former folders share the root "share" and the last name and differ
// only in the maker between them. IndexLocation is given the support path alone and has to find
// the former one from it.
class LibraryLocation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  QString support() const { return m_dir.filePath(QStringLiteral("share/Cartolan/Cartolan")); }
  QString former() const { return m_dir.filePath(QStringLiteral("share/app/Cartolan")); }
  // Built anew at each call, so what a later call reports comes from the files on disk and not
  // from an earlier object.
  IndexLocation location() const { return IndexLocation(support()); }
  // The parent folder must exist already, since opening a file doesn't create it. An existing file
  // is replaced.
  static bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
  }

  // A library in the former folder whose last transaction lives only in its
  // "-wal" file, as an earlier build that stopped without a checkpoint leaves it.
  void leaveLibraryWithLog() {
    ASSERT_TRUE(QDir().mkpath(former()));
    const QString file = former() + QStringLiteral("/cartolan-index.db");
    QByteArray database;
    QByteArray wal;
    {
      CartolanDatabase db = CartolanDatabase::open(file);
      // Without automatic checkpoints the setting written next stays in the log and is not copied
      // into the database file.
      db.connection().exec("PRAGMA wal_autocheckpoint = 0");
      SettingsRepository(db.connection()).setText(QStringLiteral("account_email"), QStringLiteral("last@example.org"));
      // Both files are read while the connection is open, because closing the last one checkpoints
      // the log and removes it.
      database = test::readFile(file);
      wal = test::readFile(file + QStringLiteral("-wal"));
      ASSERT_FALSE(wal.isEmpty());
      db.close();
    }
    // Closing checkpointed the log; put the files back as they were before.
    ASSERT_TRUE(QFile::remove(file));
    // The results are ignored, as closing has normally removed these two files already.
    QFile::remove(file + QStringLiteral("-wal"));
    QFile::remove(file + QStringLiteral("-shm"));
    ASSERT_TRUE(write(file, database));
    ASSERT_TRUE(write(file + QStringLiteral("-wal"), wal));
  }

  // Opening the database replays a log beside it, and closing may then remove that log, so a test
  // should list the folder before calling this.
  static QString lastEmail(const QString& file) {
    CartolanDatabase db = CartolanDatabase::open(file);
    return SettingsRepository(db.connection()).text(QStringLiteral("account_email")).value_or(QString());
  }

  QTemporaryDir m_dir;
};

TEST_F(LibraryLocation, TheLibraryLivesInTheSupportFolder) {
  EXPECT_EQ(location().current(), support() + QStringLiteral("/cartolan-index.db"));
}

TEST_F(LibraryLocation, AFormerFolderIsFoundOnlyWhenItHoldsALibraryAndTheSupportFolderHasNone) {
  EXPECT_EQ(location().abandonedByRename(), std::nullopt);
  ASSERT_TRUE(QDir().mkpath(former()));
  // A former folder without the database file doesn't count as a library.
  ASSERT_TRUE(write(former() + QStringLiteral("/notes.txt"), "n"));
  EXPECT_EQ(location().abandonedByRename(), std::nullopt);
  // These bytes are no real database; the file's presence under the right name is enough to be
  // found.
  ASSERT_TRUE(write(former() + QStringLiteral("/cartolan-index.db"), "db"));
  EXPECT_EQ(location().abandonedByRename(), former());

  // Too short a path to have a root two levels up.
  EXPECT_EQ(IndexLocation(QStringLiteral("Cartolan")).abandonedByRename(), std::nullopt);
  EXPECT_EQ(IndexLocation(QStringLiteral("/Cartolan")).abandonedByRename(), std::nullopt);

  ASSERT_TRUE(QDir().mkpath(support()));
  ASSERT_TRUE(write(location().current(), "current"));
  EXPECT_EQ(location().abandonedByRename(), std::nullopt);
  // With a library already in the support folder nothing moves, so the current one is not
  // overwritten and the former one stays whole.
  EXPECT_EQ(location().adoptRenamedLibrary(), 0);
  EXPECT_TRUE(QFile::exists(former() + QStringLiteral("/cartolan-index.db")));
}

TEST_F(LibraryLocation, TheLibraryMovesOverWithItsLogAndOtherFilesButNotItsFolders) {
  leaveLibraryWithLog();
  ASSERT_TRUE(QDir().mkpath(former() + QStringLiteral("/thumbnails")));
  ASSERT_TRUE(write(former() + QStringLiteral("/thumbnails/1.png"), "png"));
  ASSERT_TRUE(write(former() + QStringLiteral("/.hidden"), "h"));
  ASSERT_TRUE(QFile::link(former() + QStringLiteral("/nowhere"), former() + QStringLiteral("/broken-link")));

  // The three are the database, its log and .hidden; the thumbnails folder and the broken link
  // stay behind.
  EXPECT_EQ(location().adoptRenamedLibrary(), 3);
  // Hidden lists the dot file, and System would show the broken link if it had been moved by
  // mistake.
  EXPECT_EQ(QDir(support()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
            QStringList({QStringLiteral(".hidden"), QStringLiteral("cartolan-index.db"),
                         QStringLiteral("cartolan-index.db-wal")}));
  EXPECT_TRUE(QFileInfo::exists(former() + QStringLiteral("/thumbnails/1.png")));
  EXPECT_TRUE(QFileInfo(former() + QStringLiteral("/broken-link")).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(former() + QStringLiteral("/cartolan-index.db")));

  EXPECT_EQ(location().adoptRenamedLibrary(), 0);
  // The address was only in the log, so reading it here proves that the log arrived and still fits
  // its database.
  EXPECT_EQ(lastEmail(location().current()), QStringLiteral("last@example.org"));
}

TEST_F(LibraryLocation, TheKeptPagesGoWithTheLibraryAndStayWithADatabaseThatStays) {
  const QString kept = QStringLiteral("/cartolan-index.db-kept-pages");
  // An ASSERT that fails in here leaves only the lambda, not the test that calls it.
  const auto keepPages = [&] {
    ASSERT_TRUE(QDir().mkpath(former() + kept + QStringLiteral("/7")));
    ASSERT_TRUE(write(former() + kept + QStringLiteral("/7/page-2.ocr"), "recognised"));
    ASSERT_TRUE(write(former() + kept + QStringLiteral("/7/identity"), "file"));
  };
  leaveLibraryWithLog();
  keepPages();
  // Files only are counted, as before.
  EXPECT_EQ(location().adoptRenamedLibrary(), 2);
  EXPECT_EQ(test::readFile(support() + kept + QStringLiteral("/7/page-2.ocr")), QByteArray("recognised"));
  EXPECT_EQ(test::readFile(support() + kept + QStringLiteral("/7/identity")), QByteArray("file"));
  EXPECT_FALSE(QFileInfo::exists(former() + kept));

  // A database that cannot move keeps its pages beside it.
  ASSERT_TRUE(QDir(support()).removeRecursively());
  leaveLibraryWithLog();
  keepPages();
  ASSERT_TRUE(QDir().mkpath(support() + QStringLiteral("/cartolan-index.db-wal")));
  // The blocked log holds back the database, and the database holds back its pages, so nothing is
  // moved.
  EXPECT_EQ(location().adoptRenamedLibrary(), 0);
  EXPECT_FALSE(QFileInfo::exists(support() + kept));
  EXPECT_TRUE(QFileInfo::exists(former() + kept + QStringLiteral("/7/page-2.ocr")));
}

TEST_F(LibraryLocation, WhenTheLogCannotMoveTheDatabaseStaysWithIt) {
  leaveLibraryWithLog();
  ASSERT_TRUE(write(former() + QStringLiteral("/settings.json"), "{}"));
  // A folder in the log's place makes its move fail, by rename and by copy.
  ASSERT_TRUE(QDir().mkpath(support() + QStringLiteral("/cartolan-index.db-wal")));

  // Only settings.json is counted: a file unrelated to the database still moves when the database
  // can't.
  EXPECT_EQ(location().adoptRenamedLibrary(), 1);
  EXPECT_TRUE(QFileInfo::exists(support() + QStringLiteral("/settings.json")));
  // A database moved without its log would lack the last transaction, so the pair has to stay
  // together, still readable in the former folder.
  EXPECT_FALSE(QFileInfo::exists(location().current()));
  EXPECT_TRUE(QFileInfo::exists(former() + QStringLiteral("/cartolan-index.db-wal")));
  EXPECT_EQ(lastEmail(former() + QStringLiteral("/cartolan-index.db")), QStringLiteral("last@example.org"));
}

}  // namespace
}  // namespace cartolan
