// The requeue after an update: reading improves from one build to the next,
// so the first start of every new build queues again the files whose reads
// failed (unless for good), the files of which nothing was read and those whose
// text was set aside with nothing in its place; and every
// start queues again the files read before their passages carried pages.
#pragma once

#include <QtGlobal>
#include <optional>

namespace cartolan {

namespace sqlite {
class Connection;
}
class SettingsRepository;

// What one requeue after an update queued again.
struct UpgradeRequeue {
  int retried = 0;  // failed reads queued again
  int swept = 0;    // files of which nothing was read, queued again
  int paged = 0;    // files whose passages lack their pages, queued again

  bool operator==(const UpgradeRequeue&) const = default;
};

// The identity of this build, remembered under requeued_for_build.
inline constexpr char kBuildIdentity[] = "0.9.6+14";

// Runs after the first frame of every start. Failed and empty reads are queued
// again once per build: the build is remembered before any work, so a requeue
// that fails is not tried again by the same build. Files of more than one page
// whose passages lack pages are queued at every start while their read recipe
// is older than the one that gives pages; the re-read raises it, so each file
// is taken once. None when this build has done its requeue already and no file
// lacked its pages. A fresh install (no remembered build and no files) queues
// nothing. When files were queued, their number is stored under
// requeued_after_update and indexing is wanted, unless the user paused it.
// Errors of SQLite and of the re-reads are passed on; files queued before the
// error stay queued.
std::optional<UpgradeRequeue> requeueAfterUpdate(sqlite::Connection& connection);

// The number of files the last requeue after an update queued, while they are
// being read; 0 when none is stored or the text is not a whole number.
qint64 requeuedAfterUpdate(const SettingsRepository& settings);

}  // namespace cartolan
