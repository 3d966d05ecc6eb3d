// The platform's secure storage (the Secret Service on Linux, through
// qtkeychain): a few named text entries under one service name. The app's
// service name is "Cartolan"; tests give each device a name of its own, so
// two of them keep apart in one keyring.
//
// There is no fallback: an entry that the platform will not take is not kept
// anywhere else, and values never reach a log. User-interface thread; the
// calls finish from its event loop.
#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace cartolan {

class SecureStorage {
 public:
  static inline const QString kAppService = QStringLiteral("Cartolan");

  // The program's own service; not explicit, so that options holding a
  // storage can be made with {}.
  SecureStorage() : m_service(kAppService) {}
  explicit SecureStorage(QString service) : m_service(std::move(service)) {}

  const QString& service() const { return m_service; }

  // The entry's text; none when it is missing or the storage fails.
  QCoro::Task<std::optional<QString>> read(QString entry) const;
  // True when the storage took the entry.
  QCoro::Task<bool> write(QString entry, QString value) const;
  // True when the entry is gone afterwards (also when there was none).
  QCoro::Task<bool> clear(QString entry) const;

 private:
  QString m_service;
};

}  // namespace cartolan
