// A folder being removed is gone for every read the user sees while its rows
// still go, slice by slice, beside the window: keyword and meaning search,
// the library's file lists and counts, and its files' pages and reader.
#include <gtest/gtest.h>

#include <QLabel>
#include <vector>

#include "data/category_repository.h"
#include "data/failed_reads.h"
#include "data/file_repository.h"
#include "data/library_counts.h"
#include "data/tag_repository.h"
#include "data/vector_repository.h"
#include "search/search_repository.h"
#include "support/library_fixture.h"
#include "support/screen_kit.h"
#include "ui/library/file_detail_screen.h"
#include "ui/library/folder_screen.h"
#include "ui/library/library_folders.h"
#include "ui/library/reader_screen.h"
#include "ui/setup/deep_read_panel.h"

namespace cartolan {
namespace {

using test::IndexState;
using test::LibraryFixture;

QList<qint64> idsOf(const QList<VectorHit>& hits) {
  QList<qint64> ids;
  for (const VectorHit& hit : hits) ids << hit.fileId;
  return ids;
}

QList<qint64> idsOf(const SearchResults& results) {
  QList<qint64> ids;
  for (const FileGroup& group : results.groups) ids << group.fileId;
  return ids;
}

QList<qint64> idsOf(const QList<FolderFile>& files) {
  QList<qint64> ids;
  for (const FolderFile& file : files) ids << file.id;
  return ids;
}

qint64 filesIn(const QList<FolderCount>& folders, const QString& dir) {
  for (const FolderCount& folder : folders)
    if (folder.dirPath == dir) return folder.files;
  return 0;
}

// The files File handling lists as not read, counted by their reasons.
qint64 unreadable(sqlite::Connection& db) {
  qint64 files = 0;
  for (const auto& [reason, count] : FailedReads(db).reasons(10)) files += count;
  return files;
}

QString labelText(QWidget* root, const char* name) {
  auto* label = test::findByName<QLabel>(root, QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<none>");
}

TEST(RemovedFolder, AFolderBeingRemovedIsFoundNowhereAndItsFilesPagesSayTheyAreGone) {
  LibraryFixture library;
  sqlite::Connection& db = library.db();
  const qint64 keptGrant = library.grant(QStringLiteral("Kept"));
  const qint64 goingGrant = library.grant(QStringLiteral("Going"));
  // The same folder name, words and meaning in both.
  const qint64 kept = library.addFile({.name = QStringLiteral("Harbour log.txt"), .dir = QStringLiteral("Logs"),
                                       .passages = {QStringLiteral("harbour lights at dusk")}, .grant = keptGrant});
  const qint64 going = library.addFile({.name = QStringLiteral("Harbour notes.pdf"), .dir = QStringLiteral("Logs"),
                                        .state = IndexState::quickRead, .passages = {QStringLiteral("harbour lights at dawn")},
                                        .pages = 4, .grant = goingGrant});
  // And in each a file that could not be read.
  library.addFile({.name = QStringLiteral("Torn kept.pdf"), .state = IndexState::failed, .grant = keptGrant});
  library.addFile({.name = QStringLiteral("Torn going.pdf"), .state = IndexState::failed, .grant = goingGrant});
  for (const qint64 file : {kept, going})
    db.execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, ?, 2, 0.01, ?)", file,
               VectorRepository::kModelId, QByteArray("\x64\x00", 2));
  TagRepository tags(db);
  const qint64 tag = tags.create(QStringLiteral("Harbours"));
  tags.apply(tag, kept);
  tags.apply(tag, going);
  const std::vector<float> question{1.0f, 0.0f};

  // Both are there before the removal.
  ASSERT_EQ(idsOf(SearchRepository(db).search(QStringLiteral("harbour"))).size(), 2);
  ASSERT_EQ(idsOf(VectorRepository(db).nearest(question)).size(), 2);
  ASSERT_EQ(LibraryCounts(db).libraryCount(), 4);
  ASSERT_EQ(unreadable(db), 2);

  // Marked, with its rows all still there.
  FileRepository(db).markForRemoval(goingGrant);
  ASSERT_EQ(db.queryInteger("SELECT count(*) FROM file WHERE folder_grant_id = ?", goingGrant), 2);
  ASSERT_EQ(db.queryInteger("SELECT count(*) FROM chunk WHERE file_id = ?", going), 1);

  // Keyword and meaning search, and the meaning hits a search is given.
  const SearchResults found =
      SearchRepository(db).search(QStringLiteral("harbour"), nullptr, {{going, 0.99}, {kept, 0.5}});
  EXPECT_EQ(idsOf(found), QList<qint64>{kept});
  EXPECT_EQ(found.totalFiles, 1);
  EXPECT_EQ(idsOf(VectorRepository(db).nearest(question)), QList<qint64>{kept});
  EXPECT_EQ(idsOf(VectorRepository(db).nearest(question, tags.scope(tag))), QList<qint64>{kept}) << "within a scope";

  // The file lists: a folder's page, the folders' counts, a tag's files.
  FolderScreen folder(library.database(), QStringLiteral("Logs"), std::nullopt, nullptr);
  EXPECT_EQ(idsOf(folder.files()), QList<qint64>{kept});
  EXPECT_EQ(filesIn(readFolderCounts(db, std::nullopt, GroupSort::name, false), QStringLiteral("Logs")), 1);
  EXPECT_EQ(tags.fileIds(tag, false, FileSort::name), QList<qint64>{kept});

  // The counts.
  LibraryCounts counts(db);
  EXPECT_EQ(counts.libraryCount(), 2);
  EXPECT_EQ(counts.searchableCount(nullptr), 1);
  EXPECT_EQ(counts.passageCount(), 1);
  EXPECT_EQ(DeepReadPanel::readCounts(db, nullptr).total, 0) << "the quick-read PDF was the folder's";

  // File handling's files that could not be read.
  EXPECT_EQ(unreadable(db), 1);
  const QList<std::pair<QString, qint64>> reasons = FailedReads(db).reasons(10);
  ASSERT_EQ(reasons.size(), 1);
  EXPECT_EQ(FailedReads(db).filesOf(reasons.front().first), QStringList{QStringLiteral("Torn kept.pdf")});

  // Its file's page and reader say it is gone; the other file's do not.
  for (const auto& [file, gone] : {std::pair(going, true), std::pair(kept, false)}) {
    SCOPED_TRACE(gone ? "the removed folder's file" : "the kept folder's file");
    FileDetailScreen page(library.database(), file, nullptr);
    test::showScreen(&page);
    EXPECT_EQ(labelText(&page, "file-not-found"), gone ? QStringLiteral("File not found") : QStringLiteral("<none>"));
    ReaderScreen reader(library.database(), file, std::nullopt, QStringLiteral("Back"));
    EXPECT_EQ(labelText(&reader, "reader-not-found"), gone ? QStringLiteral("File not found") : QStringLiteral("<none>"));
  }
}

}  // namespace
}  // namespace cartolan
