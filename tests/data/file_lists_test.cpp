// File lines, file orders and the remembered order of sorted lists, over a real
// library database.
#include <gtest/gtest.h>

#include <QList>
#include <QStringList>
#include <algorithm>
#include <array>
#include <optional>

#include "data/cartolan_database.h"
#include "data/file_line.h"
#include "data/file_sort.h"
#include "data/settings_repository.h"
#include "data/sort_memory.h"
#include "library_rows.h"
#include "support/statement_log.h"

namespace cartolan {
namespace {

using sqlite::Connection;

// Each test gets its own fixture object, so each starts with an empty in-memory library and leaves
// nothing for the next one to trip over.
class FileLists : public ::testing::Test {
 protected:
  Connection& db() { return m_database.connection(); }

  // The defaults describe a file that has not been read yet: status pending and no page count.
  // Size and modified time are both 1, so files added without them tie on those columns. The
  // returned value is the new row's id.
  qint64 add(const QString& name, std::optional<qint64> pages = std::nullopt, qint64 size = 1, qint64 modified = 1,
             const QString& status = QStringLiteral("pending")) {
    return test::addFile(db(), {.status = status, .name = name, .pages = pages, .size = size, .modified = modified});
  }

  QStringList namesOrderedBy(FileSort sort, bool descending) {
    // The order text is pasted into a real SELECT. It names its columns through the alias f, so
    // the query must give the file table that alias.
    sqlite::Statement query =
        db().prepare(("SELECT f.display_name FROM file f ORDER BY " + orderBy(sort, descending)).toStdString());
    QStringList names;
    while (query.step()) names << query.row().text(0);
    return names;
  }

  CartolanDatabase m_database = CartolanDatabase::open(QStringLiteral(":memory:"));
};

TEST_F(FileLists, LinesFollowTheGivenIdsSkippingUnknownOnesAndRepeatingRepeatedOnes) {
  const qint64 read = add(QStringLiteral("Atlas.pdf"), 12, 1, 1, QStringLiteral("indexed"));
  const qint64 waiting = add(QStringLiteral("Brief.pdf"));

  // The two rows added to an empty library cannot have the id 999, so four ids give three lines.
  // The unknown id leaves no gap, and the repeated one gets a line each time it is asked for.
  const QList<FileLine> lines = fileLinesFor(db(), {waiting, 999, read, waiting});
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], (FileLine{waiting, QStringLiteral("Brief.pdf"), QStringLiteral("pdf"), std::nullopt,
                                QStringLiteral("pending")}));
  EXPECT_EQ(lines[1], (FileLine{read, QStringLiteral("Atlas.pdf"), QStringLiteral("pdf"), 12, QStringLiteral("indexed")}));
  EXPECT_EQ(lines[2].id, waiting);
  EXPECT_TRUE(lines[0].pending());
  EXPECT_FALSE(lines[1].pending());
}

TEST_F(FileLists, LinesAreReadInSlicesOfFiveHundredIdsAndNotAtAllForNone) {
  QList<qint64> ids;
  for (int i = 0; i < 1200; ++i) ids << add(QStringLiteral("f%1.pdf").arg(i));
  // Reversed, the ids no longer run in the order the rows were added, so the last check fails if
  // the lines merely come back in table order.
  std::reverse(ids.begin(), ids.end());

  // The log is opened after the 1200 inserts, so it holds only the statements that fileLinesFor
  // itself runs.
  test::StatementLog log(db());
  EXPECT_TRUE(fileLinesFor(db(), {}).isEmpty());
  EXPECT_TRUE(log.statements().isEmpty());

  const QList<FileLine> lines = fileLinesFor(db(), ids);
  // There is one placeholder for each id, so 1200 ids split into 500 + 500 + 200. The order must
  // also hold across the borders between slices.
  ASSERT_EQ(log.statements().size(), 3);
  EXPECT_EQ(log.statements()[0].count(QLatin1Char('?')), 500);
  EXPECT_EQ(log.statements()[1].count(QLatin1Char('?')), 500);
  EXPECT_EQ(log.statements()[2].count(QLatin1Char('?')), 200);
  ASSERT_EQ(lines.size(), 1200);
  for (qsizetype i = 0; i < ids.size(); ++i) ASSERT_EQ(lines[i].id, ids[i]) << i;
}

TEST_F(FileLists, OrdersNameTheirColumnAndBreakTiesByDisplayNameAscendingBothWays) {
  EXPECT_EQ(orderBy(FileSort::pages, true), QStringLiteral("f.page_count DESC, f.display_name"));
  EXPECT_EQ(orderBy(FileSort::name, false), QStringLiteral("f.display_name ASC, f.display_name"));
  const QStringList labels{labelOf(FileSort::name), labelOf(FileSort::size), labelOf(FileSort::modified),
                           labelOf(FileSort::pages)};
  EXPECT_EQ(labels, (QStringList{"Name", "Size", "Date", "Length"}));
  EXPECT_EQ(columnOf(FileSort::size), QStringLiteral("size_bytes"));
  EXPECT_EQ(columnOf(FileSort::modified), QStringLiteral("modified_at"));

  // Alpha and Bravo have no page count, and SQLite sorts NULL below any number: they lead in
  // ascending page order and trail in descending order. They also share the size 10, as Charlie
  // and Delta share 3 pages, so both orders have ties for the name to break.
  add(QStringLiteral("Delta.pdf"), 3, 30, 300);
  add(QStringLiteral("Bravo.pdf"), std::nullopt, 10, 100);
  add(QStringLiteral("Charlie.pdf"), 3, 20, 200);
  add(QStringLiteral("Alpha.pdf"), std::nullopt, 10, 400);

  // Unread files come first ascending; equal values keep display-name order either way.
  EXPECT_EQ(namesOrderedBy(FileSort::pages, false),
            (QStringList{"Alpha.pdf", "Bravo.pdf", "Charlie.pdf", "Delta.pdf"}));
  EXPECT_EQ(namesOrderedBy(FileSort::pages, true),
            (QStringList{"Charlie.pdf", "Delta.pdf", "Alpha.pdf", "Bravo.pdf"}));
  EXPECT_EQ(namesOrderedBy(FileSort::size, true),
            (QStringList{"Delta.pdf", "Charlie.pdf", "Alpha.pdf", "Bravo.pdf"}));
  EXPECT_EQ(namesOrderedBy(FileSort::modified, false),
            (QStringList{"Bravo.pdf", "Charlie.pdf", "Delta.pdf", "Alpha.pdf"}));
}

TEST_F(FileLists, SortMemoryKeepsTheChosenOrderPerListUnderItsOwnKey) {
  SettingsRepository settings(db());
  SortMemory memory(settings);
  const SortOrder<FileSort> byName{FileSort::name, false};

  // Nothing is stored yet, so the caller's default comes back.
  EXPECT_EQ(memory.read<FileSort>(SortedList::categoryFiles, kFileSorts, byName), byName);
  memory.write(SortedList::categoryFiles, FileSort::pages, true);
  memory.write(SortedList::folder, FileSort::size, false);
  EXPECT_EQ(settings.text(QStringLiteral("sort.categoryFiles")), QStringLiteral("pages:desc"));
  EXPECT_EQ(settings.text(QStringLiteral("sort.folder")), QStringLiteral("size:asc"));
  EXPECT_EQ(memory.read<FileSort>(SortedList::categoryFiles, kFileSorts, byName),
            (SortOrder<FileSort>{FileSort::pages, true}));
  EXPECT_EQ(memory.read<FileSort>(SortedList::folder, kFileSorts, byName), (SortOrder<FileSort>{FileSort::size, false}));
  // This list was never written to. The orders stored for the two other lists do not leak into it.
  EXPECT_EQ(memory.read<FileSort>(SortedList::tagFiles, kFileSorts, byName), byName);
  EXPECT_EQ(settingsKey(SortedList::savedHistory), QStringLiteral("sort.savedHistory"));
  EXPECT_EQ(settingsKey(SortedList::tagList), QStringLiteral("sort.tagList"));
}

TEST_F(FileLists, AStoredOrderThatCannotBeReadGivesTheDefault) {
  SettingsRepository settings(db());
  SortMemory memory(settings);
  // None of the stored texts below spells modified descending, so a text that was only half
  // understood would show. Taking just the choice from "pages:down", for example, would give pages
  // instead of this default.
  const SortOrder<FileSort> fallback{FileSort::modified, true};
  for (const char* stored : {"pages:down", "pages", "colour:asc", "pages:asc:desc", "", ":asc", "Pages:asc",
                             "pages:ASC", " pages:asc"}) {
    settings.setText(settingsKey(SortedList::tagFiles), QString::fromUtf8(stored));
    EXPECT_EQ(memory.read<FileSort>(SortedList::tagFiles, kFileSorts, fallback), fallback) << stored;
  }

  // A choice the list no longer offers falls back too.
  settings.setText(settingsKey(SortedList::tagFiles), QStringLiteral("pages:asc"));
  // The stored "pages:asc" is well formed, but pages is not among these two choices. Reading it
  // again with the full list still gives pages ascending, so falling back does not overwrite what
  // is stored.
  const std::array offered{FileSort::name, FileSort::size};
  EXPECT_EQ(memory.read<FileSort>(SortedList::tagFiles, offered, fallback), fallback);
  EXPECT_EQ(memory.read<FileSort>(SortedList::tagFiles, kFileSorts, fallback), (SortOrder<FileSort>{FileSort::pages, false}));
}

}  // namespace
}  // namespace cartolan
