// The failure judge: error signatures, the streak of five, and the self-test of
// the real Tesseract, of no Tesseract and of one that hangs.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "index/failure_judge.h"
#include "index/tesseract_ocr_service.h"
#include "support/run_task.h"
#include "support/fixtures.h"

namespace cartolan {
namespace {

using test::await;

// Waits for the judge's verdict: true means the file is not to blame. If no verdict arrives, the
// test is marked as failed and false is returned so that it can go on.
bool judgeSays(FailureJudge& judge, qint64 fileId, const QString& error) {
  const auto outcome = await(judge.notFileFault(fileId, error));
  EXPECT_TRUE(outcome.value.has_value());
  return outcome.value.value_or(false);
}

TEST(FailureJudge, SignaturesMaskTheParticulars) {
  struct Case {
    QString a, b;
    bool same;
  };
  // Each pair differs in its particulars or in its wording. Particulars must be masked to the same
  // signature, while different wording must keep the two apart. In the last pair the cut at 160
  // leaves one character after the 159 x's, and "f" against "s" is enough to differ.
  const QList<Case> cases = {
      {"Cannot open /home/ana/Scans/report-2019.pdf, giving up", "Cannot open /srv/x.pdf, giving up", true},
      {"Cannot open C:\\Users\\ana\\a.pdf (locked)", "Cannot open D:/b/c.pdf (locked)", true},
      {"Cannot open \\\\server\\share\\a.pdf", "Cannot open /mnt/b.pdf", true},
      {"Fetch of https://example.org/a?b=1 failed", "Fetch of file:///tmp/x failed", true},
      {"Font 'Arial Bold' missing", "Font \"Times\" missing", true},
      {"Page 12 of 340 is damaged", "Page 7 of 9 is damaged", true},
      // A path ends at white space, a comma or a closing parenthesis: what follows counts.
      {"Cannot open /a/b.pdf disk full", "Cannot open /a/b.pdf access denied", false},
      {"Cannot open /a/b.pdf (disk full)", "Cannot open /a/b.pdf (access denied)", false},
      {"Cannot open /a/b.pdf, disk full", "Cannot open /a/b.pdf, access denied", false},
      {"Cannot open file", "Cannot read file", false},
      // Only what follows the first 160 characters differs.
      {QString(160, 'x') + "first", QString(160, 'x') + "second", true},
      {QString(159, 'x') + "first", QString(159, 'x') + "second", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.toStdString() + " | " + c.b.toStdString());
    EXPECT_EQ(FailureJudge::signatureOf(c.a) == FailureJudge::signatureOf(c.b), c.same)
        << FailureJudge::signatureOf(c.a).toStdString() << " | " << FailureJudge::signatureOf(c.b).toStdString();
  }
  // Masks one of each kind. The digits in "Q3" and "q3.pdf" disappear with the quote and the path
  // around them, so only the page number turns into "#".
  EXPECT_EQ(FailureJudge::signatureOf("Read 'Q3 report' at https://x.org/a from C:\\Docs\\q3.pdf, page 12"),
            "Read <q> at <uri> from <path>, page #");
  EXPECT_EQ(FailureJudge::signatureOf(QString(300, 'a')).size(), 160);
  // A character outside the basic plane is never cut in half.
  const QString astral = QString(159, 'a') + QString::fromUcs4(U"\U0001D400") + "tail";
  // The character takes two UTF-16 units, the 160th and the 161st. A plain cut would keep its
  // first half, so the signature stops at 159 instead.
  EXPECT_EQ(FailureJudge::signatureOf(astral), QString(159, 'a'));
}

TEST(FailureJudge, FiveFilesInARowWithTheSameSignatureStopTheRun) {
  TesseractOcrService ocr = ocrForPlatform();
  FailureJudge judge(ocr);
  // The paths differ but are masked, so all four errors share one signature and the streak grows.
  for (qint64 id = 1; id <= 4; ++id) EXPECT_FALSE(judgeSays(judge, id, QStringLiteral("Cannot open /f/%1.pdf").arg(id)));
  // The self-test has run by now and found the engine working, so only the length of the streak
  // can stop the run. This needs a real Tesseract on the machine.
  EXPECT_TRUE(judge.selfTested());
  EXPECT_FALSE(judge.selfTestFailure().has_value());
  EXPECT_FALSE(judge.stopError().has_value());
  EXPECT_EQ(judge.streak(), (QList<qint64>{1, 2, 3, 4}));
  EXPECT_TRUE(judgeSays(judge, 5, "Cannot open /f/5.pdf"));
  // The stop error is the fifth file's own message with its path, not the masked signature.
  EXPECT_EQ(judge.stopError(), QString("Cannot open /f/5.pdf"));
  EXPECT_EQ(judge.streak(), (QList<qint64>{1, 2, 3, 4, 5}));
  EXPECT_EQ(FailureJudge::kThreshold, 5);
}

TEST(FailureJudge, ASuccessOrADifferentErrorStartsTheStreakAgain) {
  TesseractOcrService ocr = ocrForPlatform();
  FailureJudge judge(ocr);
  for (qint64 id = 1; id <= 4; ++id) EXPECT_FALSE(judgeSays(judge, id, "Out of disk space"));
  judge.fileSucceeded();
  EXPECT_TRUE(judge.streak().isEmpty());
  for (qint64 id = 5; id <= 8; ++id) EXPECT_FALSE(judgeSays(judge, id, "Out of disk space"));
  // A different error does not just end the streak of four, it starts a new one with file 9 as its
  // first member.
  EXPECT_FALSE(judgeSays(judge, 9, "Damaged page 3"));
  EXPECT_EQ(judge.streak(), (QList<qint64>{9}));
  for (qint64 id = 10; id <= 13; ++id) EXPECT_FALSE(judgeSays(judge, id, "Out of disk space"));
  EXPECT_FALSE(judge.stopError().has_value());
  // Nine files have now failed with this error, but only 10 to 14 came in a row.
  EXPECT_TRUE(judgeSays(judge, 14, "Out of disk space"));
  EXPECT_EQ(judge.streak(), (QList<qint64>{10, 11, 12, 13, 14}));
}

TEST(FailureJudge, WithoutAnEngineItsOwnErrorIsNeverTheFilesFault) {
  const QString noEngine = QStringLiteral(
      "Bad state: No OCR engine on this computer. Tesseract was not found beside the app or in the usual places.");
  // No executable at all, so the self-test fails with the same text that a file would report.
  TesseractOcrService none(std::nullopt);
  // The outer optional tells whether the wait gave a result, the inner one holds the self-test's
  // failure; here both are filled.
  EXPECT_EQ(await(FailureJudge::selfTest(none)).value, std::optional<std::optional<QString>>(noEngine));

  FailureJudge judge(none);
  // The verdict is true from the first file on, with no wait for five, and these files never enter
  // the streak.
  for (qint64 id = 1; id <= 7; ++id) EXPECT_TRUE(judgeSays(judge, id, noEngine));
  EXPECT_EQ(judge.selfTestFailure(), noEngine);
  EXPECT_TRUE(judge.streak().isEmpty());
  EXPECT_FALSE(judge.stopError().has_value());
  // A failed self-test does not excuse every error: one unrelated to the engine is still counted
  // against its file.
  EXPECT_FALSE(judgeSays(judge, 8, "Damaged page 3"));
  EXPECT_EQ(judge.streak(), (QList<qint64>{8}));
}

TEST(FailureJudge, SelfTestOfTheRealEnginePasses) {
  TesseractOcrService ocr = ocrForPlatform();
  // Tells a machine without Tesseract apart from one whose Tesseract fails the self-test.
  ASSERT_TRUE(ocr.executable().has_value());
  const auto outcome = await(FailureJudge::selfTest(ocr));
  ASSERT_TRUE(outcome.value.has_value());
  EXPECT_EQ(*outcome.value, std::nullopt) << outcome.value->value_or("").toStdString();
}

TEST(FailureJudge, SelfTestStopsAnEngineThatTakesTooLong) {
  QTemporaryDir dir;
  const QString exe = dir.filePath("tesseract");
  const QString pidFile = dir.filePath("pid");
  QFile script(exe);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The exec makes sleep take over the shell's process, so the recorded pid is that of the process
  // that hangs. Without it, sleep would be a child with a pid of its own, and the check at the end
  // could miss it.
  script.write("#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60\n");
  // Must be closed before it is run: Linux refuses to execute a file that is still open for
  // writing.
  script.close();
  ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));

  TesseractOcrService ocr(exe);
  const auto outcome = await(FailureJudge::selfTest(ocr, std::chrono::milliseconds(500)));
  ASSERT_TRUE(outcome.value.has_value());
  EXPECT_EQ(*outcome.value, QString("Tesseract did not finish in time and was stopped."));
  const QString pid = QString::fromUtf8(test::readFile(pidFile)).trimmed();
  // An empty pid would turn the next check into one for /proc/ itself, which exists. It also
  // proves that the script got as far as starting.
  ASSERT_FALSE(pid.isEmpty());
  EXPECT_FALSE(QFileInfo::exists("/proc/" + pid)) << "tesseract " << pid.toStdString() << " is still running";
}

TEST(FailureJudge, OcrBrokenErrorNamesTheDetail) {
  const OcrBrokenError error("Bad state: Tesseract failed: no eng.traineddata");
  EXPECT_EQ(error.message(),
            "Text recognition is not working on this device, so pictures and scans were not read. Nothing was marked "
            "as read. (Bad state: Tesseract failed: no eng.traineddata)");
  EXPECT_EQ(error.detail(), "Bad state: Tesseract failed: no eng.traineddata");
}

TEST(RefundAfterExit, HandlesEachExitRecordOnceAndRefundsNothingOnTheDesktop) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  CartolanDatabase database = CartolanDatabase::open(dir.filePath("cartolan-index.db"));
  SettingsRepository settings(database.connection());
  const QString key = QStringLiteral("exit_reason_handled_at");

  // The desktop host reports no record: nothing is written.
  EXPECT_EQ(refundAfterExit(database.connection(), std::nullopt), 0);
  EXPECT_FALSE(settings.text(key).has_value());

  // A record is handled once, and its timestamp kept as decimal text.
  const ExitRecord record{3, 1765700000123};
  EXPECT_EQ(refundAfterExit(database.connection(), record), 0);
  // The timestamp does not fit in 32 bits, so the exact digits also show that it was not cut
  // short. It is stored even though nothing was refunded.
  EXPECT_EQ(settings.text(key), "1765700000123");
  EXPECT_EQ(refundAfterExit(database.connection(), record), 0);
  EXPECT_EQ(settings.text(key), "1765700000123");
  // A later timestamp counts as a new exit and replaces the stored one.
  EXPECT_EQ(refundAfterExit(database.connection(), ExitRecord{3, 1765700009999}), 0);
  EXPECT_EQ(settings.text(key), "1765700009999");
}

}  // namespace
}  // namespace cartolan
