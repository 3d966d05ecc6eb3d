// The serving loop in this process, fed through a test input: what it writes
// before reading, the frame limit on rendered pages, page texts in the
// payload, and requests served one at a time, each announced as it begins.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include "index/pdf_worker_frame.h"
#include "index/pdf_worker_loop.h"
#include "support/fixtures.h"

using cartolan::PdfWorkerFrame;
using cartolan::PdfWorkerFrameReader;
using cartolan::PdfWorkerHeader;

namespace {

class TestInput : public cartolan::PdfWorkerInput {
 public:
  // What had been written when the loop began to read.
  QByteArray writtenAtStart;
  const QByteArray* output = nullptr;

  void start() override { writtenAtStart = *output; }
  void send(PdfWorkerHeader header) { Q_EMIT received(PdfWorkerFrame{std::move(header), {}}.encode()); }
  void end() { Q_EMIT ended(); }
};

// Runs the loop until it has written `count` frames (or 60 s pass).
class Loop {
 public:
  explicit Loop(qint64 maxPayloadBytes = cartolan::kPdfWorkerMaxPayloadBytes)
      : m_task(start(maxPayloadBytes)) {}

  TestInput input;

  QList<PdfWorkerFrame> frames(qsizetype count) {
    QDeadlineTimer deadline(60000);
    while (m_frames.size() < count && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      m_frames += m_reader.add(m_output);
      m_output.clear();
    }
    return m_frames;
  }

  // Ends the input and waits for the loop to finish.
  bool finish() {
    input.end();
    QDeadlineTimer deadline(60000);
    while (!m_task.isReady() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return m_task.isReady();
  }

 private:
  QCoro::Task<void> start(qint64 maxPayloadBytes) {
    input.output = &m_written;
    return cartolan::servePdfWorker(
        input,
        [this](const QByteArray& bytes) {
          m_written += bytes;
          m_output += bytes;
        },
        [] {}, maxPayloadBytes);
  }

  QByteArray m_written;
  QByteArray m_output;
  PdfWorkerFrameReader m_reader;
  QList<PdfWorkerFrame> m_frames;
  QCoro::Task<void> m_task;
};

}  // namespace

TEST(PdfWorkerLoop, GreetsBeforeReadingAndRefusesPagesPastThePayloadLimit) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath("a4.pdf");
  ASSERT_TRUE(cartolan::test::makePdf(pdf, {"A page of the harbour report"}));

  // An A4 page at edge 160 is 113 × 160 × 4 = 72320 bytes; at edge 40 it is 5760.
  Loop loop(72319);
  const QByteArray greeting = PdfWorkerFrame{{{"hello", 1}}, {}}.encode();
  EXPECT_EQ(loop.input.writtenAtStart, greeting);

  loop.input.send({{"op", "open"}, {"uri", pdf}, {"size", QJsonValue()}, {"id", 1}});
  ASSERT_EQ(loop.frames(3).size(), 3);
  loop.input.send({{"op", "render"}, {"doc", 1}, {"page", 1}, {"edge", 160}, {"id", 2}});
  loop.input.send({{"op", "render"}, {"doc", 1}, {"page", 1}, {"edge", 40}, {"id", 3}});
  const QList<PdfWorkerFrame> frames = loop.frames(7);
  ASSERT_EQ(frames.size(), 7);
  EXPECT_EQ(frames[4].header.toJson(), R"x({"id":2,"ok":false,"error":"page 1 at edge 160 is too large to send (72320 bytes)"})x");
  EXPECT_TRUE(frames[4].payload.isEmpty());
  EXPECT_EQ(frames[6].header.toJson(), R"({"id":3,"ok":true,"w":28,"h":40})");
  EXPECT_EQ(frames[6].payload.size(), 28 * 40 * 4);
  EXPECT_TRUE(loop.finish());
}

// The engine does one thing at a time: the loop serves its requests in the
// order they came, and says which it begins, so that the app can charge a
// death or a hang to that one alone and count its time from its start.
TEST(PdfWorkerLoop, ServesOneRequestAtATimeAndAnnouncesEachAsItBegins) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath("one.pdf");
  ASSERT_TRUE(cartolan::test::makePdf(pdf, {"Only page"}));

  Loop loop;
  loop.input.send({{"op", "open"}, {"uri", pdf}, {"size", QJsonValue()}, {"id", 1}});
  loop.input.send({{"op", "render"}, {"doc", 1}, {"page", 1}, {"edge", 1200}, {"id", 2}});
  loop.input.send({{"op", "info"}, {"id", 3}});
  loop.input.send({{"op", "text"}, {"doc", 1}, {"page", 1}, {"id", 4}});
  loop.input.send({{"op", "text"}, {"doc", 1}, {"page", 2}, {"id", 5}});
  const QList<PdfWorkerFrame> frames = loop.frames(11);
  ASSERT_EQ(frames.size(), 11);
  for (int id = 1; id <= 5; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(frames[2 * id - 1].header.toJson(), QStringLiteral(R"({"serving":%1})").arg(id).toUtf8());
    EXPECT_EQ(frames[2 * id].id(), id);
  }
  EXPECT_EQ(frames[4].header.value("h"), 1200);
  EXPECT_EQ(frames[6].header.value("ok"), false);
  // A page's text is the payload, whatever its length; none stays a null.
  EXPECT_EQ(frames[8].header.toJson(), QByteArray(R"({"id":4,"ok":true,"textBytes":)") +
                                           QByteArray::number(frames[8].payload.size()) + "}");
  EXPECT_TRUE(QString::fromUtf8(frames[8].payload).contains("Only page"));
  EXPECT_EQ(frames[10].header.toJson(), R"({"id":5,"ok":true,"text":null})");
  EXPECT_TRUE(loop.finish());
}
