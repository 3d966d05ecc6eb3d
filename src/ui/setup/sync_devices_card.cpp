/*
 * Shows how far this device's sync has come and offers one next step. Signals from the pipeline
 * and the hash pass runner lead to read(), which refreshes the counts, and, between stages, to
 * ask(), which finds out about sign-in and the key. The answers land in members, and redraw()
 * derives the whole card from these and the pipeline's present state. Counts and answers arrive
 * later than they are asked for, so unknown values have their own look, and the coroutines check
 * that the card still exists before touching it.
 */
#include "ui/setup/sync_devices_card.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <optional>
#include <utility>

#include "data/cartolan_database.h"
#include "data/read_beside.h"
#include "data/number_format.h"
#include "model/filing_key.h"
#include "model/hash_pass.h"
#include "model/hash_pass_runner.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "ui/kit/guarded.h"
#include "ui/kit/next_box.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/relative_time.h"
#include "ui/kit/run_button.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/shown.h"
#include "ui/kit/theme.h"
#include "ui/setup/index_library_card.h"
#include "ui/setup/stage_row.h"
#include "ui/setup/status_lines.h"

namespace cartolan {

namespace {

// The first text for exactly 1, else the second; %1 is the count.
QString counted(qint64 n, const QString& one, const QString& many) {
  // Zero takes the second text as well.
  return (n == 1 ? one : many).arg(formatCount(n));
}

// What the card draws from, worked out afresh on every redraw.
struct Flags {
  bool signedIn = true;
  bool running = false;
  bool offline = false;
  bool everSynced = false;
  bool inStep = false;
  bool noKey = false;
};

// Turns the pipeline's state and the card's members into the flags that both redraw() and next()
// use, so the title, notes and offered step rest on the same rules. A null pipeline counts as not
// running, with no end.
Flags flagsOf(const SyncPipeline* pipeline, const SyncAll& sync, std::optional<bool> signedIn,
              std::optional<bool> holdsKey, qint64 waiting) {
  const SyncEnd end = pipeline ? pipeline->end() : SyncEnd::none;
  Flags f;
  f.signedIn = signedIn.value_or(true);  // drawn as signed in until known
  f.running = pipeline && pipeline->running();
  // The end counts only while nothing runs, so the result of an earlier run does not show through
  // a new one.
  f.offline = !f.running && end == SyncEnd::offline;
  // Either source is enough: a recorded last run, or a report the pipeline holds.
  f.everSynced = sync.lastRun().has_value() || (pipeline && pipeline->lastReport().has_value());
  // A finished sync stops counting as in step once a change waits: with `waiting` at 1 the card
  // goes back to offering a sync.
  f.inStep = !f.running && end == SyncEnd::finished && waiting == 0;
  // An empty optional is not equal to false, so an unanswered key question does not set this;
  // `!holdsKey` would be true for exactly that case.
  f.noKey = holdsKey == false;  // known to hold none
  return f;
}

}  // namespace

// The database, `syncAll` and `keyStore` are held by the card for later use and must outlive it.
// An empty `clock` falls back to the system time in milliseconds, and a null `runner` to the
// shared instance.
SyncDevicesCard::SyncDevicesCard(CartolanDatabase& database, SyncPipeline& pipeline, SyncAll& syncAll,
                                 FilingKeyStore& keyStore, OpenPage onOpenKey, OpenPage onSignIn,
                                 std::function<qint64()> clock, HashPassRunner* runner, QWidget* parent)
    : QWidget(parent),
      m_database(database),
      m_pipeline(&pipeline),
      m_syncAll(syncAll),
      m_keyStore(keyStore),
      m_onOpenKey(std::move(onOpenKey)),
      m_onSignIn(std::move(onSignIn)),
      m_clock(clock ? std::move(clock) : std::function<qint64()>(&QDateTime::currentMSecsSinceEpoch)),
      m_runner(runner ? runner : &HashPassRunner::instance()) {
  setObjectName(QStringLiteral("sync-devices-card"));
  const StatusFrame frame = makeStatusFrame(this, QStringLiteral("Syncing"));
  QVBoxLayout* column = frame.column;
  m_title = frame.title;
  m_title->setObjectName(QStringLiteral("card-title"));
  m_mark = frame.mark;
  m_pause = addTo(frame.header, new RunButton(true, false, [this] {
                    if (m_pipeline) m_pipeline->pause();
                  }));
  m_pause->setObjectName(QStringLiteral("card-pause"));

  m_signInNote = addTo(column, mutedLine(QStringLiteral(
      "Sign in to put this device in step with your others. Nothing leaves this device until you do.")));
  m_signInNote->setObjectName(QStringLiteral("note-sign-in"));

  // The three rows sit in a widget of their own so that redraw() can show or hide them together.
  m_rows = addTo(column, new QWidget);
  auto* rows = new QVBoxLayout(m_rows);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  m_fingerprintRow = addTo(rows, new StageRow(QStringLiteral("Fingerprints")));
  m_exchangeRow = addTo(rows, new StageRow(QStringLiteral("Send and receive")));
  m_namesRow = addTo(rows, new StageRow(QStringLiteral("Category names")));

  m_introNote = addTo(column, mutedLine(QStringLiteral(
      "Puts this device in step with your others: fingerprints your files, then sends and receives your categories, "
      "notes and saved things. Your files stay here.")));
  m_introNote->setObjectName(QStringLiteral("note-intro"));
  m_carryOnNote = addTo(column, mutedLine(QStringLiteral(
      "The last sync could not reach the server. It carried on by itself when you opened Cartolan.")));
  m_carryOnNote->setObjectName(QStringLiteral("note-carry-on"));
  m_offlineNote = addTo(column, warningLine());
  m_offlineNote->setObjectName(QStringLiteral("note-offline"));
  m_refusedNote = addTo(column, warningLine(QStringLiteral("The server would not accept this sync.")));
  m_refusedNote->setObjectName(QStringLiteral("note-refused"));
  m_failureNote = addTo(column, warningLine());
  m_failureNote->setObjectName(QStringLiteral("note-failure"));
  m_heldNote = addTo(column, mutedLine());
  m_heldNote->setObjectName(QStringLiteral("note-held"));
  m_unfingerprintableNote = addTo(column, mutedLine());
  m_unfingerprintableNote->setObjectName(QStringLiteral("note-unfingerprintable"));
  m_retry = addTo(column, new QPushButton(QStringLiteral("Try them again")));
  m_retry->setObjectName(QStringLiteral("note-retry"));
  makeTextButton(m_retry);
  m_retry->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(m_retry, &QPushButton::clicked, this, [this] { retry(); });

  m_next = addTo(column, new NextBox({}));
  m_lastSynced = addTo(column, statusLine(QColor::fromRgba(palette::mutedText)));
  m_lastSynced->setObjectName(QStringLiteral("last-synced"));

  // Connected after the widgets are made, since both handlers end in redraw(), which touches
  // nearly all of them. The closing redraw() gives the card its first look without waiting for the
  // counts or the sign-in answer.
  connect(m_pipeline, &SyncPipeline::changed, this, &SyncDevicesCard::onPipeline);
  if (m_runner) connect(m_runner, &HashPassRunner::changed, this, &SyncDevicesCard::onRunner);
  read();
  ask();
  redraw();
}

// --- Reading

void SyncDevicesCard::read() {
  // Taken when the count is asked for, not when it comes, so onRunner() measures its interval from
  // the start of a count.
  m_countedAt = m_clock();
  // A failed count keeps the counts shown before and says why. The changes
  // waiting to be sent are the user's own, counted at once.
  guarded(this, [this] { m_waiting = m_syncAll.waitingToSend(); });
  // The files left to fingerprint go over every file of the library: they
  // are counted beside the window's thread, one count at a time, and the
  // card redraws once they come. A count asked for meanwhile follows the
  // one under way.
  readInTurn(
      this, m_turn, m_database.connection(),
      [](sqlite::Connection& connection) {
        // Uses only the connection it is handed and nothing of the card, because it runs beside
        // the window's thread. The pair carries both counts over together, so the row never mixes
        // a new count with an old one.
        return std::pair(HashPass::pending(connection), unfingerprintableFiles(connection));
      },
      [this](std::pair<qint64, qint64> counts) {
        ++m_counts;
        m_toFingerprint = counts.first;
        m_unfingerprintable = counts.second;
        redraw();
      },
      [this] { read(); });
}

// Asks whether the device is signed in and holds a key, then stores both answers at once and
// redraws. The card may be destroyed during either wait, so what is needed across them is copied
// into locals first.
QCoro::Task<> SyncDevicesCard::readAsync() {
  QPointer<SyncDevicesCard> self(this);
  QPointer<SyncPipeline> pipeline = m_pipeline;
  FilingKeyStore* keys = &m_keyStore;
  // Numbers this asking so that a later one wins. If asking 4 is still waiting when 5 starts, 4
  // finds m_asking at 5 when it resumes and drops its answers, so an old sign-in state cannot
  // overwrite a newer one.
  const quint64 asking = ++m_asking;
  if (!pipeline) co_return;
  QCoro::Task<bool> signing = pipeline->isSignedIn();
  const bool signedIn = co_await std::move(signing);
  // The key is still read when a newer asking has begun; the number is compared once, just before
  // the members are written.
  if (!self) co_return;
  QCoro::Task<std::optional<FilingKey>> reading = keys->read();
  const bool holdsKey = (co_await std::move(reading)).has_value();
  if (!self || asking != m_asking) co_return;
  m_signedIn = signedIn;
  m_holdsKey = holdsKey;
  redraw();
}

// Returns without waiting for the answers; readAsync() redraws by itself when they are in.
void SyncDevicesCard::ask() {
  startGuarded(this, [this]() -> QCoro::Task<> { co_await readAsync(); });
}

// Recounts on each change of the pipeline, but asks about sign-in and the key only when no stage
// is under way, as at the end of a run. The redraw() here shows the new stage and the waiting
// changes at once, while the file counts follow later.
void SyncDevicesCard::onPipeline() {
  read();
  if (m_pipeline && !m_pipeline->stage()) ask();
  redraw();
}

void SyncDevicesCard::onRunner() {
  // Counting goes over the whole library, so while the runner works a signal is heeded only when
  // kCountEveryMs has passed since the last count was asked for. Once the runner has stopped the
  // interval no longer matters; otherwise the final signal could be skipped and an old number stay
  // on the card.
  const bool due = !m_countedAt || !m_runner || !m_runner->running() || m_clock() - *m_countedAt >= kCountEveryMs;
  if (!due) return;
  read();
  redraw();
}

// --- Actions

void SyncDevicesCard::then(const OpenPage& open) {
  if (!open) return;
  // `open` is copied into the coroutine, as the caller's reference may be gone before the page is
  // done.
  startGuarded(this, [this, open]() -> QCoro::Task<> {
    QPointer<SyncDevicesCard> self(this);
    QCoro::Task<> opened = open();
    co_await std::move(opened);
    if (!self) co_return;
    // The visit may have changed the sign-in or the key, so everything is read again: the counts
    // first, then the two answers, which bring their own redraw.
    read();
    redraw();
    co_await readAsync();
  });
}

// Captures the pipeline instead of the card, so the coroutine touches no member of the card while
// the sync runs.
void SyncDevicesCard::startSync() {
  startGuarded(this, [pipeline = m_pipeline]() -> QCoro::Task<> {
    if (pipeline) co_await pipeline->start();
  });
}

// The files are put up for another try before the recount and the sync, so that both already see
// them as work to do.
void SyncDevicesCard::retry() {
  QPointer<SyncDevicesCard> self(this);
  guarded(this, [this] { retryUnfingerprintable(m_database.connection()); });
  if (!self) return;
  read();
  redraw();
  startSync();
}

// --- Drawing

NextStep SyncDevicesCard::next() const {
  const SyncEnd end = m_pipeline ? m_pipeline->end() : SyncEnd::none;
  const Flags f = flagsOf(m_pipeline, m_syncAll, m_signedIn, m_holdsKey, m_waiting);
  // The method is const but its buttons must start actions, hence the cast. The guarded pointer
  // turns a press into nothing if the card has gone by then.
  QPointer<SyncDevicesCard> self(const_cast<SyncDevicesCard*>(this));
  // Without a page to open, the step gets an empty function in place of one that would do nothing.
  const auto opening = [self](const OpenPage& open) -> std::function<void()> {
    if (!open) return {};
    return [self, open] {
      if (self) self->then(open);
    };
  };
  const std::function<void()> start = [self] {
    if (self) self->startSync();
  };

  if (!f.signedIn)
    return {QStringLiteral("Sign in, so this device can sync with your others."), QStringLiteral("Sign in"),
            opening(m_onSignIn)};
  if (f.running)
    return {QStringLiteral(
                "Nothing — wait for it to finish. You can leave this screen; it carries on while Cartolan is open."),
            std::nullopt, {}};
  if (end == SyncEnd::signInAgain)
    return {QStringLiteral("Sign in again, then sync."), QStringLiteral("Sign in"), opening(m_onSignIn)};
  if (f.offline)
    return {QStringLiteral("Nothing — it is sent by itself the next time Cartolan is online. Or try now."),
            QStringLiteral("Try now"), start};
  if (end == SyncEnd::failed)
    return {QStringLiteral(
                "Try again. If it stops the same way, it tries by itself the next time you open Cartolan."),
            QStringLiteral("Try now"), start};
  // Must stand before the plain in-step case, which would also match and hide the missing key.
  // Finished, nothing waiting and no key leads here; the same with one change waiting skips both
  // cases and ends at "Sync now".
  if (f.inStep && f.noKey)
    return {QStringLiteral("Get the sync key from your other device, so category names arrive readable instead of as "
                           "\"Unnamed category\". Open Cartolan on both devices first. No device has a key yet? Make "
                           "one there."),
            QStringLiteral("Get the key"), opening(m_onOpenKey)};
  if (f.inStep)
    return {QStringLiteral("This device is in step. Sync again after you file things on another device."),
            QStringLiteral("Sync again"), start, true};
  // Left over are, among others, a pause, a device that has not synced yet, and a finished sync
  // with new changes since. The button goes by f.everSynced alone, so a first sync that was paused
  // can show the paused text with "Start".
  QString text;
  if (end == SyncEnd::pausedByYou) text = QStringLiteral("Paused by you. Sync again when you are ready.");
  else if (!f.everSynced) text = QStringLiteral("Start. The first time takes a few minutes.");
  else text = QStringLiteral("Sync now to send what you filed here and receive what your other devices filed.");
  return {text, f.everSynced ? QStringLiteral("Sync now") : QStringLiteral("Start"), start};
}

// Sets every part of the card from the present state, so it can be called at any time and as often
// as needed. It starts no count or question itself; callers use read() and ask() for that.
void SyncDevicesCard::redraw() {
  const std::optional<SyncStage> stage = m_pipeline ? m_pipeline->stage() : std::nullopt;
  const SyncEnd end = m_pipeline ? m_pipeline->end() : SyncEnd::none;
  const std::optional<SyncReport> report = m_pipeline ? m_pipeline->lastReport() : std::nullopt;
  const std::optional<QDateTime> lastRun = m_syncAll.lastRun();
  const Flags f = flagsOf(m_pipeline, m_syncAll, m_signedIn, m_holdsKey, m_waiting);

  // Title.
  QString title = QStringLiteral("Sync my devices");
  // A device known to be signed out keeps the plain title even during a run. The mark and the
  // pause button go by f.running alone, so such a run can still be paused.
  if (f.signedIn && f.running) title = QStringLiteral("Syncing");
  else if (f.signedIn && f.inStep && f.noKey) title = QStringLiteral("Synced — one step left");
  else if (f.signedIn && f.inStep) title = QStringLiteral("Your devices are in step");
  m_title->setText(title);
  setShown(m_mark, f.running);
  m_pause->setRunState(f.running, false);
  setShown(m_pause, f.running);

  setShown(m_signInNote, !f.signedIn);
  // For a signed-in device either the rows or the introduction shows, not both: the rows once it
  // has synced or is running, the introduction before that.
  const bool showRows = f.signedIn && (f.everSynced || f.running);
  setShown(m_rows, showRows);
  setShown(m_introNote, f.signedIn && !f.everSynced && !f.running);

  // Stage rows.
  if (showRows) {
    const qint64 left = m_toFingerprint;
    // m_turn.known keeps a count that has not come yet from passing for zero files left, which
    // would read as done. With 12 files left in the fingerprint stage the row is running with "12
    // to do"; with none left and 3 that failed it is done with "done, except 3".
    m_fingerprintRow->set(stage == SyncStage::fingerprints && left > 0 ? StageState::running
                          : left > 0 || !m_turn.known                      ? StageState::waiting
                                                                      : StageState::done,
                          !m_turn.known                  ? QString()  // nothing before the count comes
                          : left > 0                ? QStringLiteral("%1 to do").arg(formatCount(left))
                          : m_unfingerprintable > 0 ? QStringLiteral("done, except %1").arg(formatCount(m_unfingerprintable))
                                                    : QStringLiteral("done"));

    if (stage == SyncStage::exchange) {
      m_exchangeRow->set(StageState::running, m_waiting > 0
                                                  ? QStringLiteral("sending %1").arg(formatCount(m_waiting))
                                                  : QStringLiteral("working"));
    } else {
      // Being offline outranks a report from an earlier run. A report alone is enough for done as
      // long as nothing waits.
      const StageState state = f.offline                                   ? StageState::problem
                               : f.inStep || (report && m_waiting == 0) ? StageState::done
                                                                          : StageState::waiting;
      QString status;
      // Waiting changes come before the totals of the last run: with a report of 5 sent and 1
      // change waiting, the row says "1 waiting". Otherwise the totals add saved things and
      // filing, so 3 and 4 sent read as "sent 7"; widening the first number makes the sum 64-bit.
      if (m_waiting > 0) status = QStringLiteral("%1 waiting").arg(formatCount(m_waiting));
      else if (report && (report->saved.reached || report->filing.reached))
        status = QStringLiteral("sent %1 · received %2")
                     .arg(formatCount(qint64(report->saved.sent) + report->filing.sent),
                          formatCount(qint64(report->saved.received) + report->filing.received));
      else if (f.everSynced) status = QStringLiteral("nothing waiting");
      else status = QStringLiteral("not yet");
      m_exchangeRow->set(state, status);
    }

    // The first test asks whether the answer is known, the second what it is; an unknown key
    // leaves the row waiting without a status.
    if (!m_holdsKey) m_namesRow->set(StageState::waiting, QString());
    else if (*m_holdsKey) m_namesRow->set(StageState::done, QStringLiteral("readable"));
    else m_namesRow->set(StageState::key, QStringLiteral("no key on this device"));
  }

  // Notes, only for a device that is signed in.
  const bool notes = f.signedIn;
  setShown(m_carryOnNote, notes && f.running && m_pipeline && m_pipeline->automatic());
  // Nothing waiting has its own sentence, as the counted one would speak of 0 changes.
  if (notes && f.offline) {
    m_offlineNote->setText(m_waiting == 0
                               ? QStringLiteral("Couldn't reach the server.")
                               : counted(m_waiting, QStringLiteral("Couldn't reach the server, so %1 change is waiting."),
                                         QStringLiteral("Couldn't reach the server, so %1 changes are waiting.")));
  }
  setShown(m_offlineNote, notes && f.offline);
  setShown(m_refusedNote, notes && !f.running && end == SyncEnd::signInAgain);
  const std::optional<QString> failure = m_pipeline ? m_pipeline->failureText() : std::nullopt;
  // A failed end without a text shows no note; next() still offers to try again.
  const bool showFailure = notes && !f.running && end == SyncEnd::failed && failure.has_value();
  if (showFailure)
    m_failureNote->setText(QStringLiteral("Syncing stopped: ") + IndexLibraryCard::shortenedFailure(*failure));
  setShown(m_failureNote, showFailure);
  const qint64 held = report ? report->heldAfterPull : 0;
  // Held back until the count is known and no file is left to fingerprint. Until then an entry
  // might belong to a file here that has no fingerprint yet, and the note would wrongly place it
  // on the other device.
  const bool showHeld = notes && held > 0 && m_turn.known && m_toFingerprint == 0;
  if (showHeld)
    m_heldNote->setText(counted(held,
                                QStringLiteral("%1 category and tag entry is for files only on your other device. They "
                                               "are placed if the file ever arrives here."),
                                QStringLiteral("%1 category and tag entries are for files only on your other device. "
                                               "They are placed if the file ever arrives here.")));
  setShown(m_heldNote, showHeld);
  const bool showUnfingerprintable = notes && m_unfingerprintable > 0;
  if (showUnfingerprintable)
    m_unfingerprintableNote->setText(counted(
        m_unfingerprintable,
        QStringLiteral("%1 file could not be fingerprinted — each could not be opened when it was tried (moved, "
                       "deleted, or its folder no longer shared)."),
        QStringLiteral("%1 files could not be fingerprinted — each could not be opened when it was tried (moved, "
                       "deleted, or its folder no longer shared).")));
  setShown(m_unfingerprintableNote, showUnfingerprintable);
  setShown(m_retry, showUnfingerprintable);
  // Trying again starts a sync, so the button rests while one is running.
  m_retry->setEnabled(!f.running);

  // next() works out its flags again from the same members, so the step agrees with the title and
  // notes set above.
  m_next->setStep(next());

  // Hidden during a run, when the time of the previous one would sit beside the progress of the
  // new one.
  const bool showLast = lastRun.has_value() && !f.running;
  if (showLast) m_lastSynced->setText(QStringLiteral("last synced ") + ago(lastRun->toMSecsSinceEpoch()));
  setShown(m_lastSynced, showLast);
}

}  // namespace cartolan
