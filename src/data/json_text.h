// JSON written by hand where the key order of a stored text matters (other
// devices and older readers compare or parse these texts), which QJsonDocument
// would sort.
#pragma once

#include <QString>

namespace cartolan {

// The JSON string literal of text: quotes, backslashes and control characters
// escaped ("\b", "\f", "\n", "\r", "\t", else "\u00XX"), every other character
// as it is.
QString jsonString(const QString& text);

}  // namespace cartolan
