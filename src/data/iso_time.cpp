#include "data/iso_time.h"

#include <QDate>
#include <QDateTime>

#include <chrono>

namespace cartolan {

namespace {

// Floor division, so that times before the epoch fall into the right second.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

QString isoUtcText(qint64 microsecondsSinceEpoch) {
  constexpr qint64 kPerSecond = 1'000'000;
  constexpr qint64 kSecondsPerDay = 86'400;
  const qint64 seconds = floorDiv(microsecondsSinceEpoch, kPerSecond);
  const qint64 micros = microsecondsSinceEpoch - seconds * kPerSecond;
  const qint64 days = floorDiv(seconds, kSecondsPerDay);
  const qint64 secondOfDay = seconds - days * kSecondsPerDay;
  // Computed by hand rather than through QDateTime, which stops at milliseconds
  // and would bring the locale's digits into play.
  const QDate date = QDate(1970, 1, 1).addDays(days);
  QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", date.year(), date.month(), date.day(),
                                   static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                                   static_cast<int>(secondOfDay % 60), static_cast<int>(micros / 1000));
  if (micros % 1000 != 0) text += QString::asprintf("%03d", static_cast<int>(micros % 1000));
  text += QLatin1Char('Z');
  return text;
}

QString isoUtcNow() {
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return isoUtcText(now.time_since_epoch().count());
}

std::optional<qint64> isoTimeMillis(const QString& text) {
  const QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time.toMSecsSinceEpoch();
}

}  // namespace cartolan
