/*
 * Turns the distance between two times into a phrase, cutting it down unit by unit and returning
 * at the first unit that fits.
 */
#include "ui/kit/relative_time.h"

#include <QDateTime>
#include <cmath>

namespace cartolan {

namespace {

QString counted(qint64 n, const char* unit) {
  return QStringLiteral("%1 %2%3 ago").arg(n).arg(QLatin1String(unit)).arg(n == 1 ? "" : "s");
}

}  // namespace

QString ago(qint64 time, qint64 now) {
  const qint64 seconds = (now - time) / 1000;
  if (seconds < 60) return QStringLiteral("moments ago");
  const qint64 minutes = seconds / 60;
  if (minutes < 60) return QStringLiteral("%1 min ago").arg(minutes);
  const qint64 hours = minutes / 60;
  if (hours < 24) return counted(hours, "hour");
  const qint64 days = hours / 24;
  if (days == 1) return QStringLiteral("yesterday");
  if (days < 30) return QStringLiteral("%1 days ago").arg(days);
  // 44 days make 1.47 and read "1 month ago"; 45 make 1.5 and read "2 months ago"; 364 still give
  // 12.
  if (days < 365) return counted(std::llround(days / 30.0), "month");
  return counted(std::llround(days / 365.0), "year");
}

QString ago(qint64 time) { return ago(time, QDateTime::currentMSecsSinceEpoch()); }

}  // namespace cartolan
