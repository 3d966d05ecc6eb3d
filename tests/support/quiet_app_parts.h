#pragma once

// The parts of the program a test runs for real on a library of its own,
// without what would reach outside the test: a recording speaker and host, an
// empty home page, no account check, a fresh test keyring for the sync keys
// and no meaning model on this computer. The caller adds what its case needs.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>

#include "data/index_location.h"
#include "support/recording_host.h"
#include "support/recording_speaker.h"
#include "support/test_keyring.h"
#include "ui/shell/cartolan_app.h"

#include <qcorotask.h>

namespace cartolan::test {

// `keyringStarted`, where given, says whether the test keyring answered.
inline CartolanAppParts quietAppParts(IndexLocation location, bool* keyringStarted = nullptr) {
  CartolanAppParts parts;
  parts.location = std::move(location);
  parts.speaker = [] { return std::make_unique<RecordingSpeaker>(); };
  parts.places.home = [](const HomeArguments&) { return new QWidget; };
  parts.shell.host = std::make_shared<RecordingHost>();
  parts.shell.refreshAccount = false;
  const bool started = TestKeyring::start();
  if (keyringStarted) *keyringStarted = started;
  parts.shell.sync.storage = SecureStorage(TestKeyring::freshService());
  parts.shell.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
    co_return std::pair(std::optional<QString>(), QStringList{QStringLiteral("nowhere")});
  };
  return parts;
}

}  // namespace cartolan::test
