// One round of a benchmark that runs the program itself: the round's own
// folders under `folder` (data, config, cache, temporary files and a private
// runtime folder), a copy of the library `model` where the program looks for
// its library, and the environment that points the program at them. This
// process's XDG_DATA_HOME follows the round, so that it finds the same
// library. Header-only.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <cstdio>
#include <optional>

#include "data/index_location.h"

namespace cartolan::bench {

// None, having said why, when the library could not be copied.
inline std::optional<QProcessEnvironment> programRound(const QString& folder, const QString& model) {
  for (const char* sub : {"data", "config", "cache", "tmp", "runtime"}) QDir().mkpath(folder + "/" + sub);
  QFile::setPermissions(folder + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("XDG_DATA_HOME", (folder + "/data").toLocal8Bit());
  const QString library = IndexLocation::standard().current();
  QDir().mkpath(QFileInfo(library).path());
  if (!QFile::copy(model, library)) {
    std::printf("could not copy the library to %s\n", qPrintable(library));
    return std::nullopt;
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_DATA_HOME"), folder + "/data");
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + "/config");
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder + "/cache");
  environment.insert(QStringLiteral("TMPDIR"), folder + "/tmp");
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + "/runtime");
  return environment;
}

}  // namespace cartolan::bench
