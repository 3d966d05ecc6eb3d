// The transport between the app and one PDF worker process: the worker's
// standard output comes in as bytes, requests go out to its standard input,
// and its standard error is kept as a short tail for the crash message.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QCoroTask>
#include <memory>

#include "data/shared_outcome.h"

namespace cartolan {

// One worker run. received() may have any number of listeners; ended() fires
// once, after the last received(), when the worker process has ended.
class PdfWorkerChannel : public QObject {
  Q_OBJECT
 public:
  // Begins delivering received() and ended(). Called once, after the listeners
  // are connected, so that nothing the worker wrote before is lost.
  virtual void listen() = 0;
  // Writes bytes to the worker. A worker that has gone is reported by ended(),
  // not here; other channels may throw.
  virtual void send(const QByteArray& bytes) = 0;
  virtual bool hasEnded() const = 0;
  // The last line the worker wrote to its standard error, or empty text.
  virtual QString lastWords() const = 0;
  // Ends the worker forcibly; completes when it has ended.
  virtual QCoro::Task<> kill() = 0;

 Q_SIGNALS:
  void received(const QByteArray& chunk);
  void ended();
};

// A worker channel over a child process with piped standard input, output and
// error, the app's working folder and environment.
class ProcessPdfWorkerChannel final : public PdfWorkerChannel {
  Q_OBJECT
 public:
  // Starts `program` with `arguments`; completes once the process runs.
  // Throws UserError with the platform's text when it cannot be started.
  static QCoro::Task<std::shared_ptr<PdfWorkerChannel>> start(QString program, QStringList arguments);
  // The running executable (its resolved path) with the one argument "--pdf-worker".
  static QCoro::Task<std::shared_ptr<PdfWorkerChannel>> startWorker();

  // A worker still running is killed, and waited for, here.
  ~ProcessPdfWorkerChannel() override;

  void listen() override;
  void send(const QByteArray& bytes) override;
  bool hasEnded() const override { return m_ended; }
  QString lastWords() const override;
  QCoro::Task<> kill() override;

  // The child's process id, for diagnostics and tests.
  qint64 processId() const { return m_process.processId(); }

 private:
  ProcessPdfWorkerChannel() = default;
  void readStandardError(bool atEnd);
  void onFinished();

  // At most this many lines of standard error are kept, oldest first, each cut
  // to its first kTailLineBytes: enough for the last words of a crash, while a
  // worker writing hundreds of megabytes without a newline costs nothing here.
  static constexpr int kTailLines = 8;
  static constexpr qsizetype kTailLineBytes = 1024;

  // Adds a finished line (already cut) to the tail.
  void keepLine(const QByteArray& line);

  QProcess m_process;
  QByteArray m_partialLine;  // standard error after its last newline, cut to kTailLineBytes
  QStringList m_tail;
  bool m_listening = false;
  bool m_ended = false;
  SharedOutcome<bool> m_started;
  SharedOutcome<bool> m_exited;
};

}  // namespace cartolan
