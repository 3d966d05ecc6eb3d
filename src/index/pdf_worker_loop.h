// The PDF worker's side of the CLP1 protocol: the process started with
// --pdf-worker greets the app, answers open, text, render and close requests
// one frame each, and ends when its standard input ends. A document that
// crashes the PDF engine takes down only this process.
#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <optional>
#include <qcorotask.h>

#include "index/pdf_worker_frame.h"

namespace cartolan {

// Where the serving loop's request bytes come from. `received` delivers chunks
// as they arrive; `ended` fires once, at the end of the input or its first error.
class PdfWorkerInput : public QObject {
  Q_OBJECT
 public:
  // Begins delivery. The loop calls it once, after the greeting is written,
  // so that nothing is read before the app has been greeted.
  virtual void start() {}

 Q_SIGNALS:
  void received(const QByteArray& chunk);
  void ended();
};

// Serves requests from `input` until it ends, writing one reply frame per
// request through `write` (whole frames, one call each) and calling `flush`
// after each. Requests are served one at a time in the order received, each
// announced by a {"serving": id} frame as it begins; reading goes on
// meanwhile. A page's text travels as the reply's UTF-8 payload ("textBytes"
// long). Completes after the input has ended and every document still open
// has been closed; requests not yet begun are dropped, and the one in flight
// may yet write its reply. A rendered page or a text larger than
// `maxPayloadBytes` is answered with a failure, since the app could not read
// its frame; tests lower the limit. `whenStuck`, when given, is called after
// a request that left the PDF engine stuck past its own time limit.
QCoro::Task<void> servePdfWorker(PdfWorkerInput& input, std::function<void(const QByteArray&)> write,
                                 std::function<void()> flush, qint64 maxPayloadBytes = kPdfWorkerMaxPayloadBytes,
                                 std::function<void()> whenStuck = {});

// The memory the PDF workers may take together on a computer with
// `physicalBytes` of memory: half of it, and on a computer too small for the
// pages recognised beside them to keep within their quarter (each needs
// RecognitionShare::kRecognitionFloor), no more than leaves a quarter to the
// program and the system; never under kSmallestPdfWorkerLimit. Unknown: none
// (no bound beyond each worker's own).
std::optional<qint64> pdfWorkersMemoryFor(std::optional<qint64> physicalBytes);
constexpr qint64 kSmallestPdfWorkerLimit = qint64(128) << 20;

// The memory one worker may take on a computer with `physicalBytes` of
// memory: an eighth of it, between 1 GiB and 4 GiB (1 GiB when unknown), and
// no more than the workers' share (pdfWorkersMemoryFor), so that the workers
// at once (PdfWorkerPool::sizeFor: fewer on a computer under 8 GiB) take at
// most that share, and the pages recognised beside them another quarter
// (recognitionShare). A page that would need more ends the worker, or fails,
// instead of taking the computer's memory.
qint64 pdfWorkerMemoryLimitFor(std::optional<qint64> physicalBytes);

// The memory of this computer; none when it cannot be told.
std::optional<qint64> physicalMemoryBytes();

// Holds this process to `bytes` of memory from now on (its heap and private
// mappings: the data limit on Linux, the address space on other Unix
// systems, a job's process memory on Windows). False when no limit could be
// set, and always in sanitizer builds: their shadow memory is reserved up
// front, far past any limit, and the worker would die at its first allocation.
bool limitPdfWorkerMemory(qint64 bytes);

// servePdfWorker over this process's standard input and output. Standard
// output carries frames only: whatever else the process prints is sent to
// standard error instead. The process is first held to
// pdfWorkerMemoryLimitFor this computer, or to the number of MiB in the
// environment variable CARTOLAN_PDF_WORKER_MEMORY_MIB when that is set.
QCoro::Task<void> runPdfWorker();

}  // namespace cartolan
