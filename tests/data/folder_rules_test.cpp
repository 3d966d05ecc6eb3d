// Storing a grant's folder rules and carrying them out on the files already
// read, on a real library file with files recorded by real scans.
#include "data/folder_rules.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <optional>

#include "data/cartolan_database.h"
#include "data/file_repository.h"
#include "data/sqlite/sqlite_error.h"
#include "data/sqlite/statement.h"
#include "value_printers.h"

namespace cartolan {
namespace {

using Rules = QList<FolderRuleSet::Rule>;
constexpr FolderMode kRead = FolderMode::read;
constexpr FolderMode kSkip = FolderMode::skip;

class FolderRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db"))));
    db().exec("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, '/d', 'D', 1), (2, '/e', 'E', 1)");
    // Two files at the top, and a folder tree with a folder whose name only
    // begins like another's.
    scan(1, {"top.pdf", "top2.txt", "Projects/a.pdf", "Projects/Keep/b.pdf", "Projects/Keep/2020/c.pdf", "Music/d.txt",
             "Musicals/e.txt"});
    scan(2, {"Projects/other.pdf"});
    // A passage on every file, as the quick read leaves it.
    sqlite::Statement files = db().prepare("SELECT id FROM file");
    while (files.step()) {
      db().execute("INSERT INTO chunk (file_id, ord, source, text_gz, n_chars) VALUES (?, 0, 'text', x'1f8b', 10)",
                   files.row().integer(0));
      db().execute("INSERT INTO chunk_fts (rowid, text) VALUES (?, 'harbour tide')", db().lastInsertId());
    }
  }

  sqlite::Connection& db() { return m_database->connection(); }
  FolderRules rules() {
    return FolderRules(db(), [this] { return m_time; });
  }
  void scan(qint64 grant, const QStringList& relPaths) {
    QList<ScanEntry> entries;
    const QString root = grant == 1 ? QStringLiteral("/d/") : QStringLiteral("/e/");
    for (const QString& relPath : relPaths)
      entries.append({root + relPath, relPath, relPath.section(QLatin1Char('/'), -1), 100, 5000});
    FileRepository(db()).applyScan(grant, entries);
  }

  // The relative paths of the grant's files with the given searchable value.
  QStringList paths(qint64 grant, int searchable) {
    QStringList result;
    sqlite::Statement statement =
        db().prepare("SELECT rel_path FROM file WHERE folder_grant_id = ? AND searchable = ? ORDER BY rel_path");
    statement.bindAll(grant, searchable);
    while (statement.step()) result << statement.row().text(0);
    return result;
  }
  // The grant's stored rule rows as "path=mode@time", in path order.
  QStringList storedRows(qint64 grant = 1) {
    QStringList result;
    sqlite::Statement statement =
        db().prepare("SELECT dir_path, mode, decided_at FROM folder_rule WHERE folder_grant_id = ? ORDER BY dir_path");
    statement.bindAll(grant);
    while (statement.step())
      result << statement.row().text(0) + QLatin1Char('=') + statement.row().text(1) + QLatin1Char('@') +
                    QString::number(statement.row().integer(2));
    return result;
  }
  qint64 count(std::string_view sql) { return db().queryInteger(sql); }

  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
  qint64 m_time = 1'700'000'000'000;
};

TEST_F(FolderRulesTest, ApplyStoresThePrunedSetAndSetsAsideOnlyWhatChanges) {
  // The top folder skipped with one folder read inside it; the skip of Music
  // and the read of Projects/Keep/2020 repeat what covers them and are pruned.
  const FolderRuleSet set(
      Rules{{QString(), kSkip}, {QStringLiteral("Music"), kSkip}, {QStringLiteral("Projects/Keep"), kRead},
            {QStringLiteral("Projects/Keep/2020"), kRead}});
  EXPECT_EQ(rules().wouldForget(1, set), 5);
  EXPECT_EQ(rules().apply(1, set, DroppedFiles::setAside), 5);

  EXPECT_EQ(storedRows(), (QStringList{"=skip@1700000000000", "Projects/Keep=read@1700000000000"}));
  EXPECT_EQ(rules().forGrant(1), set.pruned());
  EXPECT_EQ(paths(1, 1), (QStringList{"Projects/Keep/2020/c.pdf", "Projects/Keep/b.pdf"}));
  EXPECT_EQ(paths(1, 0), (QStringList{"Music/d.txt", "Musicals/e.txt", "Projects/a.pdf", "top.pdf", "top2.txt"}));
  // Set aside is kept: every file still has its row and its passage.
  EXPECT_EQ(count("SELECT count(*) FROM file"), 8);
  EXPECT_EQ(count("SELECT count(*) FROM chunk"), 8);
  // The other grant's folder of the same name is not touched.
  EXPECT_EQ(paths(2, 1), QStringList{"Projects/other.pdf"});

  // The same rules again change no file, and say so.
  m_time += 60'000;
  EXPECT_EQ(rules().apply(1, set, DroppedFiles::setAside), 0);
  EXPECT_EQ(paths(1, 0).size(), 5);
  EXPECT_EQ(storedRows(), (QStringList{"=skip@1700000060000", "Projects/Keep=read@1700000060000"}));
}

TEST_F(FolderRulesTest, ASetThatSkipsNothingStoresNoRowsAndBringsEverySetAsideFileBack) {
  rules().apply(1, FolderRuleSet(Rules{{QStringLiteral("Projects"), kSkip}, {QStringLiteral("Music"), kSkip}}),
                DroppedFiles::setAside);
  ASSERT_EQ(paths(1, 0).size(), 4);

  // Reading a folder nothing skips is no rule at all once pruned.
  EXPECT_EQ(rules().apply(1, FolderRuleSet(Rules{{QStringLiteral("Music"), kRead}}), DroppedFiles::setAside), 0);
  EXPECT_EQ(storedRows(), QStringList());
  EXPECT_TRUE(rules().forGrant(1).isEmpty());
  EXPECT_EQ(paths(1, 0), QStringList());
  EXPECT_EQ(paths(1, 1).size(), 7);
}

TEST_F(FolderRulesTest, ForgettingDeletesTheFilesOfSkippedFoldersWithTheirPassagesAndFullTextRows) {
  // Music/d.txt was set aside by an earlier apply; forgetting takes it too.
  rules().apply(1, FolderRuleSet(Rules{{QStringLiteral("Music"), kSkip}}), DroppedFiles::setAside);
  const FolderRuleSet set(Rules{{QStringLiteral("Projects"), kSkip}, {QStringLiteral("Music"), kSkip}});
  const qint64 cost = rules().wouldForget(1, set);

  EXPECT_EQ(rules().apply(1, set, DroppedFiles::forget), cost);
  EXPECT_EQ(cost, 4);
  EXPECT_EQ(paths(1, 1), (QStringList{"Musicals/e.txt", "top.pdf", "top2.txt"}));
  EXPECT_EQ(paths(1, 0), QStringList());
  EXPECT_EQ(count("SELECT count(*) FROM chunk"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM chunk_fts WHERE rowid NOT IN (SELECT id FROM chunk)"), 0);
  EXPECT_EQ(count("SELECT file_count FROM folder_grant WHERE id = 1"), 3);
  // Nothing left to forget.
  EXPECT_EQ(rules().wouldForget(1, set), 0);
  EXPECT_EQ(rules().dirPathsOf(1), (QStringList{"", "Musicals"}));
}

TEST_F(FolderRulesTest, AFailureWhileStoringKeepsTheOldRulesAndTouchesNoFile) {
  const FolderRuleSet before(Rules{{QStringLiteral("Music"), kSkip}});
  rules().apply(1, before, DroppedFiles::setAside);
  const QStringList rowsBefore = storedRows();
  db().exec(
      "CREATE TEMP TRIGGER refuse_rule BEFORE INSERT ON folder_rule WHEN NEW.dir_path = 'Projects'"
      " BEGIN SELECT RAISE(ABORT, 'disk full'); END");

  m_time += 1;
  const FolderRuleSet after(Rules{{QString(), kSkip}, {QStringLiteral("Projects"), kRead}});
  EXPECT_THROW(rules().apply(1, after, DroppedFiles::forget), sqlite::Error);
  EXPECT_FALSE(db().inTransaction());
  EXPECT_EQ(storedRows(), rowsBefore);
  EXPECT_EQ(rules().forGrant(1), before);
  EXPECT_EQ(paths(1, 0), QStringList{"Music/d.txt"});
  EXPECT_EQ(count("SELECT count(*) FROM file"), 8);
}

TEST_F(FolderRulesTest, AnUnknownStoredModeReads) {
  db().exec(
      "INSERT INTO folder_rule (folder_grant_id, dir_path, mode, decided_at) VALUES"
      " (1, '', 'skip', 1), (1, 'Music', 'Read', 1), (1, 'Projects', 'later', 1)");
  const FolderRuleSet stored = rules().forGrant(1);
  EXPECT_EQ(stored.modeFor(QStringLiteral("Music")), kRead);
  EXPECT_EQ(stored.modeFor(QStringLiteral("Projects/Keep")), kRead);
  EXPECT_EQ(stored.modeFor(QStringLiteral("Musicals")), kSkip);
  EXPECT_EQ(rules().wouldForget(1, stored), 3);
}

}  // namespace
}  // namespace cartolan
