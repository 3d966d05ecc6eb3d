// Text recognition through the real Tesseract, through small fake Tesseracts
// written as shell scripts, and the word-list parser on hand-made TSV.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <vector>

#include "index/apart_wait.h"
#include "index/child_process.h"
#include "index/tesseract_ocr_service.h"
#include "support/run_task.h"
#include "support/fixtures.h"
#include "support/processes.h"

namespace cartolan {
namespace {

using test::await;

// Holds the recognition service to its behaviour with pixels, page files, child processes and word
// lists. Engine tests mostly follow one path: a script written by writeExecutable takes the
// engine's place, await drives the call to its end, and the test compares the result or error
// sentence with what the script did or recorded. The fixture moves TMPDIR to a private folder,
// which is what makes the check for forgotten working folders reliable. The parser tests call the
// static parse and looksLikeText directly and start no process. Scripts need a POSIX shell, and
// some tests need an installed Tesseract.
const QString kNoEngine = QStringLiteral(
    "Bad state: No OCR engine on this computer. Tesseract was not found beside the app or in the usual places.");
// The twelve tab-separated column names. A word list in these tests starts with it because the
// parser takes the first row as the header, whatever that row holds.
const QString kHeader = QStringLiteral(
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext");

// Gives the pixels in the layout that recognize takes: four bytes a pixel, blue first, rows one
// after another. Converting to RGBA8888 first fixes the byte order in memory whatever format the
// source has, so exchanging the first and third byte is all that remains.
QByteArray bgraOf(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
  QByteArray bytes;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      const uchar* p = row + x * 4;
      // A pixel held as F0 80 10 FF goes out as 10 80 F0 FF; green and alpha keep their places.
      bytes.append(char(p[2])).append(char(p[1])).append(char(p[0])).append(char(p[3]));
    }
  }
  return bytes;
}

// Puts the shell line in front of the script and lets the owner run it. False means that the file
// could not be opened or its permissions not set. Callers assert on it, since a script that cannot
// start would produce another failure than the one under test.
bool writeExecutable(const QString& path, const QByteArray& script) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write("#!/bin/sh\n" + script);
  // Closed before anything runs it, so that the buffered script is on disk and the file is no
  // longer held open for writing.
  file.close();
  return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString wordRow(const QString& key, int left, int top, int width, int height, const QString& conf, const QString& text) {
  const QStringList k = key.split('/');
  // Each arg call fills the lowest markers still open: the key takes %1 to %3, the four numbers %4
  // to %7. The last two go in together, so a percent sign in conf is not taken for the marker of
  // the text.
  return QStringLiteral("5\t1\t%1\t%2\t%3\t1\t%4\t%5\t%6\t%7\t%8\t%9")
      .arg(k[0], k[1], k[2])
      .arg(left)
      .arg(top)
      .arg(width)
      .arg(height)
      .arg(conf, text);
}

// Points the system's temporary folder at a private one for the test, so that
// folders left behind can be counted without racing other tests.
class OcrTempFolder : public ::testing::Test {
 protected:
  // The old value is read before it is overwritten. Fake programs and their records live in a
  // second folder, so that nothing but the service's own work lands in the one that is counted.
  void SetUp() override {
    ASSERT_TRUE(m_tools.isValid());
    ASSERT_TRUE(m_temp.isValid());
    m_oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", m_temp.path().toLocal8Bit());
  }
  // Runs after a failed assertion in the test body too. A null array means that the variable did
  // not exist, which is not the same as an empty one, so it is removed again.
  void TearDown() override {
    if (m_oldTemp.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", m_oldTemp);
  }
  // The pattern leaves the process id open, so a folder named after a wrong id would be found as
  // well; hidden entries also count.
  QStringList leftBehind() const { return QDir(m_temp.path()).entryList({"cartolan-ocr*"}, QDir::AllEntries | QDir::Hidden); }
  // Only forms the path and creates nothing, so it also serves for programs that must not exist.
  QString tool(const QString& name) const { return m_tools.filePath(name); }

  QTemporaryDir m_tools;  // fake programs and what they record
  // TMPDIR points here while a test runs. It is deleted with the fixture, after TearDown has put
  // the variable back.
  QTemporaryDir m_temp;
  // TMPDIR as it was before the test, null when it was not set.
  QByteArray m_oldTemp;
};

using TesseractRun = OcrTempFolder;

// Sends a drawn page as raw pixels through the installed engine. Exact output may differ between
// engines, so the test asks for what a sound reading must have: boxes within the page, confidences
// from 0 to 1 and a few words of the sentence.
TEST_F(TesseractRun, TheRealEngineReadsAPageImageOfKnownText) {
  const QString path = tool("page.png");
  // A Letter page at 300 dpi.
  ASSERT_TRUE(test::makeTextImage(path, 2550, 3300,
                                  "The harbour master counted seven lighthouses along the northern coast"));
  const QImage image(path);
  ASSERT_FALSE(image.isNull());

  TesseractOcrService ocr = ocrForPlatform();
  ASSERT_TRUE(ocr.executable().has_value()) << "tesseract is not installed";
  const auto result = await(ocr.recognize(bgraOf(image), image.width(), image.height()));
  // The streamed message is evaluated only when the assertion fails, so the error is read only
  // where there is no value.
  ASSERT_TRUE(result.value) << result.error->toStdString();
  const OcrPage& page = *result.value;
  EXPECT_EQ(page.width, 2550);
  EXPECT_EQ(page.height, 3300);
  ASSERT_FALSE(page.lines.isEmpty());

  QStringList texts;
  for (const OcrLine& line : page.lines) {
    texts << line.text;
    EXPECT_GE(line.left, 0);
    EXPECT_GE(line.top, 0);
    EXPECT_GT(line.width, 0);
    EXPECT_GT(line.height, 0);
    EXPECT_LE(line.left + line.width, page.width);
    EXPECT_LE(line.top + line.height, page.height);
    ASSERT_TRUE(line.confidence.has_value());
    EXPECT_GE(*line.confidence, 0.0);
    EXPECT_LE(*line.confidence, 1.0);
  }
  // The engine decides where lines break, so the words are looked for in the joined text and not
  // in a particular line.
  const QString all = texts.join(' ');
  for (const char* word : {"harbour", "lighthouses", "northern", "coast"})
    EXPECT_TRUE(all.contains(QLatin1String(word))) << all.toStdString();
  // The sentence has 69 characters with its spaces; a bound of 50 leaves room for some that are
  // misread or dropped.
  EXPECT_GT(page.charCount(), 50);
  ASSERT_TRUE(page.minConfidence().has_value());
  EXPECT_GT(*page.minConfidence(), 0.5);
  EXPECT_TRUE(leftBehind().isEmpty());
}

// A page image kept as a PNG file is read where it is, with the same result
// as its pixels, and left as it was; through the stoppable service too, which
// a thrown stop ends before the engine starts.
TEST_F(TesseractRun, APageKeptAsAPngFileIsReadWhereItIsAsItsPixelsAre) {
  const QString path = tool("kept.png");
  ASSERT_TRUE(test::makeTextImage(path, 1700, 2200, "Seven lighthouses guard the northern harbour"));
  const QImage image(path);
  ASSERT_FALSE(image.isNull());
  // The bytes before any run, compared afterwards to show that recognition wrote nothing into the
  // caller's file.
  const QByteArray before = test::readFile(path);

  TesseractOcrService ocr = ocrForPlatform();
  ASSERT_TRUE(ocr.executable().has_value()) << "tesseract is not installed";
  const auto fromPixels = await(ocr.recognize(bgraOf(image), image.width(), image.height()));
  ASSERT_TRUE(fromPixels.value) << fromPixels.error->toStdString();
  // Carries a stop of its own around the service, which can still be called directly after the
  // wrapper is stopped.
  StoppableOcr stoppable(ocr);
  const auto fromFile =
      await(stoppable.recognizeFileUnlessStopped(nullptr, path, image.width(), image.height()));
  ASSERT_TRUE(fromFile.value) << fromFile.error->toStdString();
  // Joined by newlines, so that the same words divided into other lines would count as a
  // difference.
  const auto textOf = [](const OcrPage& page) {
    QStringList lines;
    for (const OcrLine& line : page.lines) lines << line.text;
    return lines.join('\n');
  };
  EXPECT_EQ(textOf(*fromFile.value), textOf(*fromPixels.value));
  EXPECT_TRUE(textOf(*fromFile.value).contains(QLatin1String("lighthouses")));
  EXPECT_EQ(fromFile.value->width, 1700);
  EXPECT_EQ(test::readFile(path), before);
  EXPECT_TRUE(leftBehind().isEmpty());

  stoppable.stop();
  const auto stopped = await(stoppable.recognizeFileUnlessStopped(nullptr, path, image.width(), image.height()));
  EXPECT_FALSE(stopped.value);
  // Asked of the service itself, which the wrapper's stop does not reach. The sentence therefore
  // tells of the file that does not exist and not of the stop.
  const auto missing = await(ocr.recognizeFileUnlessStopped(nullptr, tool("none.png"), 10, 10));
  ASSERT_FALSE(missing.value);
  EXPECT_EQ(*missing.error, QStringLiteral("The page image to recognise is empty or incomplete."));
  EXPECT_TRUE(leftBehind().isEmpty());
}

// A page without words is a success with no lines, not an error. With no line there is no lowest
// confidence either, and it must be absent rather than 0, which would read as a very poor page.
TEST_F(TesseractRun, TheRealEngineOnABlankPageGivesNoLinesAndLeavesNoFolder) {
  TesseractOcrService ocr = ocrForPlatform();
  ASSERT_TRUE(ocr.executable().has_value());
  // 32 by 32 pixels of four FF bytes each: opaque white.
  const auto result = await(ocr.recognize(QByteArray(32 * 32 * 4, char(0xFF)), 32, 32));
  ASSERT_TRUE(result.value) << result.error->toStdString();
  EXPECT_TRUE(result.value->lines.isEmpty());
  EXPECT_EQ(result.value->width, 32);
  EXPECT_EQ(result.value->height, 32);
  EXPECT_FALSE(result.value->minConfidence().has_value());
  EXPECT_EQ(result.value->charCount(), 0);
  EXPECT_TRUE(leftBehind().isEmpty());
}

// Takes the ways to fail once the engine has started: a bad exit, a good exit without a word list,
// and a list that cannot be decoded. After a bad exit the engine's error output is appended as it
// came, newline included. When only the list is absent that output is trimmed, and a silent engine
// leaves the sentence without a colon.
TEST_F(TesseractRun, FailuresCarryTheirSentenceAndLeaveNoFolder) {
  struct Case {
    const char* name;
    QByteArray script;
    QString error;
  };
  // $2 is the output base that the service passes, so "$2.tsv" is where it looks for the list. The
  // killed script prints nothing, hence the bare prefix. The last one writes the octal bytes 377
  // and 376, which cannot occur in UTF-8.
  const QList<Case> cases = {
      {"exit 1", "echo 'read_params_file: cannot open page' >&2\nexit 1\n",
       "Bad state: Tesseract failed: read_params_file: cannot open page\n"},
      {"killed", "kill -9 $$\n", "Bad state: Tesseract failed: "},
      {"no word list, with errors", "printf '  Warning: empty page  \\n' >&2\nexit 0\n",
       "Bad state: Tesseract ran but wrote no word list: Warning: empty page"},
      {"no word list, silent", "exit 0\n", "Bad state: Tesseract ran but wrote no word list"},
      {"word list not UTF-8", "printf 'level\\n5\\t\\377\\376\\n' > \"$2.tsv\"\n",
       "The word list that Tesseract wrote is not valid UTF-8."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a script file of its own, named after it: "exit 1" becomes fake-exit-1.
    const QString exe = tool(QStringLiteral("fake-%1").arg(QString::fromLatin1(c.name).replace(' ', '-')));
    ASSERT_TRUE(writeExecutable(exe, c.script));
    TesseractOcrService ocr(exe);
    // 4 x 4 x 4 = 64 bytes is a complete image, so the failure can only come from the script.
    const auto result = await(ocr.recognize(QByteArray(4 * 4 * 4, char(0xFF)), 4, 4));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, c.error);
    EXPECT_TRUE(leftBehind().isEmpty()) << leftBehind().join(' ').toStdString();
  }
}

// Three failures before an engine runs: no program known, a path where there is none, and too few
// pixels. The reason after "could not be started" is left open, so only the beginning of that
// sentence is compared.
TEST_F(TesseractRun, NoEngineOrAProgramThatCannotStartFailsWithoutLeavingAFolder) {
  TesseractOcrService none(std::nullopt);
  const auto missing = await(none.recognize(QByteArray(16, char(0xFF)), 2, 2));
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(*missing.error, kNoEngine);
  EXPECT_TRUE(leftBehind().isEmpty());

  TesseractOcrService gone(tool("not-there/tesseract"));
  const auto unstartable = await(gone.recognize(QByteArray(16, char(0xFF)), 2, 2));
  ASSERT_TRUE(unstartable.error);
  EXPECT_TRUE(unstartable.error->startsWith("Tesseract could not be started: ")) << unstartable.error->toStdString();
  EXPECT_TRUE(leftBehind().isEmpty());

  TesseractOcrService ocr(tool("unused"));
  // Two by two pixels need 16 bytes and this gives 15. No file exists at the tool's path, so
  // getting this sentence and not the one about starting shows that the size is checked first.
  const auto incomplete = await(ocr.recognize(QByteArray(15, char(0xFF)), 2, 2));
  ASSERT_TRUE(incomplete.error);
  EXPECT_EQ(*incomplete.error, "The page image to recognise is empty or incomplete.");
}

// The script writes down its arguments, copies the page image and answers with a fixed word list,
// which lets both directions of the exchange be checked. It runs twice, the second time with a
// tessdata folder beside the program; that must add two arguments between the output base and the
// other options.
TEST_F(TesseractRun, PassesTheArgumentsAndAnRgbaPngAndReadsItsWordList) {
  const QString exe = tool("tesseract");
  // Both records lie outside the working folder, which the service deletes before the test can
  // look at it.
  const QByteArray record = tool("args.txt").toUtf8();
  const QByteArray seen = tool("seen.png").toUtf8();
  // The first row stands at left 1 and the second at left 0. The text must follow the order of the
  // rows, while the box is their union from 0 to 2. The confidences 91.5 and 88.5 average 90,
  // reported as 0.9. The joined text has 39 characters, enough to pass as text.
  ASSERT_TRUE(writeExecutable(exe, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + "'\n"
                                   "cp \"$1\" '" + seen + "'\n"
                                   "printf '" + kHeader.toUtf8() + "\\n" +
                                       wordRow("1/1/1", 1, 0, 1, 1, "91.5", "Harbour").toUtf8() + "\\n" +
                                       wordRow("1/1/1", 0, 0, 1, 1, "88.5", "lights guide the northern ships").toUtf8() +
                                       "\\n' > \"$2.tsv\"\n"));
  // Blue, green, red, alpha: an opaque orange pixel and a half-transparent blue one.
  const QByteArray bgra("\x10\x80\xF0\xFF\xC0\x20\x00\x80", 8);

  // Checks the parsed line and returns the recorded arguments. The service is built anew for each
  // run, so a tessdata folder made in between is noticed whether it is looked for at construction
  // or at the call.
  auto recognizeOnce = [&]() -> QStringList {
    TesseractOcrService ocr(exe);
    const auto result = await(ocr.recognize(bgra, 2, 1));
    EXPECT_TRUE(result.value) << (result.error ? result.error->toStdString() : "");
    // ASSERT macros return without a value and cannot be used in a lambda that returns a list,
    // hence the plain return after an EXPECT.
    if (!result.value) return {};
    EXPECT_EQ(result.value->lines.size(), 1);
    if (!result.value->lines.isEmpty()) {
      const OcrLine& line = result.value->lines.first();
      EXPECT_EQ(line.text, "Harbour lights guide the northern ships");
      EXPECT_EQ(line.left, 0);
      EXPECT_EQ(line.width, 2);
      EXPECT_DOUBLE_EQ(*line.confidence, 0.9);
    }
    EXPECT_TRUE(leftBehind().isEmpty());
    return QString::fromUtf8(test::readFile(QString::fromUtf8(record))).split('\n', Qt::SkipEmptyParts);
  };

  // Expected in both runs in exactly this order, so a change to the service's command line has to
  // be made here as well.
  const QStringList tail = {"-l", "eng", "--psm", "3", "-c", "tessedit_create_tsv=1", "-c", "tessedit_create_txt=0"};
  const QStringList plain = recognizeOnce();
  // Image path and output base, then the eight options: ten arguments.
  ASSERT_EQ(plain.size(), 2 + tail.size()) << plain.join(' ').toStdString();
  // The file itself is gone by now; only its recorded path is taken apart. The working folder must
  // lie directly in the temporary folder, and the output base must lie beside the image.
  const QFileInfo image(plain[0]);
  EXPECT_EQ(image.fileName(), "page.png");
  EXPECT_TRUE(image.dir().dirName().startsWith("cartolan-ocr"));
  EXPECT_EQ(QFileInfo(image.path()).path(), m_temp.path());
  EXPECT_EQ(plain[1], image.dir().filePath("out"));
  EXPECT_EQ(plain.mid(2), tail);

  const QImage png(QString::fromUtf8(seen));
  ASSERT_EQ(png.size(), QSize(2, 1));
  EXPECT_TRUE(png.hasAlphaChannel());
  // Went in as 10 80 F0 FF with blue first, so a mix-up of red and blue would show here. The
  // second pixel must keep alpha 80 with its colours unscaled.
  EXPECT_EQ(png.pixel(0, 0), qRgba(0xF0, 0x80, 0x10, 0xFF));
  EXPECT_EQ(png.pixel(1, 0), qRgba(0x00, 0x20, 0xC0, 0x80));

  // The script lies in this folder too, so tessdata now stands beside the program. An empty folder
  // is enough.
  ASSERT_TRUE(QDir(m_tools.path()).mkdir("tessdata"));
  const QStringList withData = recognizeOnce();
  ASSERT_EQ(withData.size(), 4 + tail.size()) << withData.join(' ').toStdString();
  EXPECT_EQ(withData[2], "--tessdata-dir");
  EXPECT_EQ(withData[3], tool("tessdata"));
  EXPECT_EQ(withData.mid(4), tail);
}

// Tries the limit given with a call and then the one the service works out from the page. In the
// first case the process must really be gone, not merely no longer waited for.
TEST_F(TesseractRun, ATimeLimitStopsTheEngine) {
  const QString exe = tool("tesseract");
  const QByteArray pidFile = tool("pid").toUtf8();
  // exec puts sleep in the place of the shell under the same process id, so the recorded id is
  // that of the process to end, and killing it leaves no child running.
  ASSERT_TRUE(writeExecutable(exe, "echo $$ > '" + pidFile + "'\nexec sleep 30\n"));
  TesseractOcrService ocr(exe);
  const auto result = await(ocr.recognize(QByteArray(16, char(0xFF)), 2, 2, std::chrono::milliseconds(500)));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error, "Tesseract did not finish in time and was stopped.");
  const QString pid = QString::fromUtf8(test::readFile(QString::fromUtf8(pidFile))).trimmed();
  ASSERT_FALSE(pid.isEmpty());
  // Under Linux a process that still ran, or had ended without being waited for, would have its
  // entry here.
  EXPECT_FALSE(QFileInfo::exists("/proc/" + pid));
  EXPECT_TRUE(leftBehind().isEmpty());

  // Without a limit of the caller's, the page's own holds: it grows with the
  // page's pixels, and a page that runs past it fails as overrun.
  QList<qint64> asked;
  // Takes the place of the default limit, which is minutes long, so that the overrun comes after
  // 300 ms.
  ocr.setPageLimit([&asked](qint64 pixels) {
    asked.append(pixels);
    return std::chrono::milliseconds(300);
  });
  const auto overran = await(ocr.recognize(QByteArray(6 * 4 * 4, char(0xFF)), 6, 4));
  ASSERT_TRUE(overran.error);
  EXPECT_EQ(*overran.error, "Tesseract did not finish in time and was stopped.");
  // 6 x 4 = 24: the limit is asked for once, and with the number of pixels, not the 96 bytes.
  EXPECT_EQ(asked, QList<qint64>{24});
  EXPECT_TRUE(leftBehind().isEmpty());
  using std::chrono::minutes;
  // 3.74 million pixels against 19.36 million two lines below. The larger page has about 5.2 times
  // as many and must get more than twice the time, while a page of one pixel still has two
  // minutes.
  const std::chrono::milliseconds drawnPage = TesseractOcrService::defaultPageLimit(2200LL * 1700);
  EXPECT_GE(drawnPage, minutes(4));
  EXPECT_GT(TesseractOcrService::defaultPageLimit(2200LL * 2200 * 4), drawnPage * 2);
  EXPECT_GE(TesseractOcrService::defaultPageLimit(1), minutes(2));
}

// The script reports three things as the engine meets them: the thread limit in its environment,
// the name of the folder that holds the page, and its limit on data memory.
TEST_F(TesseractRun, EachPageRunsWithOneThreadAndAHelpersMemoryInAFolderNamedAfterThisProcess) {
  const QString exe = tool("tesseract");
  const QByteArray record = tool("seen.txt").toUtf8();
  // ulimit is built into the shell, so it tells the limit that the process itself runs under. The
  // list written has a single row, which is taken as the header: a success without lines.
  ASSERT_TRUE(writeExecutable(exe, "printf '%s\\n%s\\n%s\\n' \"$OMP_THREAD_LIMIT\" \"$(basename \"$(dirname \"$1\")\")\" "
                                   "\"$(ulimit -d)\" > '" +
                                       record + "'\nprintf 'level\\n' > \"$2.tsv\"\n"));
  // Whatever the user's environment says: several pages run at once already.
  const QByteArray oldLimit = qgetenv("OMP_THREAD_LIMIT");
  // Set in this program's own environment, from which a child would inherit it. The engine must
  // see 1 all the same.
  qputenv("OMP_THREAD_LIMIT", "8");
  TesseractOcrService ocr(exe);
  const auto result = await(ocr.recognize(QByteArray(16, char(0xFF)), 2, 2));
  // Put back before the next assertion, which could leave the function and let the 8 reach later
  // tests.
  if (oldLimit.isNull()) qunsetenv("OMP_THREAD_LIMIT");
  else qputenv("OMP_THREAD_LIMIT", oldLimit);
  ASSERT_TRUE(result.value) << result.error->toStdString();

  const QStringList seen = QString::fromUtf8(test::readFile(QString::fromUtf8(record))).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(seen.size(), 3);
  EXPECT_EQ(seen[0], "1");
  // Held to its share of memory (the shell counts KiB).
  EXPECT_EQ(seen[2], QString::number(recognitionShare().memoryLimit / 1024));
  EXPECT_GE(recognitionShare().memoryLimit, RecognitionShare::kRecognitionFloor);
  // The id in the name lets removeFoldersOfEndedRuns tell abandoned folders from those in use. The
  // hyphen closes it, so the prefix for 12 does not match a folder of process 123.
  EXPECT_EQ(TesseractOcrService::folderPrefix(), QStringLiteral("cartolan-ocr-%1-").arg(QCoreApplication::applicationPid()));
  EXPECT_TRUE(seen[1].startsWith(TesseractOcrService::folderPrefix())) << seen[1].toStdString();
  EXPECT_TRUE(leftBehind().isEmpty());
}

// The call is started but not awaited, because the test has to act while the engine runs; the
// event loop turns inside qWaitFor. The second call is made with the same stop, still thrown.
TEST_F(TesseractRun, AStopEndsTheRunningEngineAtOnceAndAThrownStopStartsNone) {
  // An engine that would take ten minutes: only the stop can end the call.
  const QString exe = tool("tesseract");
  const QString pidFile = tool("pid");
  ASSERT_TRUE(writeExecutable(exe, "echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 600\n"));
  TesseractOcrService ocr(exe);
  RecognitionStop stop;
  // Turns the outcome into a flag and a sentence. The coroutine writes through references after it
  // has been suspended, so both variables, and this lambda with its captures, must live until
  // ended is true.
  auto recognise = [&](bool& ended, QString& error) -> QCoro::Task<> {
    try {
      co_await ocr.recognizeUnlessStopped(&stop, QByteArray(16, char(0xFF)), 2, 2);
      error = QStringLiteral("recognised");
    } catch (const RecognitionStopped& e) {
      error = e.message();
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    ended = true;
  };

  bool ended = false;
  QString error;
  QCoro::Task<> running = recognise(ended, error);
  // The shell creates the file before it writes the id, so an empty file still means that the
  // engine is not ready to be stopped.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !test::readFile(pidFile).trimmed().isEmpty(); }, 60000));
  const qint64 pid = test::readFile(pidFile).trimmed().toLongLong();
  ASSERT_TRUE(test::processRuns(pid));
  // Also shows that leftBehind does see a working folder, without which the checks for an empty
  // list would prove little.
  EXPECT_EQ(leftBehind().size(), 1);
  stop.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 120000)) << "the engine was not ended";
  EXPECT_EQ(error, "Text recognition was stopped before it finished this page.");
  EXPECT_FALSE(test::processRuns(pid));
  EXPECT_TRUE(leftBehind().isEmpty());

  // Still thrown: no folder, no process.
  QFile::remove(pidFile);
  bool endedAgain = false;
  QString errorAgain;
  QCoro::Task<> again = recognise(endedAgain, errorAgain);
  ASSERT_TRUE(QTest::qWaitFor([&] { return endedAgain; }, 60000));
  EXPECT_EQ(errorAgain, "Text recognition was stopped before it finished this page.");
  // The script would write this file as its first act.
  EXPECT_FALSE(QFile::exists(pidFile));
  EXPECT_TRUE(leftBehind().isEmpty());
}

// Starts three pages more than may run at once and goes through three phases: engines held with
// the rest waiting, a stop for all of them, and a second round that is allowed to finish. Since
// held engines do not end, the number of starts is also the number running at once.
TEST_F(TesseractRun, NoMorePagesAreRecognisedAtOnceThanThereAreCoresAndAWaitingPageIsTheFilesWaitOnOthers) {
  // Each engine notes its start, then holds until the test lets it go.
  const QString exe = tool("tesseract");
  const QString started = tool("started");
  const QString go = tool("go");
  // Every engine appends a line of its own and then polls for the go file, at most 6000 times at
  // 0.05 seconds. After about five minutes it ends by itself, so a failed test leaves no engine
  // for good.
  ASSERT_TRUE(writeExecutable(exe, "echo $$ >> '" + started.toUtf8() + "'\ni=0\nwhile [ ! -e '" + go.toUtf8() +
                                       "' ] && [ $i -lt 6000 ]; do sleep 0.05; i=$((i+1)); done\n"
                                       "printf 'level\\n' > \"$2.tsv\"\n"));
  TesseractOcrService ocr(exe);
  RecognitionStop stop;
  // How many pages may run at once on this machine. With 4 turns, 7 pages are started and 3 have
  // to wait.
  const int cores = recognitionShare().turns;
  const int pages = cores + 3;
  // Where a page's coroutine leaves its result. ended is set last, so outcome is final once it is
  // true.
  struct Page {
    bool ended = false;
    QString outcome;
  };
  // Sized once and not grown: the coroutines hold references to its elements, which a reallocation
  // would break.
  std::vector<Page> outcomes(pages);
  auto recognise = [&](Page& page) -> QCoro::Task<> {
    try {
      co_await ocr.recognizeUnlessStopped(&stop, QByteArray(16, char(0xFF)), 2, 2);
      page.outcome = QStringLiteral("recognised");
    } catch (const std::exception& e) {
      page.outcome = QString::fromUtf8(e.what());
    }
    page.ended = true;
  };
  // Counts engines ever started, ended ones included, until the file is removed.
  auto startedCount = [&] { return test::readFile(started).count('\n'); };
  std::vector<QCoro::Task<>> running;
  for (int i = 0; i < pages; ++i) {
    // Names 100 + i as the owner of the wait that begins here. The object lives only for this pass
    // of the loop, so the owner has to be taken up before recognise first gives control back.
    const ApartWait::Owning owning(100 + i);
    running.push_back(recognise(outcomes[i]));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return startedCount() >= cores; }, 120000));
  // Gives a surplus engine time to show itself; without the pause the count could be read before
  // it had started.
  QTest::qWait(300);
  EXPECT_EQ(startedCount(), cores) << "more engines than cores";
  // Every page waits on others, running or waiting for its turn: a death of
  // the program now is none of their files' doing.
  EXPECT_EQ(ApartWait::count(), pages);
  for (int i = 0; i < pages; ++i) EXPECT_EQ(ApartWait::countOf(100 + i), 1) << i;

  // A stop ends the waiting pages without starting them, as the running ones.
  stop.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::all_of(outcomes.begin(), outcomes.end(), [](const Page& p) { return p.ended; }); }, 120000));
  for (const Page& page : outcomes) EXPECT_EQ(page.outcome, "Text recognition was stopped before it finished this page.");
  EXPECT_EQ(startedCount(), cores);
  EXPECT_EQ(ApartWait::count(), 0);

  // The turns are all given back: as many pages again all run, the cores
  // first and the rest as turns come free.
  stop.reset();
  // The count begins again at zero. The go file does not exist yet, so the engines of this round
  // hold as well.
  QFile::remove(started);
  std::vector<Page> again(pages);
  running.clear();
  for (int i = 0; i < pages; ++i) running.push_back(recognise(again[i]));
  ASSERT_TRUE(QTest::qWaitFor([&] { return startedCount() >= cores; }, 120000));
  QTest::qWait(300);
  EXPECT_EQ(startedCount(), cores);
  // Creating the file is enough, since the scripts only test that it exists. The held engines end,
  // and those that get the free turns pass straight through.
  QFile(go).open(QIODevice::WriteOnly);
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::all_of(again.begin(), again.end(), [](const Page& p) { return p.ended; }); }, 300000));
  for (const Page& page : again) EXPECT_EQ(page.outcome, "recognised");
  // With 4 turns that makes 7 starts: 4 before the go file appeared and 3 after.
  EXPECT_EQ(startedCount(), pages);
  EXPECT_TRUE(leftBehind().isEmpty());
}

// The script adds a line for each run, so the file tells which calls got through: one before the
// stop, one made on the engine directly, one after the reset, and none while stopped.
TEST_F(TesseractRun, AStoppableServiceFailsEveryPageWhileStoppedAndWorksAgainWhenReset) {
  const QString exe = tool("tesseract");
  const QString calls = tool("calls");
  ASSERT_TRUE(writeExecutable(exe, "echo x >> '" + calls.toUtf8() + "'\nprintf 'level\\n' > \"$2.tsv\"\n"));
  TesseractOcrService engine(exe);
  StoppableOcr ocr(engine);
  EXPECT_TRUE(await(ocr.recognize(QByteArray(16, char(0xFF)), 2, 2)).value);
  ocr.stop();
  // Twice, because the stop must hold until reset and not be used up by the first page it fails.
  for (int i = 0; i < 2; ++i) {
    const auto stopped = await(ocr.recognize(QByteArray(16, char(0xFF)), 2, 2));
    ASSERT_TRUE(stopped.error);
    EXPECT_EQ(*stopped.error, "Text recognition was stopped before it finished this page.");
  }
  EXPECT_TRUE(await(engine.recognize(QByteArray(16, char(0xFF)), 2, 2)).value) << "the engine itself was not stopped";
  ocr.reset();
  EXPECT_TRUE(await(ocr.recognize(QByteArray(16, char(0xFF)), 2, 2)).value);
  EXPECT_EQ(test::readFile(calls), "x\nx\nx\n");
}

// Uses the ids of one real process that has ended and one that still runs. A removal needs all of
// it together: a true folder, the prefix, a readable id, and no process with that id.
TEST(TesseractLeftovers, OnlyFoldersOfProgramsThatNoLongerRunAreRemoved) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  QProcess ended;
  ended.start(QStringLiteral("true"), {});
  ASSERT_TRUE(ended.waitForStarted());
  // Read before waitForFinished, because QProcess gives 0 once the process has ended.
  const qint64 endedPid = ended.processId();
  ASSERT_TRUE(ended.waitForFinished());
  QProcess running;
  // Sleeps far longer than the checks take and is killed at the end of the test.
  running.start(QStringLiteral("sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(running.waitForStarted());
  const QString runningPid = QString::number(running.processId());
  const QString endedRun = QStringLiteral("cartolan-ocr-%1-").arg(endedPid);

  const QDir root(temp.path());
  // Puts a file and a subfolder into each folder, so the removal has to clear the contents as
  // well.
  auto folder = [&](const QString& name) {
    EXPECT_TRUE(root.mkpath(name + "/inner"));
    QFile page(root.filePath(name + "/page.png"));
    EXPECT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("picture");
  };
  folder(endedRun + "Ab12Cd");                            // a killed run's page: removed
  folder(TesseractOcrService::folderPrefix() + "Ef34Gh");  // this program's own page
  folder("cartolan-ocr-" + runningPid + "-Ij56Kl");       // another program that runs
  folder("cartolan-ocr-Mn78Op");                          // no process id: whose is not known
  // The x keeps the id from being read as a number, so the folder stays although the digits are
  // those of an ended process.
  folder("cartolan-ocr-x" + QString::number(endedPid) + "-Qr90St");
  folder("kept");
  ASSERT_TRUE(QFile::link(root.filePath("kept"), root.filePath(endedRun + "link")));  // a link is never followed
  QFile plain(root.filePath(endedRun + "file"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();

  EXPECT_EQ(TesseractOcrService::removeFoldersOfEndedRuns(temp.path()), 1);
  // System makes the listing include links whose target is gone, so the link shows up whatever
  // happened to the folder it points to.
  QStringList left = root.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  // Process ids differ from run to run and with them the order of the names, so both lists are
  // sorted before they are compared.
  left.sort();
  QStringList expected = {TesseractOcrService::folderPrefix() + "Ef34Gh", "cartolan-ocr-" + runningPid + "-Ij56Kl",
                          "cartolan-ocr-Mn78Op", "cartolan-ocr-x" + QString::number(endedPid) + "-Qr90St",
                          endedRun + "file", endedRun + "link", "kept"};
  expected.sort();
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(QFile::exists(root.filePath("kept/page.png")));
  EXPECT_EQ(TesseractOcrService::removeFoldersOfEndedRuns(temp.path()), 0);
  running.kill();
  running.waitForFinished();
}

// The program's folder goes ahead of the search folders, with the engine either in a tesseract
// subfolder or directly in it. Among the search folders the first with a runnable file wins.
TEST(TesseractFind, LooksBesideTheProgramThenInTheSearchFolders) {
  QTemporaryDir dir;
  const QDir root(dir.path());
  // Creates the file with the folders above it. With runnable false it lacks the right to execute
  // and must be passed over like a file that is not there.
  auto executable = [&](const QString& relative, bool runnable) {
    root.mkpath(QFileInfo(root.filePath(relative)).path());
    QFile f(root.filePath(relative));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    f.setPermissions(runnable ? QFileDevice::ReadOwner | QFileDevice::ExeOwner : QFileDevice::ReadOwner);
  };
  executable("app/tesseract/tesseract", true);
  executable("flat/tesseract", true);
  executable("bin/tesseract", true);
  executable("plain/tesseract", false);
  root.mkpath("empty");

  const QString bin = root.filePath("bin");
  struct Case {
    QString program;
    QStringList folders;
    std::optional<QString> found;
  };
  // The first two find the engine beside the program although bin has one too. The third passes
  // over plain, whose file cannot be run, and goes on to bin. The last finds nothing: plain is no
  // use, and "bin" is here a relative path.
  const QList<Case> cases = {
      {root.filePath("app"), {bin}, root.filePath("app/tesseract/tesseract")},
      {root.filePath("flat"), {bin}, root.filePath("flat/tesseract")},
      {root.filePath("empty"), {root.filePath("plain"), bin}, root.filePath("bin/tesseract")},
      {QString(), {bin}, root.filePath("bin/tesseract")},
      {root.filePath("empty"), {root.filePath("plain"), "bin", ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.toStdString() + " " + c.folders.join(':').toStdString());
    EXPECT_EQ(TesseractOcrService::findExecutable(c.program, c.folders), c.found);
  }
  // Without arguments the usual places of this computer are searched, so an engine must be
  // installed.
  const auto installed = TesseractOcrService::findExecutable();
  ASSERT_TRUE(installed.has_value());
  EXPECT_TRUE(installed->endsWith("/tesseract"));
}

// Rows with the same block, paragraph and line make one line, and lines stand in the order in
// which their key first appears: 1/1/2 comes before 1/1/1 and still takes in a row that follows
// later. The level 1 row, the blank word and the row of eleven fields add nothing.
TEST(TesseractParse, GroupsWordsIntoLinesWithBoxesAndConfidence) {
  // Joined with carriage returns as well, which must not end up in the last field, the text.
  const QString tsv = QStringList{
      kHeader,
      "1\t1\t0\t0\t0\t0\t0\t0\t640\t480\t-1\t",
      wordRow("1/1/2", 10, 20, 30, 5, "90", "Second"),
      wordRow("1/1/2", 50, 18, 20, 9, "70", "line"),
      wordRow("1/1/1", 5, 5, 40, 8, "x", "Harbour"),
      wordRow("1/1/1", 50, 5, 40, 8, "", "lights"),
      wordRow("2/1/1", 0, 100, 10, 10, "80", "   "),
      "5\t1\t3\t1\t1\t1\t0\t0\t10\t10\t80",
      wordRow("1/1/2", 80, 19, 30, 6, "abc", "continues here"),
      wordRow("4/1/1", 1, 1, 1, 1, "50", "words"),
  }.join("\r\n");
  const OcrPage page = TesseractOcrService::parse(tsv, 640, 480);
  EXPECT_EQ(page.width, 640);
  EXPECT_EQ(page.height, 480);
  ASSERT_EQ(page.lines.size(), 3);

  const OcrLine& first = page.lines[0];
  // The words cover 10 to 40, 50 to 70 and 80 to 110 across, and 20 to 25, 18 to 27 and 19 to 25
  // down. Their union starts at 10, 18 and measures 100 by 9. The confidence averages 90 and 70
  // only, as "abc" is not a number.
  EXPECT_EQ(first.text, "Second line continues here");
  EXPECT_EQ(first.left, 10);
  EXPECT_EQ(first.top, 18);
  EXPECT_EQ(first.width, 100);
  EXPECT_EQ(first.height, 9);
  EXPECT_DOUBLE_EQ(*first.confidence, 0.8);

  EXPECT_EQ(page.lines[1].text, "Harbour lights");
  // Neither word has a readable confidence, so the line has none; it does not count as 0.
  EXPECT_FALSE(page.lines[1].confidence.has_value());
  EXPECT_EQ(page.lines[2].text, "words");
  // The lowest of 0.8 and 0.5; the line without a confidence is left out.
  EXPECT_DOUBLE_EQ(*page.minConfidence(), 0.5);
  // Spaces within a line count, the breaks between lines do not: 45 in all.
  EXPECT_EQ(page.charCount(), 26 + 14 + 5);
}

// The row is kept: "left" and "abc" become 0 while the readable 7 and 3 stay, so a damaged box
// does not cost the word.
TEST(TesseractParse, BoxFieldsThatAreNotNumbersCountAsZero) {
  const QString tsv = kHeader + "\n" + "5\t1\t1\t1\t1\t1\tleft\t7\tabc\t3\t50\tHarbour lights guide northern ships";
  const OcrPage page = TesseractOcrService::parse(tsv, 100, 100);
  ASSERT_EQ(page.lines.size(), 1);
  EXPECT_EQ(page.lines[0].left, 0);
  EXPECT_EQ(page.lines[0].top, 7);
  EXPECT_EQ(page.lines[0].width, 0);
  EXPECT_EQ(page.lines[0].height, 3);
}

// Whatever the reason for having no lines, the page keeps the size it was given. The last two
// cases have sound rows and lose them because the page as a whole does not look like text.
TEST(TesseractParse, PagesWithoutUsableWordsHaveNoLines) {
  // 26 characters, enough to pass as text, so the case that uses it alone is empty only because
  // its row is taken as the header.
  const QString words = wordRow("1/1/1", 0, 0, 5, 5, "90", "Harbour lights guide ships");
  const QList<QPair<const char*, QString>> cases = {
      {"empty text", ""},
      {"header only", kHeader},
      {"levels 1 to 4", kHeader + "\n1\t1\t0\t0\t0\t0\t0\t0\t9\t9\t-1\t\n4\t1\t1\t1\t1\t0\t0\t0\t9\t9\t-1\t"},
      {"eleven fields", kHeader + "\n5\t1\t1\t1\t1\t1\t0\t0\t5\t5\tHarbour lights guide ships home"},
      {"no header, so the one row is taken as one", words},
      {"23 code units of letters", kHeader + "\n" + wordRow("1/1/1", 0, 0, 5, 5, "90", "abcdefghijklmnopqrstuvw")},
      {"a table of figures", kHeader + "\n" + wordRow("1/1/1", 0, 0, 5, 5, "90", "12.5 17.9 22.4 31.0 44.8 59.1")},
  };
  for (const auto& [name, tsv] : cases) {
    SCOPED_TRACE(name);
    const OcrPage page = TesseractOcrService::parse(tsv, 31, 17);
    EXPECT_TRUE(page.lines.isEmpty());
    EXPECT_EQ(page.width, 31);
    EXPECT_EQ(page.height, 17);
  }
}

// Two conditions must hold: at least 24 UTF-16 code units after trimming, and at least 60% of them
// letters or white space.
TEST(TesseractParse, LooksLikeText) {
  // "abcdefghijklm 12345678901" has 13 letters and a space, 14 of 25 or 56%, and fails; one more
  // letter in place of a digit makes 15 of 25 and passes. In the last row the byte-order mark
  // decides: 14 letters of 24 would be 58%, with the mark it is 15 of 24 or 62.5%.
  const QList<QPair<QString, bool>> cases = {
      {"abcdefghijklmnopqrstuvw", false},             // 23 code units
      {"  abcdefghijklmnopqrstuvwx  ", true},         // 24 after trimming
      {"abcdefghijklm 12345678901", false},           // 14 of 25
      {"abcdefghijklmn 1234567890", true},            // exactly 60%
      {"Καλημέρα κόσμε 1234567890", true},            // Greek letters count: 15 of 25
      {"Добрый день друзья 12345", true},             // Cyrillic
      {"東京都の港に灯台が七つあります1234567890", true},  // 15 of 25 are letters
      {"12.5 17.9 22.4 31.0 44.8 59.1 63.2", false},  // figures and spaces
      {QString("ab\uFEFFcdefghijklmn123456789"), true},  // the byte-order mark counts as white space
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(looksLikeText(text), expected);
  }
}

}  // namespace
}  // namespace cartolan
