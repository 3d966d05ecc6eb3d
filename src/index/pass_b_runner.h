// The deep read over the library (pass B): every file the quick read left at
// 'passA' is read page by page (PassBIndexer) in queue order, several files at
// once when the document source reads several at once, each recorded as it
// ends; per-file errors are kept in the files' pass-B jobs, and a streak of
// identical failures stops the run instead of setting a whole library aside.
// The files the program died on while they were being read are suspects of
// that death (JobQueue::settleDeepRead): they are read after the others,
// group by group, several at once within a group and no other file in flight
// meanwhile. The runner publishes its progress for the deep-read panel and the
// setup cards.
//
// The app shell makes one runner per scope of reading and awaits run() for the
// pipeline's deep step and the deep-read button. User-interface thread only,
// over the one shared connection.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "data/job_queue.h"
#include "data/scope_filter.h"
#include "index/failure_judge.h"
#include "index/indexing_service_host.h"
#include "index/memory_ceiling.h"
#include "index/ocr_service.h"

namespace cartolan {

namespace sqlite {
class Connection;
}
class DocumentSource;
class PassBIndexer;

// The ids of the files the deep read still has to read, in reading order:
// present, searchable, primary files at 'passA' with pages, within `scope`,
// whose pass-B job has fewer than 3 attempts; by job priority, files already
// begun first, then fewer pages, then id. `limit` -1 gives them all.
QList<qint64> passBQueue(sqlite::Connection& connection, const Scope& scope, int limit = -1);

struct PassBProgress {
  bool running = false;
  int pagesRead = 0;                  // in this run, over the files handled so far
  std::optional<QString> currentName;  // the file being read; none outside a file
  std::optional<QString> message;     // the end message; none while running

  bool operator==(const PassBProgress&) const = default;
};

class PassBRunner : public QObject {
  Q_OBJECT

 public:
  // Makes the memory figures for each run's indexer; tests give their own.
  using MemoryReaders = std::function<std::unique_ptr<MemoryReader>()>;

  static constexpr qsizetype kErrorLength = 300;  // stored error texts are cut after this many units
  static constexpr qsizetype kShortLength = 140;  // error texts in the end message
  // Files in flight for each file the document source reads at once, when it
  // reads more than one: while the program stores one file, the next ones are
  // being read. A large PDF read in several lanes counts once for each lane.
  static constexpr int kFilesPerRead = 3;
  // Times one run reads a file again after its worker ended over another
  // file; past them the file waits for the next run, its attempt given back.
  static constexpr int kLostRereads = 2;

  // The connection and the OCR service are borrowed and must outlive the
  // runner; `host` defaults to the real indexing notices (a test's host must
  // outlive the runner).
  PassBRunner(Scope scope, sqlite::Connection& connection, std::shared_ptr<DocumentSource> documents, OcrService& ocr,
              const ServiceHost* host = nullptr, MemoryReaders memoryReaders = nullptr, QObject* parent = nullptr);
  // Gives back the attempts of the files being read.
  ~PassBRunner() override;

  // Reads every file of the queue and completes once the end message is
  // published; returns at once while a run is going on. Per-file failures
  // stay with the files' jobs and never end the run, except five in a row
  // with one signature, and a file of which not one page could be read for
  // want of memory (its attempt is given back). Any other failure is passed on after the closing
  // steps (jobs settled, notice withdrawn, maintenance, time stored) and the
  // end message. An empty queue publishes its end message and does nothing else.
  QCoro::Task<> run();
  // The run starts no further file, the files being read stop before their
  // next page to recognise, and the recognitions running are ended (those
  // pages are read again by a later run); everything written stays.
  void stop() {
    m_stop = true;
    m_stoppableOcr.stop();
  }
  // Set by stop(), cleared when a run starts: while the run is still going,
  // a pause is under way.
  bool stopRequested() const { return m_stop; }
  // True when the latest run ended because stop() was called.
  bool stopped() const { return m_stopped; }

  const PassBProgress& progress() const { return m_progress; }
  // The judge of the latest run that had files; none before one.
  const FailureJudge* judge() const { return m_judge.get(); }

  // Files the deep read gave up on (three attempts), in the whole library.
  qint64 setAside() { return setAsideIn(m_connection); }
  static qint64 setAsideIn(sqlite::Connection& connection);
  // Files and pages the deep read still has to read, in the whole library.
  std::pair<qint64, qint64> remaining() { return remainingIn(m_connection); }
  static std::pair<qint64, qint64> remainingIn(sqlite::Connection& connection);

  // The first line of `text`, trimmed, cut to kShortLength units and "…".
  static QString shortText(const QString& text);

 Q_SIGNALS:
  void changed();

 private:
  struct FileRead;
  struct Flight;

  // Reads one file and hands its outcome to `flight`; never fails. Touches
  // nothing of the runner, which may be gone by its end.
  static QCoro::Task<> readOne(std::shared_ptr<PassBIndexer> indexer, qint64 fileId, int lanes,
                               std::shared_ptr<Flight> flight, std::function<bool()> shouldStop);
  JobQueue& jobs();
  void publish(PassBProgress progress);
  // Notes the failure of file `fileId` on its job; true when the run must stop.
  QCoro::Task<bool> noteFailure(qint64 fileId, const QString& error);
  void giveAttemptBack(qint64 fileId);
  // What the end of a run says, counted over the whole library.
  struct EndCounts {
    qint64 aside = 0;
    qint64 files = 0;  // still to read in full
    qint64 pages = 0;
    qint64 waitingQuick = 0;
    qint64 notRead = 0;
  };
  static EndCounts endCounts(sqlite::Connection& connection);
  // The counts, read beside the window.
  QCoro::Task<EndCounts> endCountsBeside();
  QString endMessage(int filesHandled, bool stopped, const FailureJudge* judge, const EndCounts& counts);
  static QString coreMessage(int filesHandled, bool stopped, const EndCounts& counts);

  Scope m_scope;
  sqlite::Connection& m_connection;
  std::shared_ptr<DocumentSource> m_documents;
  OcrService& m_ocr;
  // The OCR service as the files of a run see it: stop() ends its recognitions.
  StoppableOcr m_stoppableOcr{m_ocr};
  const ServiceHost* m_host;
  std::unique_ptr<RealServiceHost> m_ownHost;
  MemoryReaders m_memoryReaders;
  std::unique_ptr<JobQueue> m_jobs;  // made at first use
  PassBProgress m_progress;
  bool m_stop = false;
  bool m_stopped = false;
  // The memory ceiling's reason when the latest run ended for want of memory.
  std::optional<QString> m_memoryShort;
  std::unique_ptr<FailureJudge> m_judge;
  // The files the run is reading now, in the order their reading began.
  QList<qint64> m_reading;
};

}  // namespace cartolan
