// The one observable object through which the screens turn granted folders into
// work for the index: the survey of one granted folder (walk, apply the scan,
// queue the new and changed files) and the quick-read run over the whole
// library or the files within a scope, with its progress. The app makes one when the library opens; the
// screens listen to changed() and read progress().
//
// User-interface thread only. Surveys and runs are coroutines that wait for the
// walk, the documents, recognition and maintenance without blocking the thread;
// the writes and counts that go over every file of a folder or the library (a
// survey's files, a run's queue at its start and what is left at its end) are
// made beside it, on connections of their own.
// Nothing stops a second run from starting while one runs: the job queue hands
// each job to one of them, and their progress values overwrite each other.
#pragma once

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "data/scope_filter.h"

namespace cartolan {

namespace sqlite {
class Connection;
}
class DocumentSource;
class LibraryScanner;
class OcrService;
class PassARunner;
class ServiceHost;
class StoppableOcr;

enum class IndexPhase { idle, scanning, indexing, paused, done };

// Where a survey or run stands. A plain value: the controller replaces it as a
// whole on every change.
struct IndexProgress {
  IndexPhase phase = IndexPhase::idle;
  int filesSeen = 0;     // files the running survey has seen
  int foldersSeen = 0;   // sub-folders the running survey has seen
  // The pass-A counts are those of the run's scope when it has one.
  qint64 total = 0;      // pass-A jobs queued, done or failed for good when the run began
  qint64 done = 0;       // pass-A jobs done
  qint64 doneAtStart = 0;
  qint64 failed = 0;     // pass-A jobs failed for good
  qint64 retrying = 0;   // queued pass-A jobs attempted before
  qint64 claimable = 0;  // pass-A jobs claimable now
  std::optional<QString> currentFile;  // "" once a run has ended
  std::optional<qint64> startedAt;     // milliseconds since the epoch
  Scope within;                        // the run's scope; none for the whole library

  // The files dealt with (done, and failed for good) of
  // total, as a whole percentage, halves away from zero; 0 when total is 0.
  // A run that ends with every file done or failed is at 100.
  int percent() const;
  // The time still needed, at the pace of the files this run has read since
  // startedAt, for the files neither done nor failed; none while no run is
  // going on, before the run has read 5 files, or when none are left. A run
  // that reads nothing promises no time.
  std::optional<std::chrono::milliseconds> eta(qint64 nowMs) const;

  bool operator==(const IndexProgress&) const = default;
};

// Files seen by one survey, per extension ("(none)" for names without one).
struct LibrarySurvey {
  QMap<QString, qint64> byExtension;
  bool operator==(const LibrarySurvey&) const = default;
};

// The last survey sorted for the setup screen.
struct SurveyBreakdown {
  qint64 documents = 0;
  qint64 images = 0;
  qint64 other = 0;
  bool operator==(const SurveyBreakdown&) const = default;
};

class IndexController : public QObject {
  Q_OBJECT

 public:
  // Empty arguments mean the platform's own: the desktop scanner, documents,
  // Tesseract and the host notices. The connection must outlive the controller.
  explicit IndexController(sqlite::Connection& connection, std::shared_ptr<DocumentSource> documents = nullptr,
                           std::shared_ptr<OcrService> ocr = nullptr, std::shared_ptr<LibraryScanner> scanner = nullptr,
                           std::shared_ptr<const ServiceHost> host = nullptr, QObject* parent = nullptr);
  ~IndexController() override;

  const IndexProgress& progress() const { return m_progress; }
  const std::optional<LibrarySurvey>& lastSurvey() const { return m_lastSurvey; }
  LibraryScanner& scanner() { return *m_scanner; }
  // Set by stop(), cleared when a survey or run starts.
  bool stopRequested() const { return m_stop; }
  // The message of the broken text recognition that ended the last run.
  const std::optional<QString>& ocrFailure() const { return m_ocrFailure; }

  // Walks the granted folder, applies what it saw to the grant's files (also
  // after a stop: folders not reached count as absent until the next survey),
  // and queues the grant's waiting files ahead of a whole-library run.
  // Database errors pass on, with the phase back at idle.
  QCoro::Task<LibrarySurvey> surveyGrant(qint64 grantId, QString folderPath);

  // Reads every waiting file (within the scope, when given) until none is
  // left or stop() is called. A scoped run queues, reads and counts the files
  // within its scope only; queued files outside it wait for a later run, and
  // the run ends done when none within it is left. When text recognition turns out broken, the
  // files that need it wait in the queue, every other file is still read, and
  // the failure is kept as ocrFailure(). Always ends with the host notice withdrawn, the database
  // checkpointed and its statistics refreshed, and "indexing_last_finished_at"
  // stored; other errors pass on after that.
  QCoro::Task<> startIndexing(Scope within = nullptr);

  // Reads one file at once. False, doing nothing, while a run is going on;
  // false, with the file queued for the quick read, when reading fails.
  QCoro::Task<bool> indexOneNow(qint64 fileId);

  // The last survey's files as documents, images and other (none: all zero).
  SurveyBreakdown breakdown() const;

  // The walk and the run stop before their next folder or file; the run's
  // recognitions are ended at once, and their files given back to the queue
  // without counting an attempt.
  void stop();

  // Reads again which waiting files can be claimed now (claimable and
  // retrying of the progress, within the last run's scope) and notifies when
  // that changed; then sets the retry timer to the earliest time at which a
  // file waiting for its retry can be claimed. Runs by itself when that time
  // comes; screens call it after a change of the folders. The counts are read
  // beside the window's thread: the progress and the timer change once they
  // come, and a later call wins over an earlier one still under way. Outside a run, it
  // also starts the library's upkeep after removals beside the window
  // (CartolanDatabase::tidy), unless it runs already; the window goes on.
  void refreshWaiting();
  // Whether that upkeep runs.
  bool tidying() const { return m_tidying; }
  // The single timer that fires at the earliest retry time; inactive while no
  // file waits for one, and during a run. When it fires and a file's retry
  // has come, a run over the last run's scope starts by itself, unless the
  // user paused (stop()) since, or text recognition was found broken; files
  // left waiting by an earlier session are read again the same way.
  const QTimer& retryTimer() const { return *m_retryTimer; }
  // For tests: the clock of the job queues (milliseconds since the epoch).
  void setClock(std::function<qint64()> clock);
  // Now by that clock: screens that count waiting files compare with it.
  qint64 now() const { return m_clock(); }

  // How long a run waits for the host to take one notice.
  static constexpr std::chrono::milliseconds kServiceLimit{5000};
  // For tests: a shorter wait.
  void setServiceLimit(std::chrono::milliseconds limit) { m_serviceLimit = limit; }

 Q_SIGNALS:
  void changed();

 private:
  void setProgress(const IndexProgress& progress);
  // Sends one host notice and waits for it at most `limit`; a host that
  // fails, in the call or later, is ignored.
  static QCoro::Task<> tellService(std::function<QCoro::Task<>()> call, std::chrono::milliseconds limit);
  QCoro::Task<> finishRun();
  // What waits in the queue, as counted beside the window's thread: within
  // the progress's scope, within the scope of the run owed a retry, and the
  // earliest retry time of the library.
  struct Waiting {
    qint64 retrying = 0;
    qint64 claimable = 0;
    qint64 owedRetrying = 0;
    qint64 owedClaimable = 0;
    std::optional<qint64> nextRetryAt;
  };
  // Counts what waits beside the window's thread, then sets the retry timer;
  // with `progress` also the progress's counts (refreshWaiting), with `owed`
  // then starts the run owed a retry when its files can be claimed.
  void readWaiting(bool progress, bool owed);
  void applyWaiting(const Waiting& waiting, bool progress, bool owed);
  // Sets the retry timer to `at` (none: stops it).
  void scheduleRetry(std::optional<qint64> at);
  // Starts the run of the files whose retry has come, when one is owed.
  void startOwedRetry(const Waiting& waiting);
  // Starts the upkeep beside the window unless it runs already.
  void tidyBeside();

  sqlite::Connection& m_connection;
  std::shared_ptr<DocumentSource> m_documents;
  std::shared_ptr<OcrService> m_ocr;
  // The OCR service as the runs' files see it: stop() ends its recognitions.
  std::unique_ptr<StoppableOcr> m_runOcr;
  std::shared_ptr<LibraryScanner> m_scanner;
  std::shared_ptr<const ServiceHost> m_host;
  IndexProgress m_progress;
  std::optional<LibrarySurvey> m_lastSurvey;
  bool m_stop = false;
  bool m_tidying = false;
  int m_waitingAsked = 0;  // readings of what waits asked for
  int m_waitingShown = 0;  // the latest of them applied
  std::optional<QString> m_ocrFailure;
  // The quick-read run going on, if any: its files in flight are given back
  // when the library closes in the middle of them.
  const PassARunner* m_runner = nullptr;
  std::function<qint64()> m_clock;
  QTimer* m_retryTimer = nullptr;  // a child of the controller
  // Whether the files waiting for their retry are read again when it comes,
  // and over which scope.
  bool m_retryOwed = true;
  Scope m_retryScope;
  std::chrono::milliseconds m_serviceLimit = kServiceLimit;
};

}  // namespace cartolan
