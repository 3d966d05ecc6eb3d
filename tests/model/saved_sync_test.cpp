// The saved-items exchange against the stand-in's saved route, over real
// library files: pending marks, pulled records, history keys and the cursor.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <optional>

#include "data/settings_repository.h"
#include "model/saved_sync.h"
#include "model/sync_page.h"
#include "model/vantorel_account.h"
#include "support/library_fixture.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/stand_in_sync.h"

namespace cartolan {

void PrintTo(const SyncOutcome& outcome, std::ostream* out);

namespace {

using namespace std::chrono_literals;
using test::LibraryFixture;
using test::runTask;
using test::StandInAccount;
using test::StandInReply;
using test::StandInSaved;
using test::StandInService;
using test::statusReply;

QCoro::Task<std::optional<QString>> giveToken(std::optional<QString> token) { co_return token; }

const QString kNow = QStringLiteral("2026-12-01T10:00:00.000Z");

SavedItem answerItem(const QString& query, const QString& note = {}) {
  SavedItem item;
  item.kind = QStringLiteral("answer");
  item.query = query;
  item.answer = QStringLiteral("Because [1].");
  item.note = note;
  item.dedup = SavedRepository::dedupKeyFor(item.kind, item.query);
  return item;
}

SavedItem sourceItem(const QString& title, const QString& note = {}) {
  SavedItem item;
  item.kind = QStringLiteral("source");
  item.title = title;
  item.chapter = QStringLiteral("One");
  item.note = note;
  item.dedup = SavedRepository::dedupKeyFor(item.kind, {}, item.title, item.chapter);
  return item;
}

QJsonObject historyEntry(const QString& query, const QString& at) {
  return QJsonObject{{"query", query},
                     {"created_at", at},
                     {"answer", "An answer"},
                     {"results", QJsonArray{QJsonObject{{"title", "Atlas"}, {"author", "A"}, {"chapter", "2"}}}}};
}

struct Device {
  Device(const QString& origin, std::optional<QString> token)
      : repository(library.db()),
        settingsStore(library.db()),
        sync([token] { return giveToken(token); }, repository, settingsStore, origin) {}

  SyncOutcome run() { return runTask(sync.run()); }
  std::optional<QString> cursor() { return settingsStore.text(VantorelAccount::kSavedCursorKey); }
  QString pendingOf(const QString& dedup) {
    for (const PendingChange& change : repository.pending())
      if (change.dedup == dedup) return change.pending;
    return {};
  }
  QStringList historyQueries() {
    QStringList out;
    for (const SavedSearch& search : repository.historyFor(false)) out << search.query;
    return out;
  }

  LibraryFixture library;
  SavedRepository repository;
  SettingsRepository settingsStore;
  SavedSync sync;
};

class SavedSyncTest : public ::testing::Test {
 protected:
  std::unique_ptr<Device> device() { return std::make_unique<Device>(m_service.origin(), m_account.pairDevice()); }
  QList<test::StandInRequest> requests(const QByteArray& method) {
    QList<test::StandInRequest> out;
    for (const test::StandInRequest& request : m_service.requestsTo(QStringLiteral("/device/saved/")))
      if (request.method == method) out << request;
    return out;
  }

  StandInService m_service;
  StandInAccount m_account{m_service};
  StandInSaved m_saved{m_service, m_account};
};

TEST_F(SavedSyncTest, WithoutATokenNothingIsSent) {
  Device signedOut(m_service.origin(), std::nullopt);
  signedOut.repository.save(answerItem("Why?"), kNow);
  EXPECT_EQ(signedOut.run(), SyncOutcome{});
  EXPECT_TRUE(m_service.requests().isEmpty());
}

TEST_F(SavedSyncTest, WithNothingPendingAPullLeftUnansweredDoesNotReachTheService) {
  const auto here = device();
  // Every pull is cut off without a reply (the client's retries too).
  m_service.route("GET", QStringLiteral("/device/saved/"),
                  [](const test::StandInRequest&) { return StandInReply::raw({}); });
  EXPECT_EQ(here->run(), SyncOutcome{});
  // A pushed change the service answered reached it.
  here->repository.save(answerItem(QStringLiteral("Why?")), kNow);
  EXPECT_EQ(here->run(), (SyncOutcome{1, 0, true, false}));
  // A pull the service answered with an error page is no unreachable
  // service: the run fails and says so.
  m_service.reply("GET", QStringLiteral("/device/saved/"), statusReply(500));
  EXPECT_EQ(here->run(), (SyncOutcome{0, 0, true, false, serviceTroubleText()}));
  m_service.reply("GET", QStringLiteral("/device/saved/"), statusReply(404));
  EXPECT_THROW(here->run(), SavedRecordError);
}

TEST_F(SavedSyncTest, AnAnswerSavedOfflineGoesOutAtTheNextExchange) {
  const auto here = device();
  const SavedItem item = answerItem(QStringLiteral("  Why do HERONS wait? "), QStringLiteral("mine"));
  here->repository.save(item, kNow);

  m_saved.script("POST", StandInReply::neverAnswer());
  SavedSync offline([token = m_account.pairDevice()] { return giveToken(token); }, here->repository,
                    here->settingsStore, m_service.origin(), 300ms);
  EXPECT_EQ(runTask(offline.run()), SyncOutcome{});
  EXPECT_EQ(here->pendingOf(item.dedup), "save");
  EXPECT_TRUE(requests("GET").isEmpty());

  EXPECT_EQ(here->run(), (SyncOutcome{1, 1, true, false}));  // its own record comes back
  EXPECT_EQ(here->pendingOf(item.dedup), "");
  const QJsonObject body = requests("POST").last().json();
  EXPECT_EQ(body.value("op"), "save");
  EXPECT_EQ(body.value("query"), item.query);
  EXPECT_EQ(body.value("author"), "");  // missing values as empty texts
  EXPECT_FALSE(body.contains("dedup"));
  EXPECT_FALSE(body.contains("created_at"));
  // The service keys it by the same rule.
  EXPECT_TRUE(m_saved.stored().value("favorites").toObject().contains(item.dedup));
  EXPECT_EQ(here->cursor(), std::optional<QString>("c+1/p=q&r"));

  // Removed: the delete goes out and the tombstone is in step.
  here->repository.remove(item.dedup, kNow);
  EXPECT_EQ(here->run().sent, 1);
  EXPECT_EQ(requests("POST").last().json(), (QJsonObject{{"op", "delete"}, {"dedup", item.dedup}}));
  EXPECT_EQ(here->pendingOf(item.dedup), "");
  EXPECT_FALSE(here->repository.isSaved(item.dedup));
  EXPECT_EQ(requests("GET").last().query.query(QUrl::FullyEncoded), "since=c%2B1%2Fp%3Dq%26r");
}

TEST_F(SavedSyncTest, EachPushAnswerDecidesWhatHappensToTheMark) {
  const auto other = device();
  other->repository.addHistory(SavedSearch{false, "kept", "", "2026-01-01T00:00:00.000Z", {}});
  other->repository.addHistory(SavedSearch{false, "dropped", "", "2026-01-02T00:00:00.000Z", {}});
  for (const SavedSearch& search : other->repository.historyFor()) other->repository.deleteHistory(search);
  const SavedItem failing = sourceItem("Failing");
  const SavedItem refused = sourceItem("Refused");
  const SavedItem fine = sourceItem("Fine");
  for (const SavedItem& item : {failing, refused, fine}) other->repository.save(item, kNow);

  // History deletions first (by time), then the items (by key).
  m_saved.script("POST", statusReply(502));  // history "kept": stays pending
  m_saved.script("POST", statusReply(404));  // history "dropped": gone here, not counted
  m_saved.script("POST", statusReply(500));  // "source:failing|one": stays pending
  m_saved.script("POST", std::nullopt);      // "source:fine|one": sent
  m_saved.script("POST", statusReply(422));  // "source:refused|one": cleared, not counted
  // What stays pending is named: the half did not complete.
  EXPECT_EQ(other->run(), (SyncOutcome{1, 1, true, false, serviceTroubleText()}));
  EXPECT_EQ(other->repository.pendingHistoryDeletes(),
            (QList<HistoryKey>{{"kept", "2026-01-01T00:00:00.000Z"}}));
  EXPECT_EQ(other->pendingOf(failing.dedup), "save");
  EXPECT_EQ(other->pendingOf(fine.dedup), "");
  EXPECT_EQ(other->pendingOf(refused.dedup), "");

  // A refused token ends the push; the pull reports it.
  m_saved.script("POST", std::nullopt);      // history "kept": 404 from the stand-in, dropped
  m_saved.script("POST", statusReply(401));  // "failing": ends the push
  m_saved.script("GET", statusReply(401));
  EXPECT_EQ(other->run(), (SyncOutcome{0, 0, true, true}));
  EXPECT_TRUE(other->repository.pendingHistoryDeletes().isEmpty());
  EXPECT_EQ(other->pendingOf(failing.dedup), "save");
}

TEST_F(SavedSyncTest, APulledRecordLeavesAnItemWithALocalChange) {
  const auto other = device();
  other->repository.save(sourceItem("Atlas", "theirs"), kNow);
  other->repository.save(sourceItem("Maps", "theirs"), kNow);
  ASSERT_EQ(other->run().sent, 2);

  const auto here = device();
  const SavedItem mine = sourceItem("Atlas", "mine");
  here->repository.save(mine, kNow);
  m_saved.script("POST", statusReply(503));  // the local change stays pending through the pull
  EXPECT_EQ(here->run(), (SyncOutcome{0, 2, true, false, serviceTroubleText()}));
  const std::optional<SavedItem> atlas = here->repository.item(mine.dedup);
  ASSERT_TRUE(atlas);
  EXPECT_EQ(atlas->note, "mine");
  EXPECT_EQ(here->pendingOf(mine.dedup), "save");
  const std::optional<SavedItem> maps = here->repository.item(sourceItem("Maps").dedup);
  ASSERT_TRUE(maps);
  EXPECT_EQ(maps->note, "theirs");
  EXPECT_EQ(here->pendingOf(maps->dedup), "");
}

TEST_F(SavedSyncTest, HistoryDeletedElsewhereGoesHereButLocalEntriesStay) {
  m_saved.addHistory(historyEntry("herons", "2026-03-01T00:00:00.000Z"));
  m_saved.addHistory(historyEntry("egrets", "2026-03-02T00:00:00.000Z"));
  const auto here = device();
  here->repository.addHistory(SavedSearch{true, "asked here", "", "2026-03-03T00:00:00.000Z", {}});
  EXPECT_EQ(here->run(), (SyncOutcome{0, 2, true, false}));
  EXPECT_EQ(here->historyQueries(), (QStringList{"herons", "egrets", "asked here"}));
  const std::optional<SavedSearch> herons = here->repository.searchFor("herons");
  ASSERT_TRUE(herons);
  EXPECT_FALSE(herons->local);
  EXPECT_EQ(herons->sources, (QList<SavedSource>{{1, "Atlas", "A", "2"}}));

  // Another device deletes "herons".
  const auto other = device();
  ASSERT_EQ(other->run().received, 2);
  other->repository.deleteHistory(*other->repository.searchFor("herons"));
  ASSERT_EQ(other->run().sent, 1);
  EXPECT_EQ(other->historyQueries(), QStringList{"egrets"});

  EXPECT_EQ(here->run(), (SyncOutcome{0, 1, true, false}));
  EXPECT_EQ(here->historyQueries(), (QStringList{"egrets", "asked here"}));

  // A reply without "history_keys" removes nothing.
  m_saved.script("GET", StandInReply::json(200, QJsonObject{{"cursor", "c+2/p=q&r"}}));
  here->repository.addHistory(SavedSearch{false, "from before", "", "2026-01-01T00:00:00.000Z", {}});
  EXPECT_EQ(here->run(), (SyncOutcome{0, 0, true, false}));
  EXPECT_EQ(here->historyQueries(), (QStringList{"from before", "egrets", "asked here"}));
}

TEST_F(SavedSyncTest, AReplyWithoutACursorKeepsTheStoredOne) {
  const auto here = device();
  here->settingsStore.setText(VantorelAccount::kSavedCursorKey, QStringLiteral("c+0/p=q&r"));
  m_saved.script("GET", StandInReply::json(200, QJsonObject{{"favorites", QJsonArray{}}}));
  EXPECT_EQ(here->run(), (SyncOutcome{0, 0, true, false}));
  EXPECT_EQ(here->cursor(), std::optional<QString>("c+0/p=q&r"));
  EXPECT_EQ(here->run(), (SyncOutcome{0, 0, true, false}));
  const QList<test::StandInRequest> pulls = requests("GET");
  ASSERT_EQ(pulls.size(), 2);
  EXPECT_EQ(pulls.at(0).query.query(QUrl::FullyEncoded), pulls.at(1).query.query(QUrl::FullyEncoded));

  // An error page instead of the records leaves everything as it was and
  // fails the run, so it does not pass for one that went through.
  m_saved.script("GET", statusReply(500));
  EXPECT_EQ(here->run(), (SyncOutcome{0, 0, true, false, serviceTroubleText()}));
  EXPECT_EQ(here->cursor(), std::optional<QString>("c+0/p=q&r"));
  m_saved.script("GET", StandInReply::text(400, "<html>Bad request</html>", "text/html"));
  EXPECT_THROW(here->run(), SavedRecordError);
  EXPECT_EQ(here->cursor(), std::optional<QString>("c+0/p=q&r"));
}

// A cursor longer than any real one, or more records than any real page,
// makes the reply unreadable before anything of it is applied, and the
// cursor is never stored: the next pull from a sound service works.
TEST_F(SavedSyncTest, AnOverLongCursorOrTooManyRecordsIsRefusedWholeAndTheNextPullWorks) {
  const auto other = device();
  other->repository.save(sourceItem("Atlas"), kNow);
  ASSERT_EQ(other->run().sent, 1);
  QJsonArray many;
  for (qsizetype i = 0; i <= kSyncPageItems; ++i) many.append(QJsonObject{{"dedup", QStringLiteral("d%1").arg(i)}});
  const struct {
    const char* name;
    QJsonObject page;
  } cases[] = {
      {"an over-long cursor",
       QJsonObject{{"favorites", QJsonArray{QJsonObject{{"dedup", "source:x|"}, {"title", "X"}}}},
                   {"cursor", QString(1024 * 1024, QLatin1Char('c'))}}},
      {"too many records", QJsonObject{{"favorites", many}, {"cursor", "later"}}},
  };
  const auto here = device();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_saved.script("GET", StandInReply::json(200, c.page));
    EXPECT_THROW(here->run(), SavedRecordError);
    EXPECT_FALSE(here->cursor());
    EXPECT_FALSE(here->repository.item("source:x|"));
    EXPECT_FALSE(here->repository.item("d0"));
  }
  EXPECT_EQ(here->run(), (SyncOutcome{0, 1, true, false}));
  EXPECT_TRUE(here->repository.item(sourceItem("Atlas").dedup));
  ASSERT_TRUE(here->cursor());
  EXPECT_LE(here->cursor()->size(), kSyncCursorLength);
}

TEST_F(SavedSyncTest, AFieldOfTheWrongTypeStopsTheRunWithoutStoringTheCursor) {
  const auto here = device();
  const QJsonObject reply{
      {"favorites", QJsonArray{QJsonObject{{"dedup", "source:ok|"}, {"title", "Fine"}},
                               QJsonObject{{"title", "no key, skipped"}},
                               QJsonObject{{"dedup", "source:bad|"}, {"title", 5}}}},
      {"cursor", "c+9/p=q&r"},
  };
  m_saved.script("GET", StandInReply::json(200, reply));
  EXPECT_THROW(here->run(), SavedRecordError);
  const std::optional<SavedItem> fine = here->repository.item("source:ok|");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->kind, "source");  // "source" when missing
  EXPECT_EQ(fine->title, "Fine");
  EXPECT_FALSE(here->repository.item("source:bad|"));
  EXPECT_FALSE(here->cursor());
}

}  // namespace
}  // namespace cartolan
