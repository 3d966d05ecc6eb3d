// The in-process PDF engine's request limit: a request that gets no answer
// fails and its engine thread is left behind; while it stays inside the
// engine every later file fails at once, and afterwards they go to a fresh
// thread; a document that hung fails every later request at once. A program
// that ends while a request is inside the engine ends cleanly.
#include "index/pdf_engine.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <atomic>
#include <thread>

#include "data/user_error.h"
#include "support/child_test_run.h"
#include "support/held_reader.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::HeldReader;
using test::runTask;

QString fixture(const char* relative) { return QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/") + relative; }

// The limit is far above what a small PDF takes even on a busy machine; only
// the held read ever reaches it.
constexpr std::chrono::milliseconds kLimit = 5s;

std::string failureOf(QCoro::Task<PdfEngine::Opened> task) {
  try {
    runTask(std::move(task));
  } catch (const UserError& e) {
    return e.message().toStdString();
  }
  return "no failure";
}

TEST(PdfEngineLimit, AHungRequestFailsAndLaterFilesFailAtOnceUntilItEnds) {
  const QString letter = fixture("pdf/letter.pdf");
  const qint64 size = FileByteReader::shared()->sizeOf(letter);
  const std::string stuck =
      "PDFs cannot be read now: the PDF reader is stuck on an earlier PDF. Start Cartolan again to read them.";
  auto held = std::make_shared<HeldReader>();
  {
    PdfEngine engine(kLimit);
    const PdfEngine::Opened before = runTask(engine.open(FileByteReader::shared(), letter, size));
    EXPECT_TRUE(runTask(engine.textOfPage(before.document, 1)).text);

    EXPECT_EQ(failureOf(engine.open(held, letter, size)),
              "This PDF took longer than 5 seconds to read and was given up.");
    EXPECT_EQ(engine.abandonedThreads(), 1);
    EXPECT_TRUE(engine.isStuck());

    // The document open on the abandoned thread fails at once from now on.
    EXPECT_THROW(runTask(engine.textOfPage(before.document, 2)), UserError);
    EXPECT_THROW(runTask(engine.renderPage(before.document, 1, 100)), UserError);
    runTask(engine.close(before.document));

    // While the hung request is inside the engine, every other file fails at
    // once with the same words, instead of waiting out a time-out of its own.
    for (int file = 0; file < 3; ++file) EXPECT_EQ(failureOf(engine.open(FileByteReader::shared(), letter, size)), stuck);
    EXPECT_EQ(engine.abandonedThreads(), 1);

    // Once it has left the engine, a fresh thread serves the next file.
    held->letGo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.isStuck(); }, 60000));
    const PdfEngine::Opened after = runTask(engine.open(FileByteReader::shared(), letter, size));
    const std::optional<QString> text = runTask(engine.textOfPage(after.document, 2)).text;
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->contains(u"lighthouse"));
    runTask(engine.close(after.document));
    EXPECT_EQ(engine.abandonedThreads(), 1);
  }
}

// A page tree and an outline that loop back on themselves: the engine either
// notices the loop or the request limit holds, and then it costs one time-out
// for the whole file, not one per page. The engine is never destroyed: a
// thread that spins for ever could not be waited for.
TEST(PdfEngineLimit, ALoopingPageTreeCostsAtMostOneTimeOut) {
  static PdfEngine* const engine = new PdfEngine(kLimit);
  const QString path = fixture("pdf/looping-tree.pdf");
  const qint64 size = FileByteReader::shared()->sizeOf(path);
  ASSERT_GT(size, 0);
  std::optional<PdfEngine::Opened> opened;
  try {
    opened = runTask(engine->open(FileByteReader::shared(), path, size));
  } catch (const UserError&) {
  }
  if (opened) {
    int failed = 0;
    for (int page = 1; page <= std::min(opened->pageCount, 50); ++page) {
      try {
        (void)runTask(engine->textOfPage(opened->document, page));
        (void)runTask(engine->renderPage(opened->document, page, 64));
      } catch (const UserError&) {
        ++failed;
      }
    }
    if (engine->abandonedThreads() > 0) {
      EXPECT_GT(failed, 0);
    }
    runTask(engine->close(opened->document));
  }
  EXPECT_LE(engine->abandonedThreads(), 1);
}

// Reads nothing but zeros, the first read only after a pause, long enough for
// the program to end while the engine waits inside it.
class PausingReader final : public ByteReader {
 public:
  explicit PausingReader(std::chrono::milliseconds pause) : m_pause(pause) {}
  QByteArray read(const QString& path) const override { return read(path, 0, 0); }
  QByteArray read(const QString&, qint64, qint64 count) const override {
    if (!m_entered.exchange(true)) std::this_thread::sleep_for(m_pause);
    return QByteArray(qsizetype(count), '\0');
  }
  qint64 sizeOf(const QString&) const override { return kSize; }
  bool entered() const { return m_entered; }

  // Past what the engine reads whole, so that it reads from inside itself.
  static constexpr qint64 kSize = PdfEngine::kInMemoryLimit + 1024 * 1024;

 private:
  std::chrono::milliseconds m_pause;
  mutable std::atomic<bool> m_entered{false};
};

// Run by the test below as a program of its own: the program ends while the
// process's engine is inside the read of a PDF, as it does when a window
// closes while a cover is still being drawn. The pause inside the engine
// comes from the parent: a moment, or far longer than the end waits.
TEST(PdfEngineEndChild, DISABLED_EndsWhileAPdfIsRead) {
  const QString pause = qEnvironmentVariable("CARTOLAN_CHILD_ENDS_IN_A_READ");
  if (pause.isEmpty()) GTEST_SKIP() << "run by the test that ends a program";
  auto reader = std::make_shared<PausingReader>(std::chrono::milliseconds(pause.toLongLong()));
  {
    // Dropped unawaited, as a screen that closes drops its cover.
    QCoro::Task<PdfEngine::Opened> opening = PdfEngine::shared().open(reader, QStringLiteral("paused.pdf"), PausingReader::kSize);
    // Queued behind it, and never started once the program ends.
    QCoro::Task<PdfEngine::Opened> queued = PdfEngine::shared().open(reader, QStringLiteral("queued.pdf"), PausingReader::kSize);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return reader->entered(); }, 120000));
}

// A read that comes back within the end's wait ends the program normally; one
// that does not (a page that takes minutes) ends it at once without static
// destructors, instead of holding it for the request limit and then meeting
// the engine's own library state being destroyed. Either way the program's
// exit code and output are its own, and no sanitizer speaks.
TEST(PdfEngineEnd, AProgramThatEndsWhileAPdfIsReadEndsCleanlyAndSoon) {
  struct Case {
    const char* name;
    const char* pause;
  };
  for (const Case& c : {Case{"a read that comes back", "300"}, Case{"a read that does not come back", "600000"}}) {
    SCOPED_TRACE(c.name);
    const test::ChildTestRun run =
        test::runChildTest(QStringLiteral("PdfEngineEndChild.DISABLED_EndsWhileAPdfIsRead"),
                           QStringLiteral("CARTOLAN_CHILD_ENDS_IN_A_READ"), QString::fromLatin1(c.pause));
    ASSERT_TRUE(run.ended);
    const QString& output = run.output;
    EXPECT_EQ(run.status, QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_FALSE(output.contains(u"destroying locked mutex")) << output.toStdString();
    EXPECT_FALSE(output.contains(u"Sanitizer")) << output.toStdString();
    // Timed from the moment the program began to end, so that a slow start
    // on a busy machine does not count: held to what the program promises,
    // with room for sanitizers.
    EXPECT_GE(run.endTookMs, 0) << output.toStdString();
    EXPECT_LT(run.endTookMs, test::kProgramEndBoundMs) << output.toStdString();
  }
}

}  // namespace
}  // namespace cartolan
