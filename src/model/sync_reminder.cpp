/*
 * Weighs the clock, the stored put-off time and the last exchange to decide on a reminder; notNow
 * stores the time that due reads back.
 */
#include "model/sync_reminder.h"

#include <utility>

#include "data/iso_time.h"

namespace cartolan {

SyncReminder::SyncReminder(SettingsRepository settings, std::function<qint64()> clock)
    : m_settings(std::move(settings)), m_clock(std::move(clock)) {
  if (!m_clock) m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

bool SyncReminder::due(const std::optional<QDateTime>& lastRun, bool wanted, bool signedIn, qint64 waiting) const {
  if (!signedIn || wanted) return false;
  const qint64 now = m_clock();
  if (const std::optional<QString> notBefore = m_settings.text(kNotBeforeKey)) {
    const std::optional<qint64> until = isoTimeMillis(*notBefore);
    // A stored time that cannot be read holds nothing back.
    if (until && *until > now) return false;
  }
  std::optional<qint64> age;
  if (lastRun && lastRun->isValid()) age = now - lastRun->toMSecsSinceEpoch();
  // With no valid last run, waiting changes suffice; with none waiting either, the empty age below
  // gives false.
  if (waiting > 0 && (!age || *age > kDayMs)) return true;
  return age && *age > 7 * kDayMs;
}

void SyncReminder::notNow() { m_settings.setText(kNotBeforeKey, isoUtcText((m_clock() + kPutOffMs) * 1000)); }

}  // namespace cartolan
