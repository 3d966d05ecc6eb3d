/*
 * Hands each call on to the secure storage under the single entry kEntry, so reads, writes and
 * clearing meet.
 */
#include "model/token_store.h"

namespace cartolan {

QCoro::Task<std::optional<QString>> SecureTokenStore::read() {
  co_return co_await m_storage.read(kEntry);
}

QCoro::Task<bool> SecureTokenStore::write(QString token) {
  co_return co_await m_storage.write(kEntry, std::move(token));
}

QCoro::Task<> SecureTokenStore::clear() {
  co_await m_storage.clear(kEntry);
}

}  // namespace cartolan
