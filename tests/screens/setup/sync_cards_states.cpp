// Screen states of the "Sync key" and "Sync now" cards of File handling, over
// a real sync run with scripted steps and the filing key kept in memory.
#include "data/settings_repository.h"
#include "data/user_error.h"
#include "model/filing_key.h"
#include "model/hash_pass_runner.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/screen_catalogue.h"
#include "support/state_page.h"
#include "ui/setup/sync_devices_card.h"
#include "ui/setup/sync_key_card.h"

namespace cartolan::test {
namespace {

// The filing key kept in memory.
class MemoryKeys final : public FilingKeyStore {
 public:
  // Holds a freshly generated key or none at all, which is the whole difference between the
  // one-step-left and in-step states.
  explicit MemoryKeys(bool holds) {
    if (holds) m_key = FilingKey::generate();
  }
  QCoro::Task<std::optional<FilingKey>> read() override {
    std::optional<FilingKey> key = m_key;  // a copy: GCC 12 moves a member named in co_return
    co_return key;
  }
  QCoro::Task<bool> write(FilingKey key) override {
    m_key = key;
    co_return true;
  }

 private:
  std::optional<FilingKey> m_key;
};

// --- The sync cards

// The sync run the cards follow, kept by the state's page.
class CardSync : public QObject {
 public:
  // The steps capture this object and the cards borrow its members, so it is made a child of the
  // page. An empty `report` makes the exchange throw.
  CardSync(LibraryFixture& library, bool signedIn, bool holdsKey, std::optional<SyncReport> report, QObject* parent)
      : QObject(parent), keys(holdsKey), m_signedIn(signedIn), m_report(std::move(report)) {
    SyncSteps steps;
    steps.signedIn = [this]() -> QCoro::Task<bool> { co_return m_signedIn; };
    steps.fingerprints = []() -> QCoro::Task<> { co_return; };
    steps.stopFingerprints = [] {};
    steps.exchange = [this]() -> QCoro::Task<SyncReport> {
      // The second line of the text checks that a failure with a line break fits the card.
      if (!m_report) throw UserError(QStringLiteral("The library is locked.\nat step two"));
      co_return *m_report;
    };
    pipeline = std::make_unique<SyncPipeline>(std::move(steps), library.db());
    syncAll = std::make_unique<SyncAll>(library.db());
  }

  MemoryKeys keys;
  HashPassRunner runner;
  std::unique_ptr<SyncPipeline> pipeline;
  std::unique_ptr<SyncAll> syncAll;

 private:
  bool m_signedIn;
  std::optional<SyncReport> m_report;
};

// Fills one direction in each part: reachedReport(12, 340) means 12 sent in `saved` and 340
// received in `filing`. The opposite counts keep their defaults.
SyncReport reachedReport(int sent, int received) {
  return SyncReport{.saved = {.sent = sent, .reached = true}, .filing = {.received = received, .reached = true}};
}

// Both cards over one sync run, after `before` (one run, or none).
std::unique_ptr<QWidget> cardsPage(ScreenContext& c, bool signedIn, bool holdsKey, std::optional<SyncReport> report,
                                   bool run) {
  StatePage page;
  auto* sync = new CardSync(c.library(), signedIn, holdsKey, std::move(report), page.widget.get());
  // Run to its end before the cards are made, so they open on its outcome and not on a run in
  // progress.
  if (run) runTask(sync->pipeline->start());
  page.heading(QStringLiteral("Sync key"));
  // The inner lambda is called at once and its closure is gone when the callback returns. That is
  // allowed because it captures nothing; a capture would dangle if the coroutine ever suspended.
  auto* key = new SyncKeyCard(*sync->pipeline, sync->keys, [] { return []() -> QCoro::Task<> { co_return; }(); });
  page.add(key);
  page.heading(QStringLiteral("Sync now"));
  auto* devices = new SyncDevicesCard(c.library().database(), *sync->pipeline, *sync->syncAll, sync->keys,
                                      [] { return []() -> QCoro::Task<> { co_return; }(); },
                                      [] { return []() -> QCoro::Task<> { co_return; }(); }, c.library().clock.fn(),
                                      &sync->runner);
  page.add(devices);
  // Both cards look up their state after construction, so the page is held back until the key card
  // knows whether there is a key and the other has its sign-in answer and counts.
  c.waitUntil([key, devices] {
    return key->state() != SyncKeyCard::KeyState::unknown && devices->signedIn().has_value() && devices->settled();
  });
  return page.done();
}

// No run and no key, so signing in is the first thing missing.
const ScreenState kCardsSignedOut{"sync-cards/signed-out",
                                  [](ScreenContext& c) { return cardsPage(c, false, false, SyncReport{}, false); }};

// Signed in with one file, but without a run or a stored last-run time.
const ScreenState kCardsNeverSynced{"sync-cards/never-synced", [](ScreenContext& c) {
  c.library().addFile({.name = QStringLiteral("Atlas.pdf")});
  return cardsPage(c, true, false, SyncReport{}, false);
}};

// The same run and report as the in-step state; only the filing key is missing.
const ScreenState kCardsOneStepLeft{"sync-cards/one-step-left", [](ScreenContext& c) {
  SettingsRepository(c.library().db()).setText(SyncAll::kLastRunKey, QStringLiteral("2026-05-27T08:00:00.000Z"));
  return cardsPage(c, true, false, reachedReport(12, 340), true);
}};

// Signed in, key present and both parts of the report reached, so nothing is left to set up.
const ScreenState kCardsInStep{"sync-cards/in-step", [](ScreenContext& c) {
  SettingsRepository(c.library().db()).setText(SyncAll::kLastRunKey, QStringLiteral("2026-05-27T08:00:00.000Z"));
  return cardsPage(c, true, true, reachedReport(12, 340), true);
}};

const ScreenState kCardsOffline{"sync-cards/offline", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  // One change is queued for sending, so the cards have unsent work to mention while the service
  // is out of reach.
  library.db().execute(
      "INSERT INTO sync_outbox (entity, gone, local_id, queued_at) VALUES ('category', 0, 1, datetime('now'))");
  const qint64 a = library.addFile({.name = QStringLiteral("a.pdf")});
  // Clearing the hash leaves a file that still needs its fingerprint, a second kind of unfinished
  // work beside the queued change.
  library.db().execute("UPDATE file SET content_hash_recipe = 1, content_hash = NULL WHERE id = ?", a);
  return cardsPage(c, true, true, SyncReport{}, true);
}};

// Passing no report makes the exchange step throw, so the run ends with the two-line failure text.
const ScreenState kCardsFailed{"sync-cards/failed",
                               [](ScreenContext& c) { return cardsPage(c, true, true, std::nullopt, true); }};

}  // namespace
}  // namespace cartolan::test
