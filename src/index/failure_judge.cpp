/*
 * Decides whether a failure belongs to the file or to its surroundings by comparing masked error
 * texts. The first failure reported to a judge runs the engine's self-test, whose masked error is
 * kept; later failures that match it are not charged and leave the streak alone. Other failures
 * build a streak, which a success or a different error starts afresh. Apart from the judge, a
 * settings entry keeps an exit record from being handled twice.
 */
#include "index/failure_judge.h"
#include "data/text_cut.h"

#include <QRegularExpression>

#include <exception>

#include "data/settings_repository.h"
#include "index/ocr_service.h"

namespace cartolan {

OcrBrokenError::OcrBrokenError(const QString& detail)
    : UserError(QStringLiteral("Text recognition is not working on this device, so pictures and scans were not "
                               "read. Nothing was marked as read. (") +
                detail + QLatin1Char(')')),
      m_detail(detail) {}

FailureJudge::FailureJudge(OcrService& ocr) : m_ocr(ocr) {}

QCoro::Task<std::optional<QString>> FailureJudge::sharedSelfTest(
    std::optional<SharedOutcome<std::optional<QString>>>& shared, OcrService& ocr) {
  if (!shared) {
    SharedOutcome<std::optional<QString>> testing;
    // Stored before the first suspension, so that a caller arriving while the test runs finds it
    // and waits instead of starting another.
    shared = testing;
    try {
      QCoro::Task<std::optional<QString>> running = selfTest(ocr);
      testing.setValue(co_await std::move(running));
    } catch (...) {
      // A stop rethrown by selfTest lands here too; the outcome must be settled either way, or the
      // waiters would never resume.
      testing.setError(std::current_exception());
    }
  }
  QCoro::Task<std::optional<QString>> waiting = shared->wait();
  co_return co_await std::move(waiting);
}

QCoro::Task<std::optional<QString>> FailureJudge::selfTest(OcrService& ocr, std::chrono::milliseconds limit) {
  constexpr int kEdge = 32;
  try {
    // 32 × 32 pixels of four bytes make 4096 bytes, all 0xFF. The result is dropped, since
    // returning at all is the pass.
    co_await ocr.recognize(QByteArray(kEdge * kEdge * 4, char(0xFF)), kEdge, kEdge, limit);
    co_return std::nullopt;
  } catch (const RecognitionStopped&) {
    throw;  // a pause says nothing of the engine
  } catch (const UserError& error) {
    co_return error.message();
  } catch (const std::exception& error) {
    co_return QString::fromUtf8(error.what());
  }
}

QString FailureJudge::signatureOf(const QString& text) {
  // \s and \S follow Unicode white space, as the messages may come from anywhere.
  static const QRegularExpression kAddress(QStringLiteral("[a-z]+://\\S+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression kPath(QStringLiteral("([A-Za-z]:)?[\\\\/][^\\s,)]+"),
                                        QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression kQuoted(QStringLiteral("'[^']*'|\"[^\"]*\""));
  static const QRegularExpression kDigits(QStringLiteral("[0-9]+"));

  // "Page 12 of C:\a\b.pdf failed after 30000 ms" becomes "Page # of <path> failed after # ms".
  QString signature = text;
  // Addresses go before paths, as the path rule would take a scheme's last letter and colon for a
  // drive.
  signature.replace(kAddress, QStringLiteral("<uri>"));
  signature.replace(kPath, QStringLiteral("<path>"));
  signature.replace(kQuoted, QStringLiteral("<q>"));
  signature.replace(kDigits, QStringLiteral("#"));
  constexpr qsizetype kLength = 160;
  // Cut only after masking, so that particulars of different length do not shift where the text
  // ends.
  return leftWhole(signature, kLength);
}

QCoro::Task<bool> FailureJudge::notFileFault(qint64 fileId, QString error) {
  const QString signature = signatureOf(error);
  if (!m_selfTested) {
    m_selfTested = true;
    m_selfTestFailure = co_await selfTest(m_ocr);
    if (m_selfTestFailure) m_selfTestSignature = signatureOf(*m_selfTestFailure);
  }
  // The engine is broken, not the file; the streak is left as it is.
  if (m_selfTestSignature && *m_selfTestSignature == signature) co_return true;

  if (m_lastSignature != signature) {
    m_lastSignature = signature;
    m_streak.clear();
  }
  m_streak.append(fileId);
  // With a threshold of 5, the first four failures are charged to their files and the fifth is
  // not.
  if (m_streak.size() < kThreshold) co_return false;
  m_stopError = error;
  co_return true;
}

void FailureJudge::fileSucceeded() {
  m_streak.clear();
  m_lastSignature.reset();
}

int refundAfterExit(sqlite::Connection& connection, const std::optional<ExitRecord>& record) {
  if (!record) return 0;
  static const QString kHandledKey = QStringLiteral("exit_reason_handled_at");
  const QString timestamp = QString::number(record->timestamp);
  SettingsRepository settings(connection);
  // Tests for equality, not order: a record with any other timestamp, even an earlier one, counts
  // as new.
  if (settings.text(kHandledKey) == timestamp) return 0;
  settings.setText(kHandledKey, timestamp);
  // Only a phone host reports why the system ended the app, and nothing here
  // reads its reasons yet: no attempt is given back for them.
  return 0;
}

}  // namespace cartolan
