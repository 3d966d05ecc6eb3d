// The one base of every failure whose message is a sentence meant for the user.
// The screen that started an action catches it and shows what() in place.
#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

namespace cartolan {

class UserError : public std::runtime_error {
 public:
  explicit UserError(const QString& message);
  // The sentence for the user, exactly as given.
  const QString& message() const noexcept { return m_message; }

 private:
  QString m_message;
};

// The text a failure shows the user: a UserError's message, what() of any
// other exception, else `fallback` (also when there is no failure at all).
QString failureText(const std::exception_ptr& failure, const QString& fallback);

}  // namespace cartolan
