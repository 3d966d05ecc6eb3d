// The PDF worker's side of the CLP1 protocol: the process started with
// --pdf-worker greets the app, answers open, text, render and close requests
// one frame each, and ends when its standard input ends. A document that
// crashes the PDF engine takes down only this process.
#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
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
// after each. Requests are served concurrently; replies go out as they finish.
// Completes after the input has ended and every document still open has been
// closed; a request still in flight then may yet write its reply. A rendered
// page larger than `maxPayloadBytes` is answered with a failure, since the app
// could not read its frame; tests lower the limit.
QCoro::Task<void> servePdfWorker(PdfWorkerInput& input, std::function<void(const QByteArray&)> write,
                                 std::function<void()> flush, qint64 maxPayloadBytes = kPdfWorkerMaxPayloadBytes);

// servePdfWorker over this process's standard input and output. Standard
// output carries frames only: whatever else the process prints is sent to
// standard error instead.
QCoro::Task<void> runPdfWorker();

}  // namespace cartolan
