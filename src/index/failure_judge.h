// Tells failures that are not a file's fault from those that are: a text
// recognition engine that does not work at all (found by a self-test on a blank
// page), and a streak of files failing the same way (a fault of the system that
// would otherwise wrongly fail a whole library).
#pragma once

#include <QList>
#include <QString>
#include <QCoroTask>

#include <chrono>
#include <optional>

#include "data/shared_outcome.h"
#include "data/user_error.h"
#include "index/platform_host.h"

namespace cartolan {

namespace sqlite {
class Connection;
}
class OcrService;

// Text recognition failed its self-test: nothing that needs it can be read now.
class OcrBrokenError : public UserError {
 public:
  explicit OcrBrokenError(const QString& detail);
  // The self-test's failure text.
  const QString& detail() const noexcept { return m_detail; }

 private:
  QString m_detail;
};

// One per deep-read run. Used from one coroutine at a time: the files of a run
// are judged one after another.
class FailureJudge {
 public:
  static constexpr int kThreshold = 5;  // files in a row with the same signature
  static constexpr std::chrono::milliseconds kSelfTestLimit{30000};

  // `ocr` is not owned and must outlive the judge.
  explicit FailureJudge(OcrService& ocr);

  // Recognises an opaque white 32 × 32 page, waiting at most `limit` (the engine
  // is stopped when it runs longer). None when recognition returned, whatever
  // it found; otherwise the failure's text. Never fails itself.
  static QCoro::Task<std::optional<QString>> selfTest(OcrService& ocr, std::chrono::milliseconds limit = kSelfTestLimit);
  // The self-test shared by the files a reader reads at once: the first to
  // ask runs it into `shared`, the others wait for what it gives. `shared`
  // and `ocr` must outlive the task.
  static QCoro::Task<std::optional<QString>> sharedSelfTest(
      std::optional<SharedOutcome<std::optional<QString>>>& shared, OcrService& ocr);

  // The error text with its particulars (addresses, paths, quoted parts,
  // numbers) masked, cut to 160 UTF-16 code units.
  static QString signatureOf(const QString& text);

  // Whether the failure of file `fileId` with error text `error` should not be
  // charged to the file: the same failure as the engine's self-test (run once,
  // on the first call), or the failure that completes a streak of kThreshold
  // files. In the latter case stopError() is set and the run should end.
  QCoro::Task<bool> notFileFault(qint64 fileId, QString error);

  // After a file was read without error: the streak starts again.
  void fileSucceeded();

  QList<qint64> streak() const { return m_streak; }
  const std::optional<QString>& stopError() const { return m_stopError; }
  bool selfTested() const { return m_selfTested; }
  const std::optional<QString>& selfTestFailure() const { return m_selfTestFailure; }

 private:
  OcrService& m_ocr;
  bool m_selfTested = false;
  std::optional<QString> m_selfTestFailure;
  std::optional<QString> m_selfTestSignature;
  std::optional<QString> m_lastSignature;
  QList<qint64> m_streak;
  std::optional<QString> m_stopError;
};

// Settles what the last exit of the app left behind when the operating system
// ended it (`record`, as PlatformHost::lastExitReason reports it; the shell
// calls this once after the first frame). Each record is handled once: its
// timestamp is kept under the setting "exit_reason_handled_at". Returns the
// attempts given back: 0 without a record (always so on the desktop, whose
// host reports none) or for a record already handled. Database errors pass on.
int refundAfterExit(sqlite::Connection& connection, const std::optional<ExitRecord>& record);

}  // namespace cartolan
