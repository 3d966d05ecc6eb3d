// Where the device token the service handed out is kept: the platform's
// secure storage, entry "vantorel_device_token". Signed in means a non-empty
// token there; a store that cannot be read reads as signed out.
#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

#include "model/secure_storage.h"

namespace cartolan {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The token; none when there is none or the store fails.
  virtual QCoro::Task<std::optional<QString>> read() = 0;
  // True when the store took the token.
  virtual QCoro::Task<bool> write(QString token) = 0;
  // Removes the token; failures are left unreported (nothing better to do).
  virtual QCoro::Task<> clear() = 0;
};

class SecureTokenStore final : public TokenStore {
 public:
  static inline const QString kEntry = QStringLiteral("vantorel_device_token");

  explicit SecureTokenStore(SecureStorage storage = SecureStorage()) : m_storage(std::move(storage)) {}

  QCoro::Task<std::optional<QString>> read() override;
  QCoro::Task<bool> write(QString token) override;
  QCoro::Task<> clear() override;

 private:
  SecureStorage m_storage;
};

}  // namespace cartolan
