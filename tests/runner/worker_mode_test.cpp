// The real program in worker mode, started with no display: it greets, serves
// PDF requests in CLP1 frames on standard input and output, and ends with
// exit code 0 when its input ends.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "index/pdf_worker_frame.h"
#include "support/fixtures.h"

using cartolan::PdfWorkerFrame;
using cartolan::PdfWorkerFrameReader;
using cartolan::PdfWorkerHeader;

namespace {

// One `cartolan --pdf-worker` child with frames in both directions.
class Worker {
 public:
  Worker() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    m_process.setProcessEnvironment(env);
    m_process.start(CARTOLAN_EXE, {"--pdf-worker"});
  }
  ~Worker() {
    if (m_process.state() != QProcess::NotRunning) {
      m_process.kill();
      m_process.waitForFinished(10000);
    }
  }

  bool started() { return m_process.waitForStarted(120000); }

  void send(const PdfWorkerHeader& header) { m_process.write(PdfWorkerFrame{header, {}}.encode()); }

  // The next frame the worker writes; none when it writes none within 60 s.
  std::optional<PdfWorkerFrame> next() {
    QDeadlineTimer deadline(60000);
    while (m_frames.isEmpty() && !deadline.hasExpired()) {
      m_frames += m_reader.add(m_process.readAllStandardOutput());
      if (m_frames.isEmpty() && !m_process.waitForReadyRead(int(deadline.remainingTime()))) break;
    }
    m_frames += m_reader.add(m_process.readAllStandardOutput());
    if (m_frames.isEmpty()) return std::nullopt;
    return m_frames.takeFirst();
  }

  // Sends a request with the next id and returns its reply, after the
  // worker's word that it begins the request.
  PdfWorkerFrame request(PdfWorkerHeader header) {
    header.insert("id", ++m_lastId);
    send(header);
    std::optional<PdfWorkerFrame> serving = next();
    if (!serving) {
      ADD_FAILURE() << "no word on " << header.toJson().toStdString() << "; stderr: " << errors();
      return {};
    }
    EXPECT_EQ(serving->header.toJson(), QStringLiteral(R"({"serving":%1})").arg(m_lastId).toUtf8());
    std::optional<PdfWorkerFrame> reply = next();
    if (!reply) {
      ADD_FAILURE() << "no reply to " << header.toJson().toStdString() << "; stderr: " << errors();
      return {};
    }
    EXPECT_EQ(reply->id(), m_lastId) << reply->toString().toStdString();
    return *reply;
  }

  // Closes standard input and waits for the exit; the exit code, or -1 when
  // the worker crashed or did not end.
  int finish() {
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(60000)) return -1;
    m_frames += m_reader.add(m_process.readAllStandardOutput());
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
  }

  QList<PdfWorkerFrame> unread() const { return m_frames; }
  qsizetype bufferedStdout() const { return m_reader.buffered(); }
  std::string errors() { return m_process.readAllStandardError().toStdString(); }

 private:
  QProcess m_process;
  PdfWorkerFrameReader m_reader;
  QList<PdfWorkerFrame> m_frames;
  qint64 m_lastId = 0;
};

PdfWorkerHeader ok(std::initializer_list<QPair<QString, QJsonValue>> rest) {
  PdfWorkerHeader header{{"ok", true}};
  for (const auto& [key, value] : rest) header.insert(key, value);
  return header;
}

// The reply header without its "id", for comparing whole replies.
PdfWorkerHeader withoutId(const PdfWorkerHeader& header) {
  PdfWorkerHeader out;
  for (const QString& key : header.keys())
    if (key != "id") out.insert(key, header.value(key));
  return out;
}

}  // namespace

TEST(WorkerMode, GreetsAndEndsCleanlyOnEmptyInputWithoutADisplay) {
  Worker worker;
  ASSERT_TRUE(worker.started());
  ASSERT_EQ(worker.finish(), 0) << worker.errors();
  const QList<PdfWorkerFrame> frames = worker.unread();
  ASSERT_EQ(frames.size(), 1);
  EXPECT_EQ(frames[0].header.toJson(), R"({"hello":1})");
  EXPECT_TRUE(frames[0].payload.isEmpty());
  EXPECT_EQ(worker.bufferedStdout(), 0) << "nothing but frames on standard output";
}

TEST(WorkerMode, ServesOpenTextRenderAndCloseOnARealPdf) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath("harbour.pdf");
  ASSERT_TRUE(cartolan::test::makePdf(pdf, {"Harbour report for the spring", "Second page about lighthouses"}));
  const qint64 size = QFileInfo(pdf).size();

  Worker worker;
  ASSERT_TRUE(worker.started());
  // The greeting comes before any request has been sent.
  std::optional<PdfWorkerFrame> hello = worker.next();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->header.toJson(), R"({"hello":1})");

  PdfWorkerFrame opened = worker.request({{"op", "open"}, {"uri", pdf}, {"size", size}});
  EXPECT_EQ(opened.header.keys(), QStringList({"id", "ok", "doc", "pages"}));
  EXPECT_EQ(withoutId(opened.header), ok({{"doc", 1}, {"pages", 2}}));
  // The same file again is another document; an unknown size is looked up.
  EXPECT_EQ(withoutId(worker.request({{"op", "open"}, {"uri", pdf}, {"size", QJsonValue()}}).header),
            ok({{"doc", 2}, {"pages", 2}}));

  // A page's text is the reply's payload, in UTF-8.
  PdfWorkerFrame text = worker.request({{"op", "text"}, {"doc", 1}, {"page", 2}});
  EXPECT_EQ(withoutId(text.header), ok({{"textBytes", text.payload.size()}}));
  EXPECT_TRUE(QString::fromUtf8(text.payload).contains("lighthouses")) << text.toString().toStdString();
  EXPECT_EQ(withoutId(worker.request({{"op", "text"}, {"doc", 1}, {"page", 3}}).header), ok({{"text", QJsonValue()}}));

  // An A4 page drawn with its longer side 160 pixels long, opaque BGRA.
  PdfWorkerFrame render = worker.request({{"op", "render"}, {"doc", 2}, {"page", 1}, {"edge", 160}});
  EXPECT_EQ(withoutId(render.header), ok({{"w", 113}, {"h", 160}}));
  ASSERT_EQ(render.payload.size(), 113 * 160 * 4);
  int white = 0, dark = 0;
  for (qsizetype i = 0; i < render.payload.size(); i += 4) {
    const auto* px = reinterpret_cast<const uchar*>(render.payload.constData() + i);
    ASSERT_EQ(px[3], 255) << "pixel " << i / 4 << " is not opaque";
    if (px[0] == 255 && px[1] == 255 && px[2] == 255) ++white;
    if (px[0] < 200 && px[1] < 200 && px[2] < 200) ++dark;
  }
  EXPECT_GT(white, 113 * 160 / 2) << "paper is white";
  EXPECT_GT(dark, 0) << "the text is drawn";

  const PdfWorkerHeader noImage = ok({{"w", 0}, {"h", 0}});
  PdfWorkerFrame page0 = worker.request({{"op", "render"}, {"doc", 2}, {"page", 0}, {"edge", 160}});
  EXPECT_EQ(withoutId(page0.header), noImage);
  EXPECT_TRUE(page0.payload.isEmpty());
  EXPECT_EQ(withoutId(worker.request({{"op", "render"}, {"doc", 2}, {"page", 3}, {"edge", 160}}).header), noImage);

  // Close is answered alike for an open, an already closed and a never opened document.
  for (int doc : {1, 1, 99}) EXPECT_EQ(withoutId(worker.request({{"op", "close"}, {"doc", doc}}).header), ok({}));
  PdfWorkerFrame closed = worker.request({{"op", "text"}, {"doc", 1}, {"page", 1}});
  EXPECT_EQ(closed.header.value("ok"), false);
  EXPECT_TRUE(closed.header.value("error").toString().contains("no open document 1"));
  // Document numbers are never reused within one worker.
  EXPECT_EQ(worker.request({{"op", "open"}, {"uri", pdf}, {"size", size}}).header.value("doc"), 3);

  // Documents 2 and 3 are still open when the input ends.
  EXPECT_EQ(worker.finish(), 0) << worker.errors();
  EXPECT_TRUE(worker.unread().isEmpty());
}

TEST(WorkerMode, AnswersBadRequestsWithFailureReplies) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath("one.pdf");
  ASSERT_TRUE(cartolan::test::makePdf(pdf, {"Only page"}));
  const QString notPdf = dir.filePath("notes.pdf");
  {
    QFile f(notPdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("These are plain notes, not a PDF at all.\n");
  }

  Worker worker;
  ASSERT_TRUE(worker.started());
  ASSERT_TRUE(worker.next());

  const struct {
    PdfWorkerHeader request;
    PdfWorkerHeader reply;
  } exact[] = {
      {{{"op", "info"}}, {{"ok", false}, {"error", "unknown request info"}}},
      {{{"uri", pdf}}, {{"ok", false}, {"error", "unknown request null"}}},
      {{{"op", 5}}, {{"ok", false}, {"error", "unknown request 5"}}},
      {{{"op", "open"}, {"uri", pdf}, {"size", 0}}, ok({{"doc", QJsonValue()}})},
  };
  for (const auto& c : exact)
    EXPECT_EQ(withoutId(worker.request(c.request).header), c.reply) << c.request.toJson().toStdString();

  // Failures whose text comes from the engine or names what was wrong.
  const PdfWorkerHeader failing[] = {
      {{"op", "open"}, {"uri", notPdf}, {"size", 41}},
      {{"op", "open"}, {"uri", dir.filePath("missing.pdf")}, {"size", 100}},
      {{"op", "open"}, {"size", 100}},
      {{"op", "text"}, {"doc", 1}, {"page", 1}},
      {{"op", "text"}, {"doc", 1.5}, {"page", 1}},
  };
  for (const PdfWorkerHeader& request : failing) {
    PdfWorkerFrame reply = worker.request(request);
    EXPECT_EQ(reply.header.keys(), QStringList({"id", "ok", "error"})) << reply.toString().toStdString();
    EXPECT_EQ(reply.header.value("ok"), false);
    EXPECT_FALSE(reply.header.value("error").toString().isEmpty());
  }

  // An edge no image can have gives no image; the worker survives it.
  const qint64 doc = worker.request({{"op", "open"}, {"uri", pdf}, {"size", QJsonValue()}}).header.value("doc").toInteger();
  PdfWorkerFrame absurd = worker.request({{"op", "render"}, {"doc", doc}, {"page", 1}, {"edge", 4000000000LL}});
  EXPECT_TRUE(absurd.payload.isEmpty()) << absurd.toString().toStdString();
  EXPECT_EQ(absurd.header.value("w").toInteger(), 0) << absurd.toString().toStdString();
  // The worker goes on serving after every failure.
  EXPECT_EQ(worker.request({{"op", "render"}, {"doc", doc}, {"page", 1}, {"edge", 40}}).header.value("h"), 40);

  // A request without a whole-number id is answered with a null id, and not
  // announced: nobody could wait for it.
  worker.send({{"op", "close"}, {"doc", doc}, {"id", 2.5}});
  std::optional<PdfWorkerFrame> noId = worker.next();
  ASSERT_TRUE(noId);
  EXPECT_TRUE(noId->header.value("id").isNull());
  EXPECT_EQ(noId->header.value("ok"), false);

  EXPECT_EQ(worker.finish(), 0) << worker.errors();
}

// The switch counts only as the exact argument, anywhere in the list: with
// it the program is the worker even without a display; without it the
// program goes for a display to open its window (and, having none, fails).
TEST(WorkerMode, IsSelectedOnlyByTheExactSwitchAnywhere) {
  struct Case {
    QStringList arguments;
    bool worker;
  };
  const Case cases[] = {
      {{"x", "--pdf-worker"}, true},
      {{"--pdf-worker", "y"}, true},
      {{"--PDF-WORKER"}, false},
      {{"--pdf-worker=1"}, false},
      {{"x--pdf-worker"}, false},
  };
  for (const Case& c : cases) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(CARTOLAN_EXE, c.arguments);
    ASSERT_TRUE(process.waitForFinished(120000)) << c.arguments.join(' ').toStdString();
    const QByteArray errors = process.readAllStandardError();
    if (c.worker) {
      EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.arguments.join(' ').toStdString();
      EXPECT_EQ(process.exitCode(), 0) << c.arguments.join(' ').toStdString() << errors.toStdString();
      PdfWorkerFrameReader reader;
      const QList<PdfWorkerFrame> frames = reader.add(process.readAllStandardOutput());
      ASSERT_EQ(frames.size(), 1) << c.arguments.join(' ').toStdString();
      EXPECT_EQ(frames[0].header.toJson(), R"({"hello":1})");
    } else {
      EXPECT_FALSE(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
          << c.arguments.join(' ').toStdString();
      EXPECT_TRUE(errors.contains("platform plugin")) << c.arguments.join(' ').toStdString() << errors.toStdString();
    }
  }
}
