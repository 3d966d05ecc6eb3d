// The app's side of one PDF worker: a client starts the worker on first use,
// matches replies to requests, times out what hangs, stops the worker when
// idle, and gives up for the rest of the run when no worker can be had. A PDF
// that crashes or hangs the PDF engine then costs one worker process and one
// file, never the app. The program's clients are kept by its PdfWorkerPool.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QCoroTask>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "data/shared_outcome.h"
#include "index/document_source.h"
#include "index/pdf_worker_channel.h"
#include "index/pdf_worker_frame.h"
#include "index/rendered_page.h"

namespace cartolan {

class PdfWorkerDocument;

// Starts one worker and hands back its channel; throws when it cannot.
using PdfWorkerStarter = std::function<QCoro::Task<std::shared_ptr<PdfWorkerChannel>>()>;

struct PdfWorkerLimits {
  // From the start of a worker to its greeting.
  std::chrono::milliseconds greeting{20000};
  // From the worker's start on a request (or, for a worker that does not say,
  // from its last word) to the reply; the worker is killed when it runs out.
  // Time spent waiting behind other requests is not counted.
  std::chrono::milliseconds request{120000};
  // Without open documents and pending requests, after which the worker stops.
  std::chrono::milliseconds idle{45000};
};

// Everything runs on the thread that made the client, between the steps of its
// coroutines; any number of requests may be pending over the one worker. At
// most one worker process runs, and at most one start is in progress.
// Documents and running requests keep the client alive.
class PdfWorkerClient final : public QObject, public std::enable_shared_from_this<PdfWorkerClient> {
  Q_OBJECT
 public:
  // Starts in a row that give no worker (it cannot be started, ends or
  // answers wrongly before its greeting, or does not greet in time) after
  // which the client gives up; a worker that runs starts the count again.
  static constexpr int kStartTries = 3;

  static std::shared_ptr<PdfWorkerClient> create(PdfWorkerStarter starter = ProcessPdfWorkerChannel::startWorker,
                                                 PdfWorkerLimits limits = {});
  ~PdfWorkerClient() override;

  // Opens the PDF at `uri` in the worker; `size` in bytes when known. None when
  // the worker finds the file empty. Throws PdfWorkerUnavailable when no worker
  // can be had (kStartTries starts failed, now or earlier), PdfWorkerCrash when the
  // worker dies or hangs on this open, PdfWorkerLost when it does so on
  // another document's request, and UserError with the worker's text for a failure
  // reply (a damaged file).
  QCoro::Task<std::unique_ptr<PdfWorkerDocument>> open(QString uri, std::optional<qint64> size);

  // Stops a running worker and completes when it has ended. A later request
  // starts a new one.
  QCoro::Task<> shutdown();

  bool isRunning() const { return m_channel != nullptr; }
  bool hasGivenUp() const { return m_gaveUp; }
  // Why no worker could be had; empty before the client gave up.
  const QString& gaveUpReason() const { return m_gaveUpReason; }
  // Identifies the current worker run; goes up by one with every greeting.
  int generation() const { return m_generation; }
  int openDocuments() const { return m_openDocuments; }

 private:
  friend class PdfWorkerDocument;

  struct Reply {
    PdfWorkerFrame frame;
    int generation = 0;  // of the worker run that answered
  };

  PdfWorkerClient(PdfWorkerStarter starter, PdfWorkerLimits limits);

  // A request awaiting its reply, and the document it is for: the worker's
  // number for it, or minus the request's id for an open.
  struct Pending {
    SharedOutcome<std::optional<PdfWorkerFrame>> reply;
    qint64 document = 0;
  };

  // Sends `header` (with a fresh "id" added last) for `document` (0 for an
  // open) and awaits the reply; `what` names the request in failures. A
  // failure reply throws UserError.
  QCoro::Task<Reply> request(PdfWorkerHeader header, QString what, qint64 document);
  QCoro::Task<> ensureWorker();
  // One start; completes without a worker when it failed and another may
  // follow, and throws PdfWorkerUnavailable when the client gives up.
  QCoro::Task<> startWorker();
  // Counts a failed start; gives up, and throws, at kStartTries in a row.
  void startFailed(const QString& reason);
  void handleFrame(PdfWorkerChannel* channel, SharedOutcome<bool>& greeting, const PdfWorkerFrame& frame);
  // After request `id` left the pending map with its answer.
  void answered(qint64 id);
  // The request the worker is working on: the one it said it began, or else,
  // when `orOldest`, the oldest unanswered.
  std::optional<qint64> busyWith(bool orOldest) const;
  // The request the worker is busy with got no answer in time.
  void timedOut();
  // The worker wrote a frame that cannot be read: the answer of the request
  // it is busy with, which fails at once instead of waiting for nothing.
  void unreadable(PdfWorkerChannel* channel);
  void bury(PdfWorkerChannel* channel);
  void armIdleTimer();
  bool isCurrentRun(int generation) const { return m_channel && generation == m_generation; }
  // Whether document `number` of worker run `generation` ended that run.
  bool endedRun(int generation, qint64 number) const { return m_culprits.count({generation, number}) > 0; }

  PdfWorkerStarter m_starter;
  PdfWorkerLimits m_limits;
  std::shared_ptr<PdfWorkerChannel> m_channel;  // the running worker, or none
  // The last worker that ended; kept until the next one ends, so that a
  // channel is never destroyed while it is still reporting its own end.
  std::shared_ptr<PdfWorkerChannel> m_buried;
  std::optional<SharedOutcome<bool>> m_starting;
  bool m_gaveUp = false;
  QString m_gaveUpReason;
  int m_failedStarts = 0;  // in a row, since a worker last ran
  int m_generation = 0;
  qint64 m_nextId = 1;  // never reset: ids stay unique over the app's run
  // Replies awaited, by request id (the order they were sent in); none means
  // the request timed out.
  std::map<qint64, Pending> m_pending;
  // The document whose request ran out of time, while its worker is killed.
  std::optional<qint64> m_hung;
  // The request the current worker said it began and has not answered, and
  // whether it has said so of any request yet.
  std::optional<qint64> m_serving;
  bool m_announces = false;
  // The request limit of the request the worker is busy with.
  QTimer m_watch;
  // The documents that ended their worker runs, by generation and number.
  std::set<std::pair<int, qint64>> m_culprits;
  int m_openDocuments = 0;
  QTimer m_idleTimer;
};

// One document open in the worker run that opened it. When that run ends the
// document is stale: its requests fail, with PdfWorkerCrash when it ended the
// run and PdfWorkerLost otherwise, and never reach another worker.
class PdfWorkerDocument {
 public:
  PdfWorkerDocument(std::shared_ptr<PdfWorkerClient> client, qint64 number, int generation, int pageCount);

  // The worker's number for the document: from 1 in every worker run.
  qint64 number() const { return m_number; }
  int pageCount() const { return m_pageCount; }
  bool isClosed() const { return m_closed; }

  // The text of page `page`, or none (no such page, no text).
  QCoro::Task<std::optional<QString>> textOfPage(int page);
  // The same with what the worker's engine could not give of the page.
  QCoro::Task<PageText> pageText(int page);
  // Page `page` with its longer side `edge` pixels, or none when the worker
  // drew no image.
  QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge);
  // Closes the document in the worker once; never fails. A stale document
  // is only marked closed: no request, and no worker is started for it.
  QCoro::Task<> close();

 private:
  // Throws when the document is closed or stale.
  void check(const QString& what) const;

  std::shared_ptr<PdfWorkerClient> m_client;
  qint64 m_number;
  int m_generation;
  int m_pageCount;
  bool m_closed = false;
};

}  // namespace cartolan
