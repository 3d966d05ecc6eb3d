// The one base of every failure whose message is a sentence meant for the user.
// The screen that started an action catches it and shows what() in place.
#pragma once

#include <QString>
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

}  // namespace cartolan
