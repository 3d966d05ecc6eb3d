#include "data/user_error.h"

namespace cartolan {

UserError::UserError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

}  // namespace cartolan
