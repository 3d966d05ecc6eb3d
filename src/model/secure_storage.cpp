#include "model/secure_storage.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <QCoroSignal>
#include <QPointer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace cartolan {

Q_LOGGING_CATEGORY(lcSecureStorage, "cartolan.keychain", QtWarningMsg)

namespace {

// Whether the platform's keyring can be reached at all. On the free desktops
// it answers on the session bus; a program that has none (no address in its
// environment, no bus socket in its runtime folder) would have the bus
// library start a bus of its own (dbus-launch) and wait for it on the
// window's thread, and no keyring answers on such a bus.
bool keyringReachable() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
#else
  return true;
#endif
}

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
  if (!keyringReachable()) {
    qCInfo(lcSecureStorage, "Secure storage could not read \"%s\": there is no session bus", qUtf8Printable(entry));
    co_return std::nullopt;
  }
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
  if (!keyringReachable()) {
    qWarning("Secure storage could not keep \"%s\": there is no session bus", qUtf8Printable(entry));
    co_return false;
  }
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
  if (!keyringReachable()) {
    qWarning("Secure storage could not remove \"%s\": there is no session bus", qUtf8Printable(entry));
    co_return false;
  }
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
