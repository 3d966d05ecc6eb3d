#include "model/secure_storage.h"

#include <QLoggingCategory>

#include <QCoroSignal>
#include <QPointer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace cartolan {

Q_LOGGING_CATEGORY(lcSecureStorage, "cartolan.keychain", QtWarningMsg)

namespace {

// Starts the job and waits for its end. No fallback store: what the platform
// refuses is refused.
QCoro::Task<QKeychain::Error> run(QKeychain::Job& job) {
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  QCoro::Task<QKeychain::Job*> finished = qCoro(&job, &QKeychain::Job::finished);
  job.start();
  co_await std::move(finished);
  co_return job.error();
}

}  // namespace

QCoro::Task<std::optional<QString>> SecureStorage::read(QString entry) const {
  auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
  job->setKey(entry);
  const QKeychain::Error error = co_await run(*job);
  if (error != QKeychain::NoError) {
    // A read that finds nothing is the everyday case of a user who never
    // signed in, and some keyrings report it as another error (no collection
    // yet): none of it is news for standard error. A storage that truly fails
    // shows when something is to be kept (write).
    if (error != QKeychain::EntryNotFound)
      qCInfo(lcSecureStorage, "Secure storage could not read \"%s\" (error %d: %s)", qUtf8Printable(entry),
             int(error), qUtf8Printable(job->errorString()));
    co_return std::nullopt;
  }
  co_return job->textData();
}

QCoro::Task<bool> SecureStorage::write(QString entry, QString value) const {
  auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
  job->setKey(entry);
  job->setTextData(value);
  const QKeychain::Error error = co_await run(*job);
  if (error != QKeychain::NoError) {
    qWarning("Secure storage could not keep \"%s\" (error %d: %s)", qUtf8Printable(entry), int(error),
             qUtf8Printable(job->errorString()));
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> SecureStorage::clear(QString entry) const {
  auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
  job->setKey(entry);
  const QKeychain::Error error = co_await run(*job);
  if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
    qWarning("Secure storage could not remove \"%s\" (error %d)", qUtf8Printable(entry), int(error));
    co_return false;
  }
  co_return true;
}

}  // namespace cartolan
