// The PDF worker's costs: the frame reader's speed whether bytes arrive one at a
// time or in 64 KiB chunks (it must stay linear in the bytes either way), the
// round trip of a "text" request for one page through a real worker process,
// and render throughput in MB/s.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include "index/pdf_worker_frame.h"

using cartolan::PdfWorkerFrame;
using cartolan::PdfWorkerFrameReader;
using cartolan::PdfWorkerHeader;

namespace {

QString g_pdf;

// A stream of frames like a busy worker's: small replies and rendered pages.
QByteArray frameStream(qsizetype payloadBytes) {
  QByteArray stream = "stray text before the greeting\n";
  stream += PdfWorkerFrame{{{"hello", 1}}, {}}.encode();
  for (int id = 1; id <= 8; ++id) {
    stream += PdfWorkerFrame{{{"id", id}, {"ok", true}, {"text", "A page of text about harbours."}}, {}}.encode();
    stream += PdfWorkerFrame{{{"id", id}, {"ok", true}, {"w", 1}, {"h", 1}}, QByteArray(payloadBytes / 8, 'x')}.encode();
  }
  return stream;
}

// Arguments: chunk size in bytes, then the stream's payload bytes.
void BM_FrameReader(benchmark::State& state) {
  const qsizetype chunk = state.range(0);
  const QByteArray stream = frameStream(state.range(1));
  QList<QByteArray> chunks;
  for (qsizetype at = 0; at < stream.size(); at += chunk) chunks.append(stream.mid(at, chunk));
  for (auto _ : state) {
    PdfWorkerFrameReader reader;
    qsizetype frames = 0;
    for (const QByteArray& piece : chunks) frames += reader.add(piece).size();
    if (frames != 17) state.SkipWithError("wrong frame count");
  }
  state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_FrameReader)
    ->ArgsProduct({{1, 65536}, {256 * 1024, 1024 * 1024, 4 * 1024 * 1024}})
    ->Unit(benchmark::kMillisecond);

// One worker process for a benchmark, with its document 1 open.
class WorkerSession {
 public:
  explicit WorkerSession(benchmark::State& state) : m_state(state) {
    m_process.start(CARTOLAN_EXE, {"--pdf-worker"});
    if (!m_process.waitForStarted(10000) || !next()) {
      state.SkipWithError("the worker did not start");
      return;
    }
    m_ok = request({{"op", "open"}, {"uri", g_pdf}, {"size", QJsonValue()}}).header.value("doc") == 1;
    if (!m_ok) state.SkipWithError("the worker did not open the PDF");
  }
  ~WorkerSession() {
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(30000)) m_process.kill();
  }

  bool ok() const { return m_ok; }

  PdfWorkerFrame request(PdfWorkerHeader header) {
    header.insert("id", ++m_id);
    m_process.write(PdfWorkerFrame{header, {}}.encode());
    m_process.waitForBytesWritten(10000);
    std::optional<PdfWorkerFrame> reply = next();
    if (!reply) {
      m_state.SkipWithError("no reply");
      m_ok = false;
      return {};
    }
    return *reply;
  }

 private:
  // The next frame but the worker's word that it begins a request.
  std::optional<PdfWorkerFrame> next() {
    for (;;) {
      while (m_frames.isEmpty()) {
        if (!m_process.waitForReadyRead(60000)) return std::nullopt;
        m_frames += m_reader.add(m_process.readAllStandardOutput());
      }
      PdfWorkerFrame frame = m_frames.takeFirst();
      if (!frame.header.contains("serving")) return frame;
    }
  }

  benchmark::State& m_state;
  QProcess m_process;
  PdfWorkerFrameReader m_reader;
  QList<PdfWorkerFrame> m_frames;
  qint64 m_id = 0;
  bool m_ok = false;
};

void BM_WorkerTextRoundTrip(benchmark::State& state) {
  WorkerSession worker(state);
  if (!worker.ok()) return;
  for (auto _ : state) {
    PdfWorkerFrame reply = worker.request({{"op", "text"}, {"doc", 1}, {"page", 1}});
    benchmark::DoNotOptimize(reply.payload);
    if (!worker.ok()) break;
  }
}
BENCHMARK(BM_WorkerTextRoundTrip)->Unit(benchmark::kMicrosecond);

// Argument: the edge in pixels.
void BM_WorkerRender(benchmark::State& state) {
  WorkerSession worker(state);
  if (!worker.ok()) return;
  qint64 bytes = 0;
  for (auto _ : state) {
    PdfWorkerFrame reply =
        worker.request({{"op", "render"}, {"doc", 1}, {"page", 1}, {"edge", qint64(state.range(0))}});
    bytes += reply.payload.size();
    if (!worker.ok()) break;
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_WorkerRender)->Arg(160)->Arg(2200)->Unit(benchmark::kMillisecond);

bool writePdf(const QString& path) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  QPainter painter(&writer);
  if (!painter.isActive()) return false;
  QFont font = painter.font();
  font.setPointSize(14);
  painter.setFont(font);
  for (int line = 0; line < 40; ++line)
    painter.drawText(400, 400 + line * 300, QStringLiteral("Line %1 of the harbour report, tides and lighthouses.").arg(line));
  return painter.end();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTemporaryDir dir;
  g_pdf = dir.filePath("bench.pdf");
  if (!writePdf(g_pdf)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
