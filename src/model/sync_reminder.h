// When the home screen reminds the user to sync: changes of the filing wait
// to be sent and there has been no exchange for more than a day (or none at
// all), or there has been none for more than a week. "Not now" puts the
// reminder off for three days ("sync_reminder_not_before", ISO-8601 UTC
// text). Never while signed out or while a sync is wanted or under way.
//
// User-interface thread only; times come from the clock given.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

#include "data/settings_repository.h"

namespace cartolan {

class SyncReminder {
 public:
  static inline const QString kNotBeforeKey = QStringLiteral("sync_reminder_not_before");
  static constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;
  static constexpr qint64 kPutOffMs = 3 * kDayMs;

  // The settings' connection must outlive the reminder. `clock` gives
  // milliseconds since the epoch (the system clock when empty).
  explicit SyncReminder(SettingsRepository settings, std::function<qint64()> clock = {});

  // Whether to remind now, given the time of the last exchange that reached
  // the service (none: never), whether a sync is under way or wanted, whether
  // the device is signed in, and the number of filing changes waiting.
  bool due(const std::optional<QDateTime>& lastRun, bool wanted, bool signedIn, qint64 waiting) const;
  // Puts the reminder off for three days from now.
  void notNow();

 private:
  SettingsRepository m_settings;
  std::function<qint64()> m_clock;
};

}  // namespace cartolan
