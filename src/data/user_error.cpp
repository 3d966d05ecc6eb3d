/*
 * Keeps the sentence as a QString beside what(), and reads a stored failure by rethrowing it.
 */
#include "data/user_error.h"

namespace cartolan {

UserError::UserError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

QString failureText(const std::exception_ptr& failure, const QString& fallback) {
  if (!failure) return fallback;
  try {
    std::rethrow_exception(failure);
  } catch (const UserError& e) {
    // Caught before its base std::exception, which would otherwise take it.
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return fallback;
}

}  // namespace cartolan
