// A token store that holds one token, or none (nobody is signed in), and
// stores nothing: for screens whose service clients read the device token.
#pragma once

#include <optional>

#include "model/token_store.h"

namespace cartolan::test {

class GivenToken final : public TokenStore {
 public:
  explicit GivenToken(std::optional<QString> token) : m_token(std::move(token)) {}
  QCoro::Task<std::optional<QString>> read() override {
    std::optional<QString> token = m_token;  // a copy: GCC 12 would move the member out
    co_return token;
  }
  QCoro::Task<bool> write(QString) override { co_return false; }
  QCoro::Task<> clear() override { co_return; }

 private:
  std::optional<QString> m_token;
};

}  // namespace cartolan::test
