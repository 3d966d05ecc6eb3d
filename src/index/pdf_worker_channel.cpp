#include "index/pdf_worker_channel.h"

#include <QCoreApplication>

#include "data/user_error.h"
#include "index/child_process.h"

namespace cartolan {

QCoro::Task<std::shared_ptr<PdfWorkerChannel>> ProcessPdfWorkerChannel::start(QString program,
                                                                              QStringList arguments) {
  std::shared_ptr<ProcessPdfWorkerChannel> channel(new ProcessPdfWorkerChannel());
  ProcessPdfWorkerChannel* raw = channel.get();
  QProcess& process = raw->m_process;
  // Standard error is read from the start: the last words of a worker that
  // dies early are the most useful ones.
  connect(&process, &QProcess::readyReadStandardError, raw, [raw] { raw->readStandardError(false); });
  connect(&process, &QProcess::readyReadStandardOutput, raw, [raw] {
    if (raw->m_listening) Q_EMIT raw->received(raw->m_process.readAllStandardOutput());
  });
  connect(&process, &QProcess::started, raw, [raw] { raw->m_started.setValue(true); });
  connect(&process, &QProcess::errorOccurred, raw, [raw](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) raw->m_started.fail(UserError(raw->m_process.errorString()));
  });
  connect(&process, &QProcess::finished, raw, [raw] { raw->onFinished(); });
  // A client still held by a run that was never resumed keeps this channel:
  // the worker ends with the application object all the same.
  endWithOwner(process, QCoreApplication::instance());
  // And with the program, when it is killed.
  endWithProgram(process);
  process.start(program, arguments);
  auto starting = raw->m_started.wait();
  co_await starting;
  co_return channel;
}

QCoro::Task<std::shared_ptr<PdfWorkerChannel>> ProcessPdfWorkerChannel::startWorker() {
  return start(QCoreApplication::applicationFilePath(), {QStringLiteral("--pdf-worker")});
}

ProcessPdfWorkerChannel::~ProcessPdfWorkerChannel() {
  // Nobody listens any more: the exit is not reported, only waited for.
  m_process.disconnect(this);
  if (m_process.state() != QProcess::NotRunning) {
    m_process.kill();
    m_process.waitForFinished(5000);
  }
}

void ProcessPdfWorkerChannel::listen() {
  if (m_listening) return;
  m_listening = true;
  const QByteArray waiting = m_process.readAllStandardOutput();
  if (!waiting.isEmpty()) Q_EMIT received(waiting);
  if (m_ended) Q_EMIT ended();
}

void ProcessPdfWorkerChannel::send(const QByteArray& bytes) {
  // Writing to a worker that has gone fails quietly; its exit reports the end.
  if (m_process.state() == QProcess::Running) m_process.write(bytes);
}

QString ProcessPdfWorkerChannel::lastWords() const { return m_tail.isEmpty() ? QString() : m_tail.last(); }

QCoro::Task<> ProcessPdfWorkerChannel::kill() {
  // A process that never started has nothing to end.
  if (!m_started.isSettled() || m_ended || m_process.state() == QProcess::NotRunning) co_return;
  SharedOutcome<bool> exited = m_exited;
  m_process.kill();
  auto waiting = exited.wait();
  co_await waiting;
}

void ProcessPdfWorkerChannel::keepLine(const QByteArray& line) {
  QByteArray kept = line;
  if (kept.endsWith('\r')) kept.chop(1);
  m_tail.append(QString::fromUtf8(kept));
  if (m_tail.size() > kTailLines) m_tail.removeFirst();
}

void ProcessPdfWorkerChannel::readStandardError(bool atEnd) {
  const QByteArray chunk = m_process.readAllStandardError();
  // Only the last kTailLines lines of the chunk can survive; the partial line
  // before them only when the chunk holds fewer.
  qsizetype from = 0;
  qsizetype lines = chunk.count('\n');
  for (qsizetype newline = chunk.indexOf('\n'); newline >= 0; newline = chunk.indexOf('\n', from)) {
    if (lines-- <= kTailLines) {
      const qsizetype room = std::max<qsizetype>(kTailLineBytes - m_partialLine.size(), 0);
      keepLine(m_partialLine + chunk.mid(from, std::min(newline - from, room)));
    }
    m_partialLine.clear();
    from = newline + 1;
  }
  const qsizetype room = std::max<qsizetype>(kTailLineBytes - m_partialLine.size(), 0);
  m_partialLine += chunk.mid(from, std::min(chunk.size() - from, room));
  if (atEnd && !m_partialLine.isEmpty()) {
    keepLine(m_partialLine);
    m_partialLine.clear();
  }
}

void ProcessPdfWorkerChannel::onFinished() {
  readStandardError(true);
  if (m_listening) {
    const QByteArray rest = m_process.readAllStandardOutput();
    if (!rest.isEmpty()) Q_EMIT received(rest);
  }
  m_ended = true;
  m_exited.setValue(true);
  if (m_listening) Q_EMIT ended();
}

}  // namespace cartolan
