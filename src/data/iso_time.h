// The ISO-8601 texts this system writes itself (saved items, the search
// history, sync times): UTC as "YYYY-MM-DDTHH:MM:SS.mmmZ", with three more
// digits of microseconds when these are not zero. The texts are compared and
// ordered as text, so every writer must use this one form.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace cartolan {

// The text of a time given in microseconds since the epoch (UTC), e.g.
// "2024-03-05T07:08:09.123Z" or "2024-03-05T07:08:09.123456Z".
QString isoUtcText(qint64 microsecondsSinceEpoch);
// The text of the current time.
QString isoUtcNow();

// The time an ISO-8601 text names, in milliseconds since the epoch (a text
// without a zone counts as local time); none for a text that names no time.
std::optional<qint64> isoTimeMillis(const QString& text);

}  // namespace cartolan
