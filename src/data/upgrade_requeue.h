// The requeue after an update: reading improves from one build to the next,
// so the first start of every new build queues again the files whose reads
// failed (unless for good) and the files of which nothing was read.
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

  bool operator==(const UpgradeRequeue&) const = default;
};

// The identity of this build, remembered under requeued_for_build.
inline constexpr char kBuildIdentity[] = "0.9.6+13";

// Runs once per build, after the first frame of a start: none when this build
// has done it already. The build is remembered before any work, so a requeue
// that fails is not tried again by the same build. A fresh install (no
// remembered build and no files) queues nothing. When files were queued, their
// number is stored under requeued_after_update and indexing is wanted, unless
// the user paused it. Errors of SQLite and of the re-reads are passed on;
// files queued before the error stay queued.
std::optional<UpgradeRequeue> requeueAfterUpdate(sqlite::Connection& connection);

// The number of files the last requeue after an update queued, while they are
// being read; 0 when none is stored or the text is not a whole number.
qint64 requeuedAfterUpdate(const SettingsRepository& settings);

}  // namespace cartolan
