#include "ui/setup/index_library_card.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <initializer_list>
#include <limits>

#include "data/cartolan_database.h"
#include "data/failed_reads.h"
#include "data/library_counts.h"
#include "data/number_format.h"
#include "data/read_beside.h"
#include "data/settings_repository.h"
#include "data/ui_trace.h"
#include "data/upgrade_requeue.h"
#include "data/vector_repository.h"
#include "data/write_beside.h"
#include "index/indexing_pipeline.h"
#include "model/hash_pass.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/guarded.h"
#include "ui/kit/next_box.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/relative_time.h"
#include "ui/kit/run_button.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/shown.h"
#include "ui/kit/theme.h"
#include "ui/setup/deep_read_panel.h"
#include "ui/setup/merged_changes.h"
#include "ui/setup/stage_row.h"
#include "ui/setup/status_lines.h"

namespace cartolan {

namespace {

constexpr qsizetype kFailureLength = 140;

void setRow(QWidget* row, StageState state, const QString& status) { static_cast<StageRow*>(row)->set(state, status); }

// A left-aligned text button.
QPushButton* textButton(const QString& label, QWidget* parent) {
  auto* button = new QPushButton(literalAmpersands(label), parent);
  makeTextButton(button);
  button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return button;
}

qint64 monotonicMs() {
  static QElapsedTimer timer = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  return timer.elapsed();
}

// "<n> file …" for exactly 1, else "<n> files …".
QString files(qint64 n, const QString& one, const QString& many) {
  return (n == 1 ? one : many).arg(formatCount(n));
}

// What the card's parts are worked out from, on every redraw.
struct Flags {
  bool running = false;
  bool quickDone = false;
  bool deepDone = false;
  bool meaningDone = false;
  bool allDone = false;
  bool needsModel = false;
  bool begun = false;
  bool signedIn = false;
  bool syncSettled = false;
  int percent = 0;
};

Flags flagsOf(const IndexLibraryStatus& s, const IndexingPipeline* pipeline, bool meaningModelReady,
              std::optional<bool> signedIn, SyncEnd syncEnd) {
  Flags f;
  f.running = pipeline && pipeline->stage().has_value();
  f.quickDone = s.libraryFiles >= 1 && s.quickWaiting == 0;
  f.deepDone = f.quickDone && s.deepLeft == 0;
  f.meaningDone = f.deepDone && s.vectorsWaiting == 0 && s.vectors >= 1;
  f.allDone = f.deepDone && f.meaningDone;
  f.needsModel = !meaningModelReady && !f.meaningDone;
  f.begun = f.quickDone || s.pagesRead >= 1 || s.vectors >= 1;
  f.signedIn = signedIn.value_or(false);
  f.syncSettled = !f.signedIn || syncEnd == SyncEnd::finished;
  f.percent = IndexLibraryCard::floorPercent(s.pagesRead, s.pagesTotal);
  return f;
}

}  // namespace

// --- Pure parts

IndexLibraryStatus IndexLibraryCard::readStatus(sqlite::Connection& connection, qint64 nowMs) {
  IndexLibraryStatus s;
  UiTrace::time("indexCard.read", [&] {
    s.toFingerprint = HashPass::pending(connection);
    s.requeued = requeuedAfterUpdate(SettingsRepository(connection));
    // The deep read's own counts over the whole library: its pages, and which
    // quick-read files it may still read or has given up on.
    const DeepReadCounts deep = DeepReadPanel::readCounts(connection, nullptr);
    s.pagesRead = deep.done;
    s.pagesTotal = deep.total;
    s.deepLeft = deep.runnable;
    s.deepUnreadable = deep.files - deep.runnable;
    s.deepStarted = deep.started;
    FailedReads failed(connection);
    s.retryable = failed.retryable();
    s.retryableQuick = s.retryable > 0 ? failed.retryableQuickReads() : 0;
    s.readInPart = failed.readInPart();
    // The reasons of the files the block counts, not of those waiting for their retry.
    if (s.retryable + s.readInPart >= 1) s.reasons = failed.notReadInFullReasons(kReasonsShown);
    s.needPassword = failed.permanent();
    LibraryCounts counts(connection);
    s.libraryFiles = counts.libraryCount();
    s.quickWaiting = counts.pendingCount();
    s.unreadable = counts.unreadableCount();
    s.quickRetryWaiting = s.quickWaiting > 0 ? counts.waitingForRetryCount(nowMs) : 0;
    VectorRepository vectors(connection);
    s.vectors = vectors.countFor();
    s.vectorsWaiting = vectors.pendingCount();
  });
  return s;
}

int IndexLibraryCard::floorPercent(qint64 done, qint64 total) {
  if (total <= 0) return 0;
  return int(done * 100 / total);
}

QString IndexLibraryCard::shortenedFailure(const QString& text) {
  QString line = text.section(QLatin1Char('\n'), 0, 0);
  if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  line = line.trimmed();
  if (line.size() <= kFailureLength) return line;
  qsizetype cut = kFailureLength;
  // Never half a surrogate pair.
  if (line.at(cut - 1).isHighSurrogate()) --cut;
  return line.left(cut) + QStringLiteral("…");
}

// --- The card

IndexLibraryCard::IndexLibraryCard(SyncPipeline& syncPipeline, SyncAll& syncAll, CartolanDatabase& database,
                                   IndexingPipeline& pipeline, bool meaningModelReady,
                                   std::function<void()> onGetModel, bool otherPassRunning, QObject* stepProgress,
                                   std::function<qint64()> clock, std::function<qint64()> now, QWidget* parent)
    : QWidget(parent),
      m_syncPipeline(syncPipeline),
      m_syncAll(syncAll),
      m_database(database),
      m_meaningModelReady(meaningModelReady),
      m_onGetModel(std::move(onGetModel)),
      m_otherPassRunning(otherPassRunning),
      m_clock(clock ? std::move(clock) : std::function<qint64()>(monotonicMs)),
      m_now(now ? std::move(now) : std::function<qint64()>(QDateTime::currentMSecsSinceEpoch)) {
  setObjectName(QStringLiteral("index-library-card"));
  const StatusFrame frame = makeStatusFrame(this, QStringLiteral("Indexing"));
  QVBoxLayout* column = frame.column;
  // The height the card keeps for a resting pointer (holdStill) stays empty
  // at the card's bottom: its lines keep their own heights and places, and
  // are not stretched over it.
  QWidget* body = column->parentWidget();
  m_body = body;
  if (auto* panel = qobject_cast<QBoxLayout*>(body->parentWidget()->layout())) panel->setAlignment(body, Qt::AlignTop);
  m_title = frame.title;
  m_title->setObjectName(QStringLiteral("card-title"));
  m_mark = frame.mark;
  m_pause = addTo(frame.header, new RunButton(true, false, [this] {
                    if (m_pipeline) m_pipeline->pause();
                  }));
  m_pause->setObjectName(QStringLiteral("card-pause"));

  m_intro = addTo(column, mutedLine(QStringLiteral(
      "Makes your files searchable and puts this device in step with your others. One tap; it carries on by itself "
      "if something other than you stops it.")));

  m_quickRow = addTo(column, new StageRow(QStringLiteral("Quick")));
  m_fingerprintRow = addTo(column, new StageRow(QStringLiteral("Fingerprints")));
  m_syncRow = addTo(column, new StageRow(QStringLiteral("Sync")));
  m_deepRow = addTo(column, new StageRow(QStringLiteral("Reading in full")));
  m_deepBar = addTo(column, new ThinProgressBar);
  m_deepBar->setObjectName(QStringLiteral("card-deep-bar"));
  // While a run is on, the bar keeps its room when hidden (keepRunRoom):
  // coming as the run reaches its deep stage, it would push down the rows
  // below it and everything after them.
  m_meaningRow = addTo(column, new StageRow(QStringLiteral("Meaning search")));

  m_updateNote = addTo(column, mutedLine());
  m_updateNote->setObjectName(QStringLiteral("note-update"));
  m_incompleteNote = addTo(column, mutedLine(QStringLiteral(
      "Indexing stopped before the end. It carries on by itself the next time you open Cartolan — or press Resume.")));
  m_incompleteNote->setObjectName(QStringLiteral("note-incomplete"));
  m_failureNote = addTo(column, warningLine());
  m_failureNote->setObjectName(QStringLiteral("note-failure"));
  m_modelNote = addTo(column, mutedLine());
  m_modelNote->setObjectName(QStringLiteral("note-model"));
  m_getModel = addTo(column, textButton(QStringLiteral("Get it · 295 MB"), this));
  m_getModel->setObjectName(QStringLiteral("note-get-model"));
  connect(m_getModel, &QPushButton::clicked, this, [this] {
    const std::function<void()> action = m_onGetModel;
    if (action) guarded(this, action);
  });

  m_next = addTo(column, new NextBox({}));
  m_next->installEventFilter(this);

  // The files that could not be read come after the next step: a run finds
  // them as it goes, and the block that tells of them comes below what the
  // user is looking at, in room the card keeps for it meanwhile
  // (keepRunRoom), not above it. While the run goes on, the block says how
  // many files and the first reason on one line; the rest of the reasons and
  // "Try them again" (of no use while a run reads) come when it ends.
  m_failedBlock = addTo(column, new QWidget);
  m_failedBlock->setObjectName(QStringLiteral("failed-block"));
  auto* failed = new QVBoxLayout(m_failedBlock);
  failed->setContentsMargins(0, 0, 0, 0);
  failed->setSpacing(2);
  m_failedLine = addTo(failed, plainLabel(QString()));
  m_failedLine->setWordWrap(true);
  setTextRole(m_failedLine, TextRole::labelLarge);
  for (int i = 0; i < kReasonsShown; ++i) {
    auto* reason = addTo(failed, new ClampedText(QString(), 2));
    reason->setObjectName(QStringLiteral("failed-reason"));
    reason->setFont(mono(QColor::fromRgba(palette::mutedText), 11).font());
    reason->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(palette::mutedText).name()));
    m_reasons << reason;
  }
  m_passwordLine = addTo(failed, warningLine());
  m_passwordLine->setObjectName(QStringLiteral("failed-password"));
  m_retry = addTo(failed, textButton(QStringLiteral("Try them again"), m_failedBlock));
  m_retry->setObjectName(QStringLiteral("failed-retry"));
  connect(m_retry, &QPushButton::clicked, this, [this] { retry(); });
  // The room kept for the block stays empty below its lines.
  failed->addStretch(1);

  m_lastSynced = addTo(column, statusLine(QColor::fromRgba(palette::mutedText)));
  m_lastSynced->setObjectName(QStringLiteral("last-synced"));

  // A redraw may hide or disable a button, which would drop a press under
  // way: it waits until the button is let go (the next step's box holds its
  // own step the same way).
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{m_pause, m_getModel, m_retry}) {
    connect(button, &QAbstractButton::released, this, [this] {
      if (m_redrawHeld) QMetaObject::invokeMethod(this, &IndexLibraryCard::redraw, Qt::QueuedConnection);
    });
  }
  // A press is a pointer resting on the card, whether or not it was seen
  // coming in.
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{m_pause, m_getModel, m_retry, m_next->button()})
    connect(button, &QAbstractButton::pressed, this, [this] { m_pointerOn = true; });

  connect(&m_syncPipeline, &SyncPipeline::changed, this, &IndexLibraryCard::onPipeline);
  listen(pipeline, stepProgress);
  read();
  readAccount();
  redraw();
}

void IndexLibraryCard::listen(IndexingPipeline& pipeline, QObject* stepProgress) {
  if (m_pipeline != &pipeline) {
    disconnect(m_pipelineListener);
    m_pipeline = &pipeline;
    m_pipelineListener = connect(&pipeline, &IndexingPipeline::changed, this, &IndexLibraryCard::onPipeline);
  }
  if (m_stepProgress != stepProgress) {
    disconnect(m_progressListener);
    m_stepProgress = stepProgress;
    m_progressListener = connectChanged(stepProgress, this, SLOT(onProgress()));
  }
}

void IndexLibraryCard::rebuild(IndexingPipeline& pipeline, bool meaningModelReady, std::function<void()> onGetModel,
                               bool otherPassRunning, QObject* stepProgress) {
  m_meaningModelReady = meaningModelReady;
  m_onGetModel = std::move(onGetModel);
  m_otherPassRunning = otherPassRunning;
  listen(pipeline, stepProgress);
  maybeRead();
  redraw();
}

void IndexLibraryCard::read() {
  m_lastRead = m_clock();
  // The counts grow with the library: they are read beside the window's
  // thread, and the card redraws once they come. A read asked for later wins
  // over one that ends later; meanwhile the card shows the counts it has.
  const int mine = ++m_readsAsked;
  ++m_readsUnderWay;
  m_readingBeside = true;
  startGuarded(this, [this, mine]() -> QCoro::Task<> {
    QPointer<IndexLibraryCard> self(this);
    std::optional<IndexLibraryStatus> status;
    std::exception_ptr failure;
    try {
      QCoro::Task<IndexLibraryStatus> reading = readBeside(
          m_database.connection(), [now = m_now()](sqlite::Connection& connection) { return readStatus(connection, now); });
      status = co_await std::move(reading);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    m_readingBeside = --m_readsUnderWay > 0;
    if (mine < m_readsShown) co_return;
    m_readsShown = mine;
    if (failure) {
      // A failed count keeps the counts shown before and says why.
      showFailure(this, failure);
      co_return;
    }
    m_status = std::move(*status);
    m_known = true;
    redraw();
  });
}

void IndexLibraryCard::maybeRead() {
  if (m_lastRead && m_clock() - *m_lastRead < kReadEveryMs) return;
  if (m_readingBeside) return;
  read();
}

void IndexLibraryCard::readAccount() {
  startGuarded(this, [this]() -> QCoro::Task<> {
    QPointer<IndexLibraryCard> self(this);
    QCoro::Task<bool> asking = m_syncPipeline.isSignedIn();
    const bool answer = co_await std::move(asking);
    if (!self || m_signedIn == answer) co_return;
    m_signedIn = answer;
    redraw();
  });
}

void IndexLibraryCard::onPipeline() {
  read();
  if (!m_syncPipeline.stage()) readAccount();
  redraw();
}

void IndexLibraryCard::onProgress() {
  // While files wait for their retry time and nothing runs, a notice may be
  // the one that says their time has come: it is never left unread. (During
  // a run, notices come with every file and the usual pace holds.)
  const bool idle = !(m_pipeline && m_pipeline->stage()) && !m_otherPassRunning;
  if (m_status.quickRetryWaiting > 0 && idle) {
    read();
    return;
  }
  maybeRead();
}

void IndexLibraryCard::readNow() { read(); }

void IndexLibraryCard::retry() {
  m_retrying = true;
  redraw();
  // Every failed file is queued again: written beside the window's thread.
  startGuarded(this, [this]() -> QCoro::Task<> {
    QPointer<IndexLibraryCard> self(this);
    std::exception_ptr failure;
    try {
      QCoro::Task<> queueing =
          writeBesideOrAtClose(m_database.connection(),
                               [](sqlite::Connection& connection) { FailedReads(connection).retry(); });
      co_await std::move(queueing);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) showFailure(this, failure);
    if (!self) co_return;
    read();
    m_retrying = false;
    redraw();
  });
}

void IndexLibraryCard::startPipeline() {
  startGuarded(this, [pipeline = m_pipeline]() -> QCoro::Task<> {
    if (pipeline) co_await pipeline->start();
  });
}

NextStep IndexLibraryCard::next() {
  const SyncEnd syncEnd = m_syncPipeline.end();
  const Flags f = flagsOf(m_status, m_pipeline, m_meaningModelReady, m_signedIn, syncEnd);
  const PipelineEnd end = m_pipeline ? m_pipeline->end() : PipelineEnd::none;
  QPointer<IndexLibraryCard> self(this);
  const std::function<void()> start = [self] {
    if (self) self->startPipeline();
  };
  const std::function<void()> startUnlessOther = m_otherPassRunning ? std::function<void()>() : start;

  if (f.running)
    return {QStringLiteral("Nothing — you can use Cartolan meanwhile. Search already works on what is read."), std::nullopt,
            {}};
  if (m_status.libraryFiles == 0) return {QStringLiteral("Add a folder above, then press Start."), std::nullopt, {}};
  if (end == PipelineEnd::pausedByYou && !f.allDone)
    return {QStringLiteral("Paused by you. Resume when you are ready."), QStringLiteral("Resume"), start};
  if (f.signedIn && syncEnd == SyncEnd::offline)
    return {QStringLiteral("Nothing — the sync carries on by itself the next time Cartolan is online. Or try now."),
            QStringLiteral("Try now"), start};
  if (f.signedIn && syncEnd == SyncEnd::signInAgain)
    return {QStringLiteral("Sign in again on the Account screen, then sync again."), std::nullopt, {}};
  if (f.needsModel && f.deepDone)
    return {QStringLiteral("Get the meaning model — a one-time download. Indexing then finishes by itself."),
            QStringLiteral("Get it · 295 MB"), [self] {
              if (self && self->m_onGetModel) self->m_onGetModel();
            }};
  if (!f.allDone) {
    // Only files waiting out their retry time are left, and nothing else for
    // a run to do: a Resume now would end at once. The index controller's
    // retry timer notifies when their time comes, and the card reads again.
    const bool onlyRetriesLeft = m_status.quickWaiting > 0 && m_status.quickRetryWaiting >= m_status.quickWaiting &&
                                 m_status.deepLeft == 0 && (m_status.vectorsWaiting == 0 || !m_meaningModelReady) &&
                                 f.syncSettled;
    if (onlyRetriesLeft)
      return {m_status.quickWaiting == 1 ? QStringLiteral("Waiting a minute before trying that file again.")
                                         : QStringLiteral("Waiting a minute before trying those files again."),
              std::nullopt, {}};
    // Resume only where a run stopped before its end: in this session, or in
    // an earlier one (a run still wanted or paused by the user, a file whose
    // reading in full stopped partway). After a run that went to its end,
    // what is left is new work, to start.
    const bool stopped =
        end == PipelineEnd::incomplete || end == PipelineEnd::failed ||
        (end == PipelineEnd::none &&
         (m_status.deepStarted > 0 || (m_pipeline && m_pipeline->wanted()) ||
          SettingsRepository(m_database.connection()).flag(IndexingPipeline::kPausedByYouKey, false)));
    if (f.begun && stopped)
      return {QStringLiteral("Press Resume to finish. It carries on by itself if something other than you stops it."),
              QStringLiteral("Resume"), startUnlessOther};
    if (f.begun)
      return {QStringLiteral("Press Start to read what is left. It carries on by itself if something other than you "
                             "stops it."),
              QStringLiteral("Start"), startUnlessOther};
    return {QStringLiteral(
                "Press Start. Quick takes minutes, reading in full takes hours — you can use Cartolan meanwhile."),
            QStringLiteral("Start"), startUnlessOther};
  }
  if (!f.syncSettled)
    return {QStringLiteral("Sync now to keep your categories, notes and saved answers the same on your phones and "
                           "computers. Your files never go to our server."),
            QStringLiteral("Sync now"), start};
  if (f.signedIn)
    return {QStringLiteral(
                "Everything is indexed and this device is in step. Sync again after making changes on another device."),
            QStringLiteral("Sync again"), startUnlessOther, true};
  return {QStringLiteral("Everything is indexed — searchable by words and by meaning."), std::nullopt, {}, true};
}

QList<QWidget*> IndexLibraryCard::partsShown() const {
  QList<QWidget*> shown;
  for (QWidget* part : {static_cast<QWidget*>(m_mark), static_cast<QWidget*>(m_pause), static_cast<QWidget*>(m_intro),
                        m_quickRow, m_fingerprintRow, m_syncRow, m_deepRow, static_cast<QWidget*>(m_deepBar),
                        m_meaningRow, static_cast<QWidget*>(m_updateNote), static_cast<QWidget*>(m_incompleteNote),
                        static_cast<QWidget*>(m_failureNote), static_cast<QWidget*>(m_modelNote),
                        static_cast<QWidget*>(m_getModel), m_failedBlock, static_cast<QWidget*>(m_passwordLine),
                        static_cast<QWidget*>(m_retry), static_cast<QWidget*>(m_next->button()),
                        static_cast<QWidget*>(m_lastSynced)})
    if (!part->isHidden()) shown << part;
  for (ClampedText* reason : m_reasons)
    if (!reason->isHidden()) shown << reason;
  return shown;
}

void IndexLibraryCard::holdStill(const QList<QWidget*>& shownBefore) {
  if (!m_pointerOn) return;
  for (QWidget* part : shownBefore) {
    if (!part->isHidden() || part->sizePolicy().retainSizeWhenHidden()) continue;
    QSizePolicy policy = part->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    part->setSizePolicy(policy);
    m_keptRoom << part;
  }
  // Texts that took fewer lines would still pull up what lies below.
  if (isVisible()) setMinimumHeight(std::max(minimumHeight(), height()));
}

void IndexLibraryCard::letGoOfRoom() {
  for (const QPointer<QWidget>& part : std::as_const(m_keptRoom)) {
    if (!part) continue;
    QSizePolicy policy = part->sizePolicy();
    policy.setRetainSizeWhenHidden(false);
    part->setSizePolicy(policy);
  }
  m_keptRoom.clear();
  setMinimumHeight(0);
  keepRunRoom(m_pipeline && m_pipeline->stage().has_value());
  placeBar();
}

int IndexLibraryCard::runFailedBlockHeight() const {
  // The count line may wrap at the card's width: it is measured as it reads
  // now and in its longest wording; before the card is first laid out, on
  // two lines.
  const int width = m_columnWidth;
  m_failedLine->ensurePolished();
  const QMargins margins = m_failedLine->contentsMargins();
  const QFontMetrics metrics(m_failedLine->font());
  int line = metrics.height() + (width > 0 ? 0 : metrics.lineSpacing());
  const int inner = width - margins.left() - margins.right() - 2 * m_failedLine->margin();
  if (inner > 0) {
    // Neither count passes the number of files in the library.
    qint64 most = 9;
    while (most < m_status.libraryFiles && most < std::numeric_limits<qint64>::max() / 10) most = most * 10 + 9;
    const QString longest =
        QStringLiteral("%1 files could not be read and %1 could not be read in full").arg(formatCount(most));
    line = std::max(line, metrics.boundingRect(QRect(0, 0, inner, 1 << 20), Qt::TextWordWrap, longest).height());
  }
  int height = line + margins.top() + margins.bottom() + 2 * m_failedLine->margin();
  if (!m_failedLine->text().isEmpty() && width > 0) height = std::max(height, m_failedLine->heightForWidth(width));
  // The first reason, on one line.
  ClampedText* reason = m_reasons.first();
  reason->ensurePolished();
  const QMargins reasonMargins = reason->contentsMargins();
  return height + m_failedBlock->layout()->spacing() + QFontMetrics(reason->font()).lineSpacing() +
         reasonMargins.top() + reasonMargins.bottom();
}

void IndexLibraryCard::keepRunRoom(bool keep, const QList<QWidget*>& shownBefore) {
  m_runRoom = keep;
  QSizePolicy policy = m_failedBlock->sizePolicy();
  const bool retain = keep || m_keptRoom.contains(QPointer<QWidget>(m_failedBlock));
  if (policy.retainSizeWhenHidden() != retain) {
    policy.setRetainSizeWhenHidden(retain);
    m_failedBlock->setSizePolicy(policy);
  }
  const int blockHeight = keep ? runFailedBlockHeight() : 0;
  if (m_failedBlock->minimumHeight() != blockHeight) m_failedBlock->setMinimumHeight(blockHeight);
  // The deep bar's room, above the next step, is taken where it moves
  // nothing under the pointer: as the run starts with the pointer off the
  // card, or once the pointer leaves it. Until then the bar waits (placeBar)
  // and the row's percent says as much.
  QSizePolicy barPolicy = m_deepBar->sizePolicy();
  const bool barRoom = (keep && (barPolicy.retainSizeWhenHidden() || !m_deepBar->isHidden() || !m_pointerOn)) ||
                       m_keptRoom.contains(QPointer<QWidget>(m_deepBar));
  if (barPolicy.retainSizeWhenHidden() != barRoom) {
    barPolicy.setRetainSizeWhenHidden(barRoom);
    m_deepBar->setSizePolicy(barPolicy);
  }
  // A note that says the same in fewer lines (the model's once every file
  // is read) keeps the height it had before the redraw.
  for (QLabel* note : {m_updateNote, m_modelNote}) {
    int height = 0;
    if (keep && !note->isHidden())
      height = shownBefore.contains(note) ? std::max(note->minimumHeight(), note->height()) : note->minimumHeight();
    if (note->minimumHeight() != height) note->setMinimumHeight(height);
  }
}

void IndexLibraryCard::placeBar(bool appearing) {
  const bool hasRoom =
      appearing || !m_deepBar->isHidden() || m_deepBar->sizePolicy().retainSizeWhenHidden() || !m_pointerOn;
  setShown(m_deepBar, m_barWanted && hasRoom);
}

bool IndexLibraryCard::eventFilter(QObject* watched, QEvent* event) {
  // The room kept for the failed reads' block is measured at the column's
  // width: known once the card is laid out, and again when it changes.
  if (watched == m_next && event->type() == QEvent::Resize && m_next->isVisible() &&
      m_next->width() != m_columnWidth) {
    m_columnWidth = m_next->width();
    if (m_runRoom) keepRunRoom(true);
  }
  return QWidget::eventFilter(watched, event);
}

void IndexLibraryCard::enterEvent(QEnterEvent* event) {
  m_pointerOn = true;
  QWidget::enterEvent(event);
}

void IndexLibraryCard::leaveEvent(QEvent* event) {
  m_pointerOn = false;
  letGoOfRoom();
  QWidget::leaveEvent(event);
}

void IndexLibraryCard::handFocusOn(QAbstractButton* had, bool hadStays) {
  const auto takes = [](QAbstractButton* button) { return !button->isHidden() && button->isEnabled(); };
  if (hadStays && takes(had)) {
    had->setFocus(Qt::OtherFocusReason);
    return;
  }
  // The focus goes on only to a control that stands in for the user's own
  // and starts nothing the user did not ask for: Pause after the Start or
  // Resume the user pressed, and the Resume of a pause the user asked for.
  // A run that ended by itself leaves it on the card, where Space does
  // nothing (the next step may be a download).
  QAbstractButton* to = nullptr;
  if (had == m_next->button()) to = m_pause;
  else if (had == m_pause && m_pipeline && m_pipeline->end() == PipelineEnd::pausedByYou &&
           m_next->button()->text() == QStringLiteral("Resume"))
    to = m_next->button();
  if (to && takes(to)) to->setFocus(Qt::OtherFocusReason);
}

void IndexLibraryCard::redraw() {
  m_redrawHeld = m_pause->isDown() || m_getModel->isDown() || m_retry->isDown();
  if (m_redrawHeld) return;
  ++m_redraws;
  // Before the first counts come, the card says nothing of them; as they
  // come, the whole card appears at once, with no room held for what it
  // did not show.
  const bool appearing = m_known && m_body->isHidden();
  setShown(m_body, m_known);
  const QList<QWidget*> shownBefore = appearing ? QList<QWidget*>() : partsShown();
  const IndexLibraryStatus& s = m_status;
  const std::optional<IndexingStage> stage = m_pipeline ? m_pipeline->stage() : std::nullopt;
  const PipelineEnd end = m_pipeline ? m_pipeline->end() : PipelineEnd::none;
  const Flags f = flagsOf(s, m_pipeline, m_meaningModelReady, m_signedIn, m_syncPipeline.end());

  // Header.
  m_title->setText(f.running ? QStringLiteral("Indexing and syncing") : QStringLiteral("Auto-index and sync"));
  setShown(m_mark, f.running);
  // A pause asked for on an earlier visit of the screen still reads "Pausing…".
  m_pause->setRunState(f.running, f.begun, m_pipeline && m_pipeline->pauseRequested());
  // A focused button that this redraw hides or disables would hand the focus
  // to whatever control comes next (the model download, say, where Space
  // would start it), and the page would scroll to show that one. Just before
  // it goes, the card takes the focus, and hands it on at the end.
  // The window's focus widget, whether or not the window is active now: a
  // button hidden while the user is in another window would hand the focus
  // on as the window comes back.
  const auto holdsFocus = [](QWidget* widget) { return widget->window()->focusWidget() == widget; };
  QAbstractButton* focused = nullptr;
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{m_pause, m_getModel, m_retry, m_next->button()})
    if (holdsFocus(button)) focused = button;
  // (A button held down keeps its focus: losing it would drop the press.)
  if (focused && focused->isDown()) focused = nullptr;
  const auto goesIfFocused = [&](QAbstractButton* button, bool going) {
    if (going && focused == button && holdsFocus(button)) setFocus(Qt::OtherFocusReason);
  };
  goesIfFocused(m_pause, !f.running);
  setShown(m_pause, f.running);
  setShown(m_intro, !f.running && !f.begun);

  // Stage rows.
  const QString quickStatus =
      f.quickDone ? QStringLiteral("done") : QStringLiteral("%1 waiting").arg(formatCount(s.quickWaiting));
  setRow(m_quickRow,
         stage == IndexingStage::quick ? StageState::running : f.quickDone ? StageState::done : StageState::waiting,
         quickStatus);

  setShown(m_fingerprintRow, f.signedIn);
  if (f.signedIn) {
    const bool fingerprinting = stage == IndexingStage::sync && m_syncPipeline.stage() == SyncStage::fingerprints;
    setRow(m_fingerprintRow,
           fingerprinting ? StageState::running : s.toFingerprint > 0 ? StageState::waiting : StageState::done,
           s.toFingerprint > 0 ? QStringLiteral("%1 to do").arg(formatCount(s.toFingerprint)) : QStringLiteral("done"));
  }

  // The Sync row, first match.
  if (!f.signedIn) {
    setRow(m_syncRow, StageState::waiting, {});
  } else if (m_syncPipeline.stage() == SyncStage::exchange) {
    setRow(m_syncRow, StageState::running, QStringLiteral("sending and receiving"));
  } else {
    switch (m_syncPipeline.end()) {
      case SyncEnd::finished: {
        const std::optional<SyncReport>& report = m_syncPipeline.lastReport();
        setRow(m_syncRow, StageState::done,
               report ? QStringLiteral("sent %1 · received %2")
                            .arg(formatCount(qint64(report->saved.sent) + report->filing.sent),
                                 formatCount(qint64(report->saved.received) + report->filing.received))
                      : QStringLiteral("done"));
        break;
      }
      case SyncEnd::offline: setRow(m_syncRow, StageState::problem, QStringLiteral("offline — tries again")); break;
      case SyncEnd::signInAgain: setRow(m_syncRow, StageState::problem, QStringLiteral("sign in again")); break;
      case SyncEnd::failed: setRow(m_syncRow, StageState::problem, QStringLiteral("stopped")); break;
      case SyncEnd::pausedByYou: setRow(m_syncRow, StageState::waiting, QStringLiteral("paused")); break;
      case SyncEnd::none:
      case SyncEnd::signedOut:
        setRow(m_syncRow, StageState::waiting, f.quickDone ? QStringLiteral("not yet") : QStringLiteral("after Quick"));
        break;
    }
  }

  QString deepStatus;
  const bool deepBegun = s.pagesRead > 0 || s.deepStarted > 0;
  if (f.deepDone)
    deepStatus = s.deepUnreadable == 0
                     ? QStringLiteral("done")
                     : QStringLiteral("done, except %1 not readable").arg(formatCount(s.deepUnreadable));
  // A reading in full that has begun keeps its share read, also while
  // files added since wait for their quick read first.
  else if (f.quickDone || stage == IndexingStage::deep || deepBegun)
    deepStatus = QStringLiteral("%1 %").arg(formatCount(f.percent));
  else
    deepStatus = QStringLiteral("after Quick");
  setRow(m_deepRow,
         stage == IndexingStage::deep ? StageState::running : f.deepDone ? StageState::done : StageState::waiting,
         deepStatus);
  m_barWanted = stage == IndexingStage::deep || ((f.quickDone || deepBegun) && !f.deepDone && f.percent > 0);
  if (m_barWanted) m_deepBar->setFraction(f.percent / 100.0);

  StageState meaningState = StageState::waiting;
  QString meaningStatus;
  if (stage == IndexingStage::meaning) meaningState = StageState::running;
  else if (f.meaningDone) meaningState = StageState::done;
  else if (f.needsModel) meaningState = StageState::needsModel;
  if (f.meaningDone) meaningStatus = QStringLiteral("done");
  else if (f.needsModel) meaningStatus = QStringLiteral("needs a model");
  else if (s.vectors == 0) meaningStatus = QStringLiteral("waiting");
  else
    meaningStatus = QStringLiteral("%1 of %2").arg(formatCount(s.vectors), formatCount(s.vectors + s.vectorsWaiting));
  setRow(m_meaningRow, meaningState, meaningStatus);

  // Notes. (The phone build's note on indexing stopped in the background
  // has no place on the desktop.)
  const bool showUpdate = s.requeued > 0 && !f.allDone;
  if (showUpdate)
    m_updateNote->setText(
        files(s.requeued, QStringLiteral("After the update, %1 file Cartolan could not read before is being read again."),
              QStringLiteral("After the update, %1 files Cartolan could not read before are being read again.")));
  setShown(m_updateNote, showUpdate);
  setShown(m_incompleteNote, !f.running && end == PipelineEnd::incomplete);
  const std::optional<QString> failure = m_pipeline ? m_pipeline->failureText() : std::nullopt;
  const bool showFailure = !f.running && end == PipelineEnd::failed && failure.has_value();
  if (showFailure)
    m_failureNote->setText(QStringLiteral("Indexing stopped: %1 It tries again the next time you open Cartolan.")
                               .arg(shortenedFailure(*failure)));
  setShown(m_failureNote, showFailure);
  if (f.needsModel)
    m_modelNote->setText(
        f.deepDone ? QStringLiteral("Meaning search needs a one-time download. Indexing continues when it is done.")
                 : QStringLiteral("Meaning search needs a one-time download. You can get it now — it is used once the "
                                  "files are read."));
  setShown(m_modelNote, f.needsModel);
  goesIfFocused(m_getModel, !f.needsModel);
  setShown(m_getModel, f.needsModel);

  // Files read in part could not be read in full either, as the deep read's
  // end message counts them; reading them again would not help. A file whose
  // quick read failed was not read at all: those are the files the Ask tab
  // counts as "Could not be read", those that need a password among them.
  const qint64 notRead = s.unreadable;
  const qint64 inPart = s.retryable - s.retryableQuick + s.readInPart;
  goesIfFocused(m_retry, notRead + inPart == 0 || s.retryable == 0 || f.running || m_retrying);
  setShown(m_failedBlock, notRead + inPart > 0);
  if (notRead + inPart == 0) {
    // Hidden in the hidden block too: the room kept for the block is its
    // own, not the height of lines it does not show.
    for (ClampedText* reason : m_reasons) setShown(reason, false);
    setShown(m_passwordLine, false);
    setShown(m_retry, false);
  } else {
    if (notRead == 0)
      m_failedLine->setText(files(inPart, QStringLiteral("%1 file could not be read in full"),
                                  QStringLiteral("%1 files could not be read in full")));
    else if (inPart == 0)
      m_failedLine->setText(
          files(notRead, QStringLiteral("%1 file could not be read"), QStringLiteral("%1 files could not be read")));
    else
      m_failedLine->setText(files(notRead, QStringLiteral("%1 file could not be read"),
                                  QStringLiteral("%1 files could not be read")) +
                            QStringLiteral(" and %1 could not be read in full").arg(formatCount(inPart)));
    // Every reason on a line of its own, with its count when there is more
    // than one line: one reason never stands for files that failed otherwise.
    // While a run goes on, only the first reason, on one line (the count
    // says it is not the only one).
    const bool counted = s.reasons.size() + (s.needPassword > 0 ? 1 : 0) > 1;
    m_reasons.first()->setMaxLines(f.running ? 1 : 2);
    for (int i = 0; i < m_reasons.size(); ++i) {
      const bool showReason = i < s.reasons.size() && (i == 0 || !f.running);
      if (showReason) {
        const QString reason = shortenedFailure(s.reasons[i].first);
        m_reasons[i]->setText(counted ? QStringLiteral("%1 x %2").arg(formatCount(s.reasons[i].second), reason)
                                      : reason);
      }
      setShown(m_reasons[i], showReason);
    }
    if (s.needPassword > 0) {
      const bool all = s.needPassword >= notRead + inPart;
      m_passwordLine->setText(
          (all ? (s.needPassword == 1 ? QStringLiteral("It needs a password") : QStringLiteral("They need a password"))
               : s.needPassword == 1
                   ? QStringLiteral("1 of them needs a password")
                   : QStringLiteral("%1 of them need a password").arg(formatCount(s.needPassword))) +
          QStringLiteral(", so trying again cannot help."));
    }
    setShown(m_passwordLine, s.needPassword > 0 && !f.running);
    const QString retryLabel = s.retryable == 1 ? QStringLiteral("Try it again") : QStringLiteral("Try them again");
    if (m_retry->text() != retryLabel) m_retry->setText(retryLabel);
    setShown(m_retry, s.retryable > 0 && !f.running);
    m_retry->setEnabled(!f.running && !m_retrying);
  }

  NextStep step = next();
  // The next step's button under another label is another control: the
  // focus does not stay on it (Resume must not become the model download).
  const bool nextReplaced = !step.buttonLabel || !step.action ||
                            literalAmpersands(*step.buttonLabel) != m_next->button()->text();
  goesIfFocused(m_next->button(), nextReplaced);
  m_next->setStep(std::move(step));
  if (focused && !holdsFocus(focused) && holdsFocus(this)) handFocusOn(focused, focused != m_next->button() || !nextReplaced);

  const std::optional<QDateTime> lastRun = f.running ? std::nullopt : m_syncAll.lastRun();
  if (lastRun) m_lastSynced->setText(QStringLiteral("last synced ") + ago(lastRun->toMSecsSinceEpoch()));
  setShown(m_lastSynced, lastRun.has_value());
  keepRunRoom(f.running || (m_runRoom && m_pointerOn), shownBefore);
  placeBar(appearing);
  holdStill(shownBefore);
}

}  // namespace cartolan
