#include "index/index_controller.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <cmath>
#include <exception>

#include "data/cartolan_database.h"
#include "data/file_repository.h"
#include "data/file_types.h"
#include "data/job_queue.h"
#include "data/number_format.h"
#include "data/read_beside.h"
#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "data/write_beside.h"
#include "index/document_source.h"
#include "index/failure_judge.h"
#include "index/indexing_service_host.h"
#include "index/library_scanner.h"
#include "index/pass_a_indexer.h"
#include "index/pass_a_runner.h"
#include "index/tesseract_ocr_service.h"

namespace cartolan {

namespace {

// The setting that keeps the last survey: its folder grant and its files per
// extension, as JSON.
const QString& kLastSurveyKey() {
  static const QString key = QStringLiteral("last_survey");
  return key;
}

}  // namespace

int IndexProgress::percent() const {
  if (total == 0) return 0;
  // A file that failed for good is dealt with as much as one read: a run
  // that ends with nothing left says 100, not what the failures leave out
  // of it.
  const qint64 settled = std::min(total, done + failed);
  return static_cast<int>(std::lround(static_cast<double>(settled) / static_cast<double>(total) * 100.0));
}

std::optional<std::chrono::milliseconds> IndexProgress::eta(qint64 nowMs) const {
  if (phase != IndexPhase::indexing || !startedAt) return std::nullopt;
  // The pace is that of this run: the files read before it took no time of it.
  const qint64 readNow = done - doneAtStart;
  const qint64 left = total - done - failed;
  if (readNow < 5 || left <= 0) return std::nullopt;
  const double elapsed = static_cast<double>(nowMs - *startedAt);
  return std::chrono::milliseconds(std::llround(elapsed / static_cast<double>(readNow) * static_cast<double>(left)));
}

IndexController::IndexController(sqlite::Connection& connection, std::shared_ptr<DocumentSource> documents,
                                 std::shared_ptr<OcrService> ocr, std::shared_ptr<LibraryScanner> scanner,
                                 std::shared_ptr<const ServiceHost> host, QObject* parent)
    : QObject(parent),
      m_connection(connection),
      m_documents(documents ? std::move(documents) : std::shared_ptr<DocumentSource>(documentsForPlatform())),
      m_ocr(ocr ? std::move(ocr) : std::make_shared<TesseractOcrService>(ocrForPlatform())),
      m_runOcr(std::make_unique<StoppableOcr>(*m_ocr)),
      m_scanner(scanner ? std::move(scanner) : std::make_shared<DesktopScanner>()),
      m_host(host ? std::move(host) : std::make_shared<RealServiceHost>()),
      m_clock(JobQueue::systemNow),
      m_retryTimer(new QTimer(this)) {
  m_retryTimer->setSingleShot(true);
  // When a file's retry time comes, what waits is counted again and the run
  // owed starts.
  connect(m_retryTimer, &QTimer::timeout, this, [this] { readWaiting(true, true); });
  // Files left waiting for their retry by an earlier session.
  readWaiting(false, false);
}

void IndexController::startOwedRetry(const Waiting& waiting) {
  if (!m_retryOwed || m_progress.phase == IndexPhase::indexing || m_progress.phase == IndexPhase::scanning) return;
  if (waiting.owedClaimable == 0 || waiting.owedRetrying == 0) return;
  // Detached: the run reports through changed() like any other; a failure of
  // its own leaves the files queued for the next run.
  [](QPointer<IndexController> self, Scope within) -> QCoro::Task<> {
    try {
      if (self) co_await self->startIndexing(std::move(within));
    } catch (...) {
    }
  }(QPointer<IndexController>(this), m_retryScope);
}

void IndexController::stop() {
  m_stop = true;
  // Paused by the user: a file waiting for its retry waits for them too.
  m_retryOwed = false;
  m_runOcr->stop();
}

void IndexController::setClock(std::function<qint64()> clock) {
  m_clock = clock ? std::move(clock) : std::function<qint64()>(JobQueue::systemNow);
}

void IndexController::scheduleRetry(std::optional<qint64> at) {
  m_retryTimer->stop();
  if (m_progress.phase == IndexPhase::indexing) return;  // the run reads the queue itself
  if (!at) return;
  // A QTimer counts in int milliseconds; a time further off is reached in steps.
  const qint64 wait = std::clamp<qint64>(*at - m_clock(), 0, qint64(24) * 3600 * 1000);
  m_retryTimer->start(static_cast<int>(wait));
}

void IndexController::refreshWaiting() { readWaiting(true, false); }

void IndexController::readWaiting(bool progress, bool owed) {
  // The counts go over the jobs of the whole library: they are read beside
  // the window's thread, and a reading asked for later wins over one that
  // ends later.
  const int mine = ++m_waitingAsked;
  const qint64 now = m_clock();
  if (progress && m_progress.phase != IndexPhase::indexing && m_progress.phase != IndexPhase::scanning) tidyBeside();
  auto read = [within = fixedScope(m_progress.within, QStringLiteral("fi")),
               owedWithin = fixedScope(m_retryScope, QStringLiteral("fi")), now, owed](sqlite::Connection& connection) {
    const auto clock = [now] { return now; };
    Waiting waiting;
    JobQueue queue(connection, within, clock);
    waiting.retrying = queue.retrying();
    waiting.claimable = queue.claimableNow();
    if (owed) {
      JobQueue owedQueue(connection, owedWithin, clock);
      waiting.owedRetrying = owedQueue.retrying();
      waiting.owedClaimable = owedQueue.claimableNow();
    }
    waiting.nextRetryAt = JobQueue(connection, nullptr, clock).nextRetryAt();
    return waiting;
  };
  // Detached: it never throws, and the controller may go meanwhile (the
  // connection is only used before the reading first waits).
  [](QPointer<IndexController> self, sqlite::Connection& connection, decltype(read) read, int mine, bool progress,
     bool owed) -> QCoro::Task<> {
    std::optional<Waiting> waiting;
    try {
      QCoro::Task<Waiting> reading = readBeside(connection, std::move(read));
      waiting = co_await std::move(reading);
    } catch (...) {
      // A library that cannot be read now is read again with the next run.
    }
    if (!self || !waiting || mine < self->m_waitingShown) co_return;
    self->m_waitingShown = mine;
    self->applyWaiting(*waiting, progress, owed);
  }(QPointer<IndexController>(this), m_connection, std::move(read), mine, progress, owed);
}

void IndexController::applyWaiting(const Waiting& waiting, bool progress, bool owed) {
  if (progress && m_progress.phase != IndexPhase::indexing && m_progress.phase != IndexPhase::scanning) {
    IndexProgress next = m_progress;
    next.retrying = waiting.retrying;
    next.claimable = waiting.claimable;
    if (next.retrying != m_progress.retrying || next.claimable != m_progress.claimable) {
      setProgress(next);
    } else {
      // Nothing of the progress moved, but the files did: screens that count
      // them themselves read again.
      Q_EMIT changed();
    }
  }
  scheduleRetry(waiting.nextRetryAt);
  if (owed) startOwedRetry(waiting);
}

void IndexController::tidyBeside() {
  if (m_tidying) return;
  m_tidying = true;
  // Detached: it never throws, and the controller may go meanwhile (the
  // connection is only used before the work first waits).
  [](QPointer<IndexController> self, sqlite::Connection& connection) -> QCoro::Task<> {
    QCoro::Task<bool> tidying = CartolanDatabase::tidyOffThread(connection);
    co_await std::move(tidying);
    if (self) self->m_tidying = false;
  }(QPointer<IndexController>(this), m_connection);
}

IndexController::~IndexController() {
  // Closing the library in the middle of a file is no fault of the file: its
  // attempt is given back. Only a process that dies keeps the attempt counted.
  if (!m_runner) return;
  for (const qint64 fileId : m_runner->reading()) {
    try {
      JobQueue(m_connection, nullptr, m_clock).releaseRunning(fileId, "A");
    } catch (...) {
      // Left running: the next run recovers it with the attempt counted.
    }
  }
}

void IndexController::setProgress(const IndexProgress& progress) {
  m_progress = progress;
  Q_EMIT changed();
}

namespace {

// One host notice in flight: whichever comes first, the end of the send or
// the time limit, resumes the waiting run, and the other then does nothing.
// Everything happens on the user-interface thread, so there is no race.
struct NoticeWait {
  std::coroutine_handle<> waiter;
  bool sent = false;
  bool resumed = false;
  QTimer limit;

  void resumeOnce() {
    if (resumed || !waiter) return;
    resumed = true;
    limit.stop();
    waiter.resume();
  }
};

struct AwaitNotice {
  std::shared_ptr<NoticeWait> wait;
  std::chrono::milliseconds limit;
  bool await_ready() const noexcept { return wait->sent; }
  void await_suspend(std::coroutine_handle<> waiter) {
    wait->waiter = waiter;
    wait->limit.setSingleShot(true);
    NoticeWait* raw = wait.get();  // the timer lives inside it
    QObject::connect(&wait->limit, &QTimer::timeout, [raw] { raw->resumeOnce(); });
    wait->limit.start(limit);
  }
  void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<> IndexController::tellService(std::function<QCoro::Task<>()> call, std::chrono::milliseconds limit) {
  // The notice goes out on a coroutine of its own, so that a host that never
  // answers holds the run up for `limit` only; the notice then finishes, or
  // not, by itself (QCoro keeps a coroutine whose task is dropped until it ends).
  auto wait = std::make_shared<NoticeWait>();
  auto send = [](std::function<QCoro::Task<>()> call, std::shared_ptr<NoticeWait> wait) -> QCoro::Task<> {
    try {
      QCoro::Task<> sending = call();
      co_await std::move(sending);
    } catch (...) {
      // Whatever goes wrong with the host is no reason to stop reading.
    }
    wait->sent = true;
    wait->resumeOnce();
  };
  QCoro::Task<> sending = send(std::move(call), wait);
  AwaitNotice answered{wait, limit};  // named: GCC 12 destroys co_await temporaries twice
  co_await answered;
}

QCoro::Task<LibrarySurvey> IndexController::surveyGrant(qint64 grantId, QString folderPath) {
  QPointer<IndexController> self(this);
  m_stop = false;
  IndexProgress scanning;
  scanning.phase = IndexPhase::scanning;
  setProgress(scanning);

  LibrarySurvey survey;
  QList<ScanEntry> entries;
  QCoro::Task<> walking = m_scanner->walk(
      folderPath,
      [self](int filesSeen, int foldersSeen) {
        if (!self) return;
        IndexProgress next = self->m_progress;
        next.filesSeen = filesSeen;
        next.foldersSeen = foldersSeen;
        self->setProgress(next);
      },
      [self] { return !self || self->m_stop; },
      [&survey, &entries](const ScanEntry& entry) {
        const QString ext = extensionOf(entry.name);
        ++survey.byExtension[ext.isEmpty() ? QStringLiteral("(none)") : ext];
        entries.append(entry);
        return true;
      });
  co_await std::move(walking);
  if (!self) co_return survey;

  // What the walk saw is written beside the window: a folder of many files
  // takes as many lookups and writes, and the files' search rows of those
  // that changed go too.
  std::exception_ptr failure;
  try {
    QCoro::Task<> applying =
        writeBeside(m_connection, [grantId, entries = std::move(entries)](sqlite::Connection& connection) {
          FileRepository files(connection);
          files.applyScan(grantId, entries);
          files.resolveDuplicates();
          JobQueue(connection).enqueuePendingForGrant(grantId);
        });
    co_await std::move(applying);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return survey;
  if (failure) {
    IndexProgress next = m_progress;
    next.phase = IndexPhase::idle;
    setProgress(next);
    std::rethrow_exception(failure);
  }

  m_lastSurvey = survey;
  try {
    QJsonObject counts;
    for (auto it = survey.byExtension.cbegin(); it != survey.byExtension.cend(); ++it)
      counts.insert(it.key(), double(it.value()));
    const QJsonObject kept{{QStringLiteral("grant"), double(grantId)}, {QStringLiteral("files"), counts}};
    SettingsRepository(m_connection)
        .setText(kLastSurveyKey(), QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact)));
  } catch (...) {
    // Kept for this session only: the next start says nothing of skipped files.
  }
  IndexProgress next = m_progress;
  next.phase = IndexPhase::idle;
  setProgress(next);
  co_return survey;
}

QCoro::Task<> IndexController::startIndexing(Scope within) {
  QPointer<IndexController> self(this);
  m_stop = false;
  m_retryOwed = false;
  m_runOcr->reset();
  // A queue over the scope's files: the claims and the counts below stay within it.
  m_retryTimer->stop();
  // What waits is counted again at the run's end: a reading of it asked for
  // before is not applied.
  m_waitingShown = ++m_waitingAsked;
  JobQueue queue(m_connection, within, m_clock);
  // Running from here on for whoever asks, though the counts come only with
  // the first notice.
  m_progress.phase = IndexPhase::indexing;
  // The queue is settled, filled and counted beside the window: each step
  // goes over every file or job of the library.
  QMap<QString, qint64> atStart;
  try {
    QCoro::Task<QMap<QString, qint64>> starting = writeBeside(
        m_connection, [scope = fixedScope(within, QStringLiteral("fi")), now = m_clock()](sqlite::Connection& connection) {
          JobQueue beside(connection, scope, [now] { return now; });
          beside.recoverStale();
          beside.enqueueAllPending();
          return beside.counts();
        });
    atStart = co_await std::move(starting);
  } catch (...) {
    if (self) {
      IndexProgress next = m_progress;
      next.phase = IndexPhase::idle;
      setProgress(next);
    }
    throw;
  }
  if (!self) co_return;
  IndexProgress fresh;
  fresh.phase = IndexPhase::indexing;
  // Every file of the library has its quick-read job by now: the files that
  // failed for good are counted too, so that "N of M files in your library"
  // counts the library the other screens count.
  fresh.total = atStart.value(QStringLiteral("queued")) + atStart.value(QStringLiteral("done")) +
                atStart.value(QStringLiteral("failed"));
  fresh.done = fresh.doneAtStart = atStart.value(QStringLiteral("done"));
  fresh.failed = atStart.value(QStringLiteral("failed"));
  fresh.startedAt = QDateTime::currentMSecsSinceEpoch();
  fresh.within = within;
  setProgress(fresh);

  std::exception_ptr failure;
  try {
    QCoro::Task<> starting =
        tellService([host = m_host] { return host->start(QStringLiteral("Quick indexing your library…")); },
                    m_serviceLimit);
    co_await std::move(starting);

    PassAIndexer indexer(m_connection, m_documents, *m_runOcr);
    m_ocrFailure.reset();
    PassARunner runner(m_connection, queue, indexer, m_clock, m_documents->filesInFlight(),
                       m_documents->kindsReadApart());
    m_runner = &runner;
    QCoro::Task<int> running = runner.run(
        [self, this](qint64 fileId) {
          if (!self) return;
          const std::optional<sqlite::Value> name =
              m_connection.queryValue("SELECT display_name FROM file WHERE id = ?", fileId);
          const QString* text = name ? std::get_if<QString>(&*name) : nullptr;
          IndexProgress next = m_progress;
          next.currentFile = text ? *text : QString();
          setProgress(next);
        },
        [self, this, &runner, total = fresh.total, within = fixedScope(within, QStringLiteral("fi")),
         asked = std::make_shared<qint64>(0), shown = std::make_shared<qint64>(0)]() -> QCoro::Task<> {
          if (!self) co_return;
          // The tally counts the jobs of the whole library: it is read beside
          // the window's thread, and a tally asked for before one already
          // shown is not shown.
          const qint64 mine = ++*asked;
          QCoro::Task<JobQueue::Tally> tallying = readBeside(
              m_connection, [within](sqlite::Connection& connection) { return JobQueue(connection, within).tally(); });
          const JobQueue::Tally tally = co_await std::move(tallying);
          if (!self || mine < *shown) co_return;
          *shown = mine;
          IndexProgress next = m_progress;
          // A file found gone from its folder was no work to do after all.
          next.total = std::max<qint64>(0, total - runner.missingFound());
          next.done = tally.done;
          next.failed = tally.failed;
          next.retrying = tally.retrying;
          setProgress(next);
          const QString text = formatCount(next.done) + QStringLiteral(" of ") + formatCount(next.total) +
                               QStringLiteral(" files");
          const std::optional<int> percent = next.total == 0 ? std::nullopt : std::optional<int>(next.percent());
          QCoro::Task<> telling =
              tellService([host = m_host, text, percent] { return host->update(text, percent); }, m_serviceLimit);
          co_await std::move(telling);
        },
        [self] { return !self || self->m_stop; });
    co_await std::move(running);
  } catch (const OcrBrokenError& e) {
    if (self) m_ocrFailure = e.message();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  m_runner = nullptr;

  QCoro::Task<> finishing = finishRun();
  co_await std::move(finishing);
  // What is left counts the jobs of the whole library: it is read beside
  // the window's thread.
  struct Left {
    qint64 queued = 0;
    qint64 retrying = 0;
    qint64 claimable = 0;
    std::optional<qint64> nextRetryAt;  // of the whole library
  };
  Left left;
  const qint64 leftAt = m_clock();
  if (self) {
    try {
      QCoro::Task<Left> reading = readBeside(
          m_connection, [within = fixedScope(within, QStringLiteral("fi")), now = leftAt](sqlite::Connection& connection) {
            const auto clock = [now] { return now; };
            JobQueue queue(connection, within, clock);
            return Left{queue.counts().value(QStringLiteral("queued")), queue.retrying(), queue.claimableNow(),
                        JobQueue(connection, nullptr, clock).nextRetryAt()};
          });
      left = co_await std::move(reading);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (self) {
    IndexProgress next = m_progress;
    next.phase = m_stop || left.queued > 0 ? IndexPhase::paused : IndexPhase::done;
    next.retrying = left.retrying;
    next.claimable = left.claimable;
    next.currentFile = QString();
    // Files that failed and wait out their delay are read again when it ends,
    // unless the user paused the run or text recognition is broken.
    m_retryOwed = !m_stop && !m_ocrFailure && next.retrying > 0;
    m_retryScope = within;
    setProgress(next);
    scheduleRetry(left.nextRetryAt);
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> IndexController::finishRun() {
  QPointer<IndexController> self(this);
  QCoro::Task<> stopping = tellService([host = m_host] { return host->stop(); }, m_serviceLimit);
  co_await std::move(stopping);
  if (!self) co_return;
  // Before the checkpoint, which then copies what it wrote.
  QCoro::Task<bool> tidying = CartolanDatabase::tidyOffThread(m_connection);
  co_await std::move(tidying);
  if (!self) co_return;
  QCoro::Task<bool> checkpoint = CartolanDatabase::checkpointWalOffThread(m_connection);
  co_await std::move(checkpoint);
  if (!self) co_return;
  QCoro::Task<bool> statistics = CartolanDatabase::refreshPlannerStatsOffThread(m_connection);
  co_await std::move(statistics);
  if (!self) co_return;
  SettingsRepository(m_connection)
      .setTimestamp(QStringLiteral("indexing_last_finished_at"), std::chrono::system_clock::now());
}

QCoro::Task<bool> IndexController::indexOneNow(qint64 fileId) {
  if (m_progress.phase == IndexPhase::indexing) co_return false;
  QPointer<IndexController> self(this);
  bool read = false;
  try {
    PassAIndexer indexer(m_connection, m_documents, *m_ocr);
    QCoro::Task<int> reading = indexer.indexFile(fileId);
    co_await std::move(reading);
    read = true;
  } catch (...) {
    // Left to the quick read, which keeps the error with the job.
  }
  if (!self) co_return read;
  if (!read) {
    try {
      JobQueue(m_connection).enqueue(fileId);
    } catch (...) {
      // The file is gone: there is nothing to queue.
    }
    co_return false;
  }
  m_connection.execute(
      "UPDATE index_job SET state = 'done', last_error = NULL, updated_at = ? WHERE file_id = ? AND pass = 'A'",
      QDateTime::currentMSecsSinceEpoch(), fileId);
  Q_EMIT changed();
  co_return true;
}

SurveyBreakdown IndexController::breakdown() const {
  static const QSet<QString> documents = {
      QStringLiteral("pdf"),  QStringLiteral("epub"), QStringLiteral("mobi"), QStringLiteral("docx"),
      QStringLiteral("odt"),  QStringLiteral("rtf"),  QStringLiteral("pptx"), QStringLiteral("odp"),
      QStringLiteral("xlsx"), QStringLiteral("ods"),  QStringLiteral("odg"),  QStringLiteral("txt"),
  };
  SurveyBreakdown sums;
  // The last survey as stored, so that it outlasts a restart of the program.
  // A folder removed since was surveyed for nothing: none of its files is
  // skipped now.
  QMap<QString, qint64> byExtension;
  try {
    const std::optional<QString> stored = SettingsRepository(m_connection).text(kLastSurveyKey());
    if (!stored) return sums;
    const QJsonObject kept = QJsonDocument::fromJson(stored->toUtf8()).object();
    if (m_connection.queryInteger("SELECT count(*) FROM folder_grant WHERE id = ? AND enabled >= 0",
                                  qint64(kept.value(QStringLiteral("grant")).toDouble(-1))) == 0)
      return sums;
    const QJsonObject counts = kept.value(QStringLiteral("files")).toObject();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
      byExtension.insert(it.key(), qint64(it.value().toDouble()));
  } catch (...) {
    return sums;
  }
  for (auto it = byExtension.cbegin(); it != byExtension.cend(); ++it) {
    if (documents.contains(it.key()))
      sums.documents += it.value();
    else if (isImage(it.key()))
      sums.images += it.value();
    else
      sums.other += it.value();
  }
  return sums;
}

}  // namespace cartolan
