/*
 * Decides at start which files are read again and keeps the outcome in the settings. The stored
 * build gates the retry and two of the sweeps, while the page sweep also runs for a known build.
 * The sum of the counts is stored for requeuedAfterUpdate to read back.
 */
#include "data/upgrade_requeue.h"

#include <QString>

#include "data/failed_reads.h"
#include "data/reindex_sweep.h"
#include "data/settings_repository.h"
#include "data/sqlite/connection.h"

namespace cartolan {

std::optional<UpgradeRequeue> requeueAfterUpdate(sqlite::Connection& connection) {
  SettingsRepository settings(connection);
  const QString build = QString::fromLatin1(kBuildIdentity);
  const std::optional<QString> doneFor = settings.text(QStringLiteral("requeued_for_build"));
  // With nothing stored this is true as well, so a first start counts as a new build.
  const bool newBuild = doneFor != build;
  UpgradeRequeue result;
  if (newBuild) {
    settings.setText(QStringLiteral("requeued_for_build"), build);
    if (!doneFor && !connection.queryValue("SELECT 1 FROM file LIMIT 1")) return result;
    result.retried = FailedReads(connection).retry();
    result.swept = ReindexSweep(connection).run(SweepCriterion::nothingRead());
    result.swept += ReindexSweep(connection).run(SweepCriterion::textSetAside());
  }
  // Not tied to the build: the read recipe says which files were read before
  // passages had their pages, whichever build did the reading.
  result.paged = ReindexSweep(connection).run(SweepCriterion::withoutPages());
  // A new build that queued nothing still returns a result, all zeros.
  if (!newBuild && result.paged == 0) return std::nullopt;
  const int queued = result.retried + result.swept + result.paged;
  // Returning here leaves the number stored by an earlier requeue in place.
  if (queued == 0) return result;

  settings.setText(QStringLiteral("requeued_after_update"), QString::number(queued));
  // A pause holds back only this flag; the files stay queued and counted.
  if (!settings.flag(QStringLiteral("indexing_paused_by_you"), false))
    settings.setFlag(QStringLiteral("indexing_wanted"), true);
  return result;
}

qint64 requeuedAfterUpdate(const SettingsRepository& settings) {
  bool ok = false;
  const qint64 count = settings.text(QStringLiteral("requeued_after_update")).value_or(QString()).toLongLong(&ok);
  return ok ? count : 0;
}

}  // namespace cartolan
