// Saved answers and sources, their outbox states and tombstones, and the search
// history, on a real library file; and the ISO-8601 texts they are stamped with.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>
#include <ostream>

#include "data/cartolan_database.h"
#include "data/iso_time.h"
#include "data/saved_repository.h"

namespace cartolan {

// gtest finds this printer by argument-dependent lookup, so it has to stand in the namespace of
// SavedSource; inside the unnamed namespace below it would not be found, and failed comparisons
// would not print the four fields.
void PrintTo(const SavedSource& s, std::ostream* os) {
  *os << "{" << s.rank << ", " << s.title.toStdString() << ", " << s.author.toStdString() << ", "
      << s.chapter.toStdString() << "}";
}

namespace {

// Three fraction digits or six, nothing between, and a closing Z. The anchors at both ends refuse
// a numeric offset or trailing text.
const QRegularExpression kIsoShape(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z$)"));

TEST(IsoTime, WritesUtcWithMillisecondsAndMicrosecondsOnlyWhenNotZero) {
  // The negative inputs check rounding below the epoch: -1 is one microsecond before 1970 and must
  // give 23:59:59.999999 of the day before, which a split that truncates toward zero would miss.
  // 123450 microseconds keep their last zero, so the long form has six digits, and 951868799000001
  // falls on a leap day.
  const struct {
    qint64 micros;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1709622489123000, "2024-03-05T07:08:09.123Z"},
      {1709622489123450, "2024-03-05T07:08:09.123450Z"},
      {951868799000001, "2000-02-29T23:59:59.000001Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {-1000, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(isoUtcText(c.micros), QString::fromLatin1(c.text)) << c.micros;
}

TEST(IsoTime, NowIsTheCurrentUtcTimeAndOrdersAsText) {
  // Taken before the call under test, so it is a lower bound. Both texts are UTC with fixed-width
  // fields from the year down to the millisecond, so comparing them as strings compares the times.
  const QString before = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
  const QString now = isoUtcNow();
  EXPECT_TRUE(kIsoShape.match(now).hasMatch()) << now.toStdString();
  // The first 23 characters are the millisecond form Qt writes too.
  EXPECT_GE(now.left(23), before.left(23));
  EXPECT_LE(now, isoUtcNow());
}

TEST(DedupKey, FollowsTheSharedRuleForAnswersAndSources) {
  // "Why " and 196 letters make 200 UTF-16 units. For answers the limit of 180 applies to the text
  // after "answer:", so the key has 187 units.
  const QString longQuestion = QStringLiteral("Why ") + QString(196, QLatin1Char('X'));
  // The emoji takes two UTF-16 units, here the 180th and 181st. A plain cut at 180 would leave
  // half of the pair, so the expected key stops at 179 letters.
  const QString pairAtCut = QString(179, QLatin1Char('a')) + QStringLiteral("\U0001F600 tail");
  // For sources the limit counts the prefix: "source:" has 7 units, which leaves 243 of the 300
  // letters to reach 250, and the bar and chapter are cut away.
  const QString longTitle = QString(300, QLatin1Char('T'));
  const struct {
    const char* name;
    QString kind, query, title, chapter, key;
  } cases[] = {
      {"answer trimmed and lower-cased", "answer", "  What IS Love?  ", "", "", "answer:what is love?"},
      {"answer of 200 units keeps 180 after the prefix", "answer", longQuestion, "", "",
       QStringLiteral("answer:") + longQuestion.toLower().left(180)},
      {"answer cut never splits a surrogate pair", "answer", pairAtCut, "", "",
       QStringLiteral("answer:") + QString(179, QLatin1Char('a'))},
      {"lower case is locale-free Unicode", "answer", QStringLiteral("ÉCOLE Straße"), "", "",
       QStringLiteral("answer:école straße")},
      {"source joins title and chapter", "source", "ignored", " The Republic ", " Book II ",
       "source:the republic|book ii"},
      {"source without a chapter ends in the bar", "source", "", "Ethics", "", "source:ethics|"},
      {"a long source key is cut to 250, prefix included", "source", "", longTitle, "ch",
       QStringLiteral("source:") + QString(243, QLatin1Char('t'))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SavedRepository::dedupKeyFor(c.kind, c.query, c.title, c.chapter).toStdString(), c.key.toStdString())
        << c.name;
  }
  // Case, outer spaces and a tab make no difference to the key, which is why two spellings of one
  // question end up in one saved row.
  EXPECT_EQ(SavedRepository::dedupKeyFor(QStringLiteral("answer"), QStringLiteral("what is love?")),
            SavedRepository::dedupKeyFor(QStringLiteral("answer"), QStringLiteral("  WHAT is love?\t")));
}

// Gives each test its own library file, as gtest builds a new fixture object for each. The static
// helpers build items and history entries without touching the database; state() and pushed() go
// round the repository with plain SQL, to look at columns it does not return and to play the sync
// client.
class Saved : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion leaves SetUp at once, so the database is not opened on a path in a
    // directory that was never created.
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db"))));
    m_repo.emplace(db());
  }

  sqlite::Connection& db() { return m_database->connection(); }
  SavedRepository& repo() { return *m_repo; }

  // The author takes no part in the key, so two sources that differ only there are one item. Both
  // times stay empty, which leaves save() to stamp them.
  static SavedItem source(const QString& title, const QString& chapter = {}, const QString& author = {}) {
    SavedItem item;
    item.dedup = SavedRepository::dedupKeyFor(QStringLiteral("source"), {}, title, chapter);
    item.kind = QStringLiteral("source");
    item.title = title;
    item.chapter = chapter;
    item.author = author;
    item.passage = QStringLiteral("passage of ") + title;
    return item;
  }
  // The query is kept as typed while the key is built from its trimmed, lower-cased form, so the
  // two may differ.
  static SavedItem answer(const QString& query, const QString& text = QStringLiteral("an answer")) {
    SavedItem item;
    item.dedup = SavedRepository::dedupKeyFor(QStringLiteral("answer"), query);
    item.kind = QStringLiteral("answer");
    item.query = query;
    item.answer = text;
    return item;
  }

  // "deleted_at|pending|created_at|updated_at" of the row, or "absent".
  QString state(const QString& key) {
    // In SQL, joining a text with NULL gives NULL, so each nullable column is replaced by "-"
    // first. An empty pending column then shows as two bars in a row: "-||..." is a live row with
    // nothing to send.
    auto v = db().queryValue(
        "SELECT ifnull(deleted_at, '-') || '|' || pending || '|' || ifnull(created_at, '-') || '|' ||"
        " ifnull(updated_at, '-') FROM saved_item WHERE dedup = ?",
        key);
    return v ? std::get<QString>(*v) : QStringLiteral("absent");
  }
  // What the sync client does once the service has taken a change.
  void pushed(const QString& key, const char* state) {
    // The state that was sent is part of the condition. If the row has moved on from "save" to
    // "delete" in the meantime, no row matches and the newer change stays in the outbox.
    db().execute("UPDATE saved_item SET pending = '' WHERE dedup = ? AND pending = ?", key, state);
  }

  // An answer has no title in these tests, so its query stands in for it.
  static QStringList titles(const QList<SavedItem>& items) {
    QStringList out;
    for (const SavedItem& i : items) out << (i.kind == QLatin1String("source") ? i.title : i.query);
    return out;
  }
  static QStringList queries(const QList<SavedSearch>& searches) {
    QStringList out;
    for (const SavedSearch& s : searches) out << s.query;
    return out;
  }
  // A query and a creation time identify a history entry, so these two have no default. The
  // defaults describe an entry from the service without answer or sources.
  static SavedSearch entry(const QString& query, const QString& createdAt, bool local = false,
                           QList<SavedSource> sources = {}, const QString& answer = {}) {
    return SavedSearch{.local = local, .query = query, .answer = answer, .createdAt = createdAt, .sources = sources};
  }
  // Counts seconds from 2023-11-14T22:13:20Z, so at(1) ends in 22:13:21.000Z. Whole seconds give
  // texts of equal length, whose order as text is their order in time. The cast keeps the product
  // out of int, which would overflow from 2148 seconds on.
  static QString at(int second) { return isoUtcText(1'700'000'000'000'000 + qint64(second) * 1'000'000); }

  // Members are destroyed in reverse order: the repository before the database whose connection it
  // was given, and the directory last, after the database object has gone.
  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
  std::optional<SavedRepository> m_repo;
};

TEST_F(Saved, SaveRemoveAndSaveAgainWalkTheOutboxStatesAndKeepTheFirstCreationTime) {
  const SavedItem item = answer(QStringLiteral("What is virtue?"));
  const QString t1 = QStringLiteral("2024-01-01T10:00:00.000Z");
  const QString t2 = QStringLiteral("2024-01-02T10:00:00.000Z");
  const QString t3 = QStringLiteral("2024-01-03T10:00:00.000Z");

  repo().save(item, t1);
  EXPECT_TRUE(repo().isSaved(item.dedup));
  // The item brought no creation time, so the time of saving fills both created_at and updated_at.
  EXPECT_EQ(state(item.dedup), "-|save|" + t1 + "|" + t1);
  EXPECT_EQ(repo().pending(), (QList<PendingChange>{{item.dedup, QStringLiteral("save")}}));
  pushed(item.dedup, "save");
  EXPECT_TRUE(repo().pending().isEmpty());

  repo().remove(item.dedup, t2);
  EXPECT_FALSE(repo().isSaved(item.dedup));
  EXPECT_EQ(repo().count(QStringLiteral("answer")), 0);
  EXPECT_TRUE(repo().items(QStringLiteral("answer"), true, SavedSort::saved).isEmpty());
  // Removing keeps the row and its creation time; deleted_at and updated_at take the time of the
  // removal, and pending turns from empty to "delete".
  EXPECT_EQ(state(item.dedup), t2 + "|delete|" + t1 + "|" + t2);
  // A push of the earlier save that answers late must not clear the removal.
  pushed(item.dedup, "save");
  EXPECT_EQ(state(item.dedup), t2 + "|delete|" + t1 + "|" + t2);
  pushed(item.dedup, "delete");
  EXPECT_EQ(state(item.dedup), t2 + "||" + t1 + "|" + t2);  // the tombstone stays

  // Another spelling of the same question reaches the tombstone through the shared key. Saving
  // clears deleted_at and queues a "save" again, while created_at stays at t1 and the query and
  // answer are replaced.
  repo().save(answer(QStringLiteral("  WHAT is virtue?"), QStringLiteral("revised")), t3);
  EXPECT_TRUE(repo().isSaved(item.dedup));
  EXPECT_EQ(state(item.dedup), "-|save|" + t1 + "|" + t3);
  const QList<SavedItem> items = repo().items(QStringLiteral("answer"), true, SavedSort::saved);
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].answer, QStringLiteral("revised"));
  EXPECT_EQ(items[0].query, QStringLiteral("  WHAT is virtue?"));

  // Removing an unknown key must not create a tombstone, or the outbox would carry a deletion of
  // something that was never saved.
  repo().remove(QStringLiteral("answer:never saved"), t3);
  EXPECT_EQ(state(QStringLiteral("answer:never saved")), QStringLiteral("absent"));
}

TEST_F(Saved, SourcesWithTheSameTitleAndChapterShareOneItemAndAGivenCreationTimeIsKept) {
  SavedItem first = source(QStringLiteral("Ethics"), {}, QStringLiteral("Spinoza"));
  // A creation time set on the item wins over the time passed to save(). The second save below
  // brings none and still leaves 2020 in place, changing only the author, title and updated_at
  // among the fields compared or supplied.
  first.createdAt = QStringLiteral("2020-05-05T05:05:05.000Z");
  repo().save(first, QStringLiteral("2024-01-01T00:00:00.000Z"));
  repo().save(source(QStringLiteral("ethics "), {}, QStringLiteral("Someone else")),
              QStringLiteral("2024-01-02T00:00:00.000Z"));
  EXPECT_EQ(repo().count(QStringLiteral("source")), 1);
  const QList<SavedItem> items = repo().items(QStringLiteral("source"), false, SavedSort::name);
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].dedup, QStringLiteral("source:ethics|"));
  EXPECT_EQ(items[0].author, QStringLiteral("Someone else"));
  EXPECT_EQ(items[0].createdAt, QStringLiteral("2020-05-05T05:05:05.000Z"));
  EXPECT_EQ(items[0].updatedAt, QStringLiteral("2024-01-02T00:00:00.000Z"));
}

TEST_F(Saved, ItemsAreListedByTimeOrByNameInEitherDirection) {
  repo().save(source(QStringLiteral("beta")), at(1));
  repo().save(source(QStringLiteral("Alpha")), at(3));
  repo().save(source(QStringLiteral("alpha"), QStringLiteral("2")), at(2));
  repo().save(source(QStringLiteral("gamma")), at(2));  // same time as "alpha|2": the key decides
  repo().save(source(QStringLiteral("removed")), at(4));
  // The removed source has the newest time, so it would head the first list below if tombstones
  // were not filtered out.
  repo().remove(source(QStringLiteral("removed")).dedup, at(5));
  repo().save(answer(QStringLiteral("b question")), at(1));
  repo().save(answer(QStringLiteral("A question")), at(2));

  const QString s = QStringLiteral("source");
  EXPECT_EQ(repo().count(s), 4);
  // "alpha" and "gamma" share at(2) and are ordered by key, "source:alpha|2" before
  // "source:gamma|". The next check shows that this tie-break does not turn round with the
  // direction.
  EXPECT_EQ(titles(repo().items(s, true, SavedSort::saved)), QStringList({"Alpha", "alpha", "gamma", "beta"}));
  EXPECT_EQ(titles(repo().items(s, false, SavedSort::saved)), QStringList({"beta", "alpha", "gamma", "Alpha"}));
  // Equal names without regard to case: the newer first.
  EXPECT_EQ(titles(repo().items(s, false, SavedSort::name)), QStringList({"Alpha", "alpha", "beta", "gamma"}));
  // The direction reverses the names but not the order among equal names: "Alpha" of at(3) stays
  // ahead of "alpha" of at(2).
  EXPECT_EQ(titles(repo().items(s, true, SavedSort::name)), QStringList({"gamma", "beta", "Alpha", "alpha"}));
  const QString a = QStringLiteral("answer");
  EXPECT_EQ(repo().count(a), 2);
  EXPECT_EQ(titles(repo().items(a, false, SavedSort::name)), QStringList({"A question", "b question"}));
  EXPECT_EQ(titles(repo().items(a, true, SavedSort::saved)), QStringList({"A question", "b question"}));
}

TEST_F(Saved, ServerChangesYieldToLocalPendingChangesAndOtherwiseOverwrite) {
  SavedItem local = source(QStringLiteral("Meditations"));
  repo().save(local, at(10));

  // Starts as a copy so that the key is the same and the change meets the local row.
  SavedItem remote = local;
  remote.author = QStringLiteral("Marcus Aurelius");
  remote.note = QStringLiteral("from the other device");
  remote.createdAt = at(1);
  remote.updatedAt = at(20);
  // The row still waits with "save", so neither this newer version nor the removal after it may
  // touch it; otherwise an unsent local change would be lost.
  repo().applyFromServer(remote, false, at(20));
  EXPECT_EQ(state(local.dedup), "-|save|" + at(10) + "|" + at(10));
  repo().applyFromServer(remote, true, at(20));
  EXPECT_EQ(state(local.dedup), "-|save|" + at(10) + "|" + at(10));

  pushed(local.dedup, "save");
  repo().applyFromServer(remote, false, at(20));
  // Unlike a local save, a change from the service also replaces created_at, here with at(1).
  // Pending stays empty, so the change is not sent back.
  EXPECT_EQ(state(local.dedup), "-||" + at(1) + "|" + at(20));
  // value(0) returns a default item for an empty list, so a missing row fails the comparison
  // instead of reading past the end.
  EXPECT_EQ(repo().items(QStringLiteral("source"), true, SavedSort::saved).value(0), remote);

  repo().applyFromServer(remote, true, at(30));
  // With nothing pending, the removal becomes a tombstone stamped at(30) that is not queued for
  // sending.
  EXPECT_EQ(state(local.dedup), at(30) + "||" + at(1) + "|" + at(30));
  EXPECT_FALSE(repo().isSaved(local.dedup));
  repo().applyFromServer(remote, false, at(40));  // the service lists it again
  EXPECT_TRUE(repo().isSaved(local.dedup));

  // A removal this device never saw leaves nothing behind.
  repo().applyFromServer(source(QStringLiteral("Unknown")), true, at(50));
  EXPECT_EQ(state(source(QStringLiteral("Unknown")).dedup), QStringLiteral("absent"));

  // A removal without a time still leaves a tombstone, not a live item.
  repo().applyFromServer(remote, true, std::nullopt);
  EXPECT_FALSE(repo().isSaved(local.dedup));
  EXPECT_TRUE(repo().pending().isEmpty());
}

TEST_F(Saved, HistoryStoresSourcesAsCompactOrderedJsonAndIgnoresARepeatedKey) {
  // The second source collects the awkward texts: a line break, a backslash, a null author, a
  // non-ASCII letter, a tab and a bare control character.
  const QList<SavedSource> sources = {
      {1, QStringLiteral("Ethics"), QStringLiteral("Spinoza"), QStringLiteral("Part \"I\"")},
      {2, QStringLiteral("Line\nbreak\\"), QString(), QStringLiteral("é\t\x01")},
  };
  repo().addHistory(entry(QStringLiteral("what is god"), at(1), false, sources, QStringLiteral("An answer")));
  EXPECT_EQ(db().queryValue("SELECT results FROM saved_history").value(),
            sqlite::Value(QStringLiteral("[{\"rank\":1,\"title\":\"Ethics\",\"author\":\"Spinoza\",\"chapter\":"
                                         "\"Part \\\"I\\\"\"},{\"rank\":2,\"title\":\"Line\\nbreak\\\\\",\"author\":"
                                         "\"\",\"chapter\":\"é\\t\\u0001\"}]")));
  // The same query at the same time is a repeated key, so this answer and its local flag are
  // dropped and the first entry stays as it was. The next call differs in time and adds a second
  // entry.
  repo().addHistory(entry(QStringLiteral("what is god"), at(1), true, {}, QStringLiteral("other")));
  repo().addHistory(entry(QStringLiteral("what is god"), at(2), true));

  const QList<SavedSearch> history = repo().historyFor();
  ASSERT_EQ(history.size(), 2);
  EXPECT_EQ(history[1], entry(QStringLiteral("what is god"), at(1), false, sources, QStringLiteral("An answer")));
  EXPECT_TRUE(history[1].canReplay());
  EXPECT_TRUE(history[0].local);
  EXPECT_FALSE(history[0].canReplay());
  EXPECT_EQ(db().queryValue("SELECT origin FROM saved_history WHERE created_at = ?", at(2)).value(),
            sqlite::Value(QStringLiteral("local")));
}

TEST_F(Saved, RecordSearchTrimsAndSkipsBlankQuestions) {
  // Nothing is left after trimming, so no row is written.
  repo().recordSearch(QStringLiteral(" \t\n "));
  EXPECT_EQ(repo().historyCount(), 0);
  repo().recordSearch(QStringLiteral("  Who was Hypatia?  "));
  // The trimmed texts are equal, yet both searches are kept: they are separate entries by their
  // times, not merged as saved items are.
  repo().recordSearch(QStringLiteral("Who was Hypatia?"));
  EXPECT_EQ(repo().historyCount(), 2);
  const std::optional<SavedSearch> found = repo().searchFor(QStringLiteral(" Who was Hypatia? "));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->local);
  EXPECT_EQ(found->query, QStringLiteral("Who was Hypatia?"));
  EXPECT_TRUE(found->answer.isEmpty());
  EXPECT_TRUE(found->sources.isEmpty());
  EXPECT_FALSE(found->canReplay());
  EXPECT_TRUE(kIsoShape.match(found->createdAt).hasMatch()) << found->createdAt.toStdString();
}

TEST_F(Saved, CanReplayNeedsAnAnswerAndASource) {
  const QList<SavedSource> one = {{1, QStringLiteral("t"), {}, {}}};
  EXPECT_TRUE(entry("q", at(1), false, one, QStringLiteral("yes")).canReplay());
  // An answer of spaces and line breaks counts as none, although the string is not empty.
  EXPECT_FALSE(entry("q", at(1), false, one, QStringLiteral(" \n ")).canReplay());
  EXPECT_FALSE(entry("q", at(1), false, {}, QStringLiteral("yes")).canReplay());
}

TEST_F(Saved, HistoryKeepsTheNewest500AndCountsPendingDeletesTowardThem) {
  // Fills the history exactly to its limit, so the next entry has to push one out.
  for (int i = 1; i <= 500; ++i) repo().addHistory(entry(QStringLiteral("q%1").arg(i), at(i)));
  // The entry came from the service, so it is only marked for deletion: the row stays and
  // historyCount() drops to 499.
  repo().deleteHistory(entry(QStringLiteral("q250"), at(250)));
  EXPECT_EQ(repo().historyCount(), 499);
  // The table would now hold 501 rows with the marked one, so the oldest, q1, goes. If marked rows
  // did not count, there would be 500 and q1 would survive. Of the 500 rows left, 499 are visible.
  repo().addHistory(entry(QStringLiteral("q501"), at(501)));
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM saved_history"), 500);
  EXPECT_FALSE(repo().searchFor(QStringLiteral("q1")));
  EXPECT_TRUE(repo().searchFor(QStringLiteral("q2")));
  EXPECT_EQ(repo().historyCount(), 499);
  const QList<SavedSearch> history = repo().historyFor();
  ASSERT_EQ(history.size(), 499);
  EXPECT_EQ(history.first().query, QStringLiteral("q501"));
  EXPECT_EQ(history.last().query, QStringLiteral("q2"));
  EXPECT_FALSE(queries(history).contains(QStringLiteral("q250")));
}

TEST_F(Saved, HistoryIsListedByTimeOrByQuery) {
  repo().addHistory(entry(QStringLiteral("beta"), at(1)));
  repo().addHistory(entry(QStringLiteral("Alpha"), at(2)));
  repo().addHistory(entry(QStringLiteral("alpha"), at(3)));
  repo().addHistory(entry(QStringLiteral("beta"), at(3)));  // same time: the query decides
  // Two entries share at(3) and are ordered by query, "alpha" before "beta", in both directions.
  EXPECT_EQ(queries(repo().historyFor()), QStringList({"alpha", "beta", "Alpha", "beta"}));
  EXPECT_EQ(queries(repo().historyFor(false)), QStringList({"beta", "Alpha", "alpha", "beta"}));
  // Names are compared without regard to case, and equal ones put the newer first in either
  // direction, so "alpha" of at(3) precedes "Alpha" of at(2).
  EXPECT_EQ(queries(repo().historyFor(false, SavedSort::name)), QStringList({"alpha", "Alpha", "beta", "beta"}));
  const QList<SavedSearch> byNameDesc = repo().historyFor(true, SavedSort::name);
  EXPECT_EQ(queries(byNameDesc), QStringList({"beta", "beta", "alpha", "Alpha"}));
  EXPECT_EQ(byNameDesc[0].createdAt, at(3));
}

TEST_F(Saved, SearchForFindsTheNewestEntryOfTheExactQuery) {
  repo().addHistory(entry(QStringLiteral("Plato"), at(1), false, {}, QStringLiteral("old")));
  repo().addHistory(entry(QStringLiteral("Plato"), at(5), false, {}, QStringLiteral("new")));
  repo().deleteHistory(entry(QStringLiteral("Plato"), at(5)));
  const std::optional<SavedSearch> found = repo().searchFor(QStringLiteral("  Plato\n"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->answer, QStringLiteral("new"));  // also when it waits to be deleted
  // The lookup trims but respects case, unlike the keys of saved items.
  EXPECT_FALSE(repo().searchFor(QStringLiteral("plato")));
}

TEST_F(Saved, DeletingHistoryAndApplyingTheServiceKeys) {
  repo().addHistory(entry(QStringLiteral("mine"), at(1), true));
  repo().addHistory(entry(QStringLiteral("kept"), at(2)));
  repo().addHistory(entry(QStringLiteral("dropped"), at(3)));
  repo().addHistory(entry(QStringLiteral("waiting"), at(4)));
  repo().addHistory(entry(QStringLiteral("also mine"), at(5), true));

  // A local flag on an entry from the service deletes nothing.
  repo().deleteHistory(entry(QStringLiteral("kept"), at(2), true));
  // A local entry is deleted outright: searchFor() no longer finds it and it does not appear among
  // the pending deletes, unlike "waiting" in the next call.
  repo().deleteHistory(entry(QStringLiteral("mine"), at(1), true));
  repo().deleteHistory(entry(QStringLiteral("waiting"), at(4)));
  EXPECT_FALSE(repo().searchFor(QStringLiteral("mine")));
  EXPECT_EQ(repo().pendingHistoryDeletes(), (QList<HistoryKey>{{QStringLiteral("waiting"), at(4)}}));
  EXPECT_EQ(queries(repo().historyFor()), QStringList({"also mine", "dropped", "kept"}));
  EXPECT_EQ(repo().historyCount(), 3);

  // The list holds the keys the service still has, and the result counts the entries dropped for
  // not being in it. Only "dropped" goes: "also mine" is local, and "waiting" is kept until its
  // deletion has been sent.
  EXPECT_EQ(repo().applyHistoryKeys({{QStringLiteral("kept"), at(2)}}), 1);
  EXPECT_EQ(queries(repo().historyFor()), QStringList({"also mine", "kept"}));
  EXPECT_EQ(repo().pendingHistoryDeletes().size(), 1);  // the service is still to be told
}

TEST_F(Saved, UnreadableResultsCostTheEntryItsSourcesOnly) {
  // One value of the wrong type costs the whole list: the source titled "a" is lost because its
  // neighbour's title is a number. A missing or null rank is filled from the position counted from
  // 1, and the bare 5 takes position 2, so "b" gets 3.
  const struct {
    const char* name;
    const char* results;
    QList<SavedSource> sources;
  } cases[] = {
      {"fraction cut, nulls empty", R"([{"rank":2.7,"title":"T","author":null}])", {{2, "T", "", ""}}},
      {"missing rank falls back to the position, non-objects counted",
       R"([{"title":"a"},5,{"title":"b","rank":null}])",
       {{1, "a", "", ""}, {3, "b", "", ""}}},
      {"rank that is text", R"([{"rank":"1","title":"a"}])", {}},
      {"title that is a number", R"([{"title":"a"},{"title":3}])", {}},
      {"not an array", R"({"rank":1})", {}},
      {"not JSON", "[{", {}},
  };
  int second = 0;
  for (const auto& c : cases) {
    ++second;
    // Written with plain SQL, because addHistory() takes parsed sources and could not store such
    // texts. The case name serves as the query, so searchFor() can find its row.
    db().execute("INSERT INTO saved_history (query, created_at, results) VALUES (?, ?, ?)", c.name, at(second),
                 c.results);
    const std::optional<SavedSearch> found = repo().searchFor(QString::fromUtf8(c.name));
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->sources, c.sources) << c.name;
  }
}

TEST(SavedSourceJson, WritesAndReadsItsFourKeys) {
  const SavedSource source{3, QStringLiteral("Title"), QStringLiteral("Author"), QStringLiteral("Chapter")};
  const QJsonObject object = source.toJson();
  EXPECT_EQ(object.keys(), QStringList({"author", "chapter", "rank", "title"}));
  // The second argument is the rank to fall back on. The object has rank 3, so 9 is ignored here
  // and used for the empty object below.
  EXPECT_EQ(SavedSource::fromJson(object, 9), source);
  EXPECT_EQ(SavedSource::fromJson(QJsonObject(), 9), (SavedSource{9, {}, {}, {}}));
}

}  // namespace
}  // namespace cartolan
