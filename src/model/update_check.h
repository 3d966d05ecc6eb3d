// Whether a newer Cartolan exists: the update manifest that the service
// publishes is fetched when the user asks, its Windows entry is compared with
// this build's version, and the outcome is one of three records. Nothing is
// downloaded or installed; the settings screen shows the outcome.
#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <variant>

namespace cartolan {

// "Cartolan Desktop 0.9.6 (14)": product, edition, version and build number,
// made from the build identity.
extern const QString kAppVersionLabel;
// The version that is compared: "0.9.6".
QString appVersion();

struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};

struct UpdateAvailable {
  QString version;  // as the manifest gives it, trimmed
  QString url;      // where to fetch it, trimmed

  bool operator==(const UpdateAvailable&) const = default;
};

struct UpdateUnknown {
  QString message;  // a sentence for the user

  bool operator==(const UpdateUnknown&) const = default;
};

using UpdateCheck = std::variant<UpToDate, UpdateAvailable, UpdateUnknown>;

struct UpdateCheckOptions {
  // A connection that moves no byte for this long is given up.
  static constexpr std::chrono::milliseconds kStallLimit{8000};
  // The whole check, however the bytes come.
  static constexpr std::chrono::milliseconds kWholeLimit{20000};
  // A manifest is a few hundred bytes; anything past this is not one.
  static constexpr qsizetype kSizeLimit = 1 << 20;

  QString manifestAddress;  // the build's (updateManifestAddress()) when empty
  std::chrono::milliseconds stallLimit = kStallLimit;
  std::chrono::milliseconds wholeLimit = kWholeLimit;
  qsizetype sizeLimit = kSizeLimit;
};

// The manifest's address, a setting of the build (CARTOLAN_UPDATE_MANIFEST);
// it holds "REPLACE-ME" while Cartolan has no download site.
QString updateManifestAddress();

// Fetches the manifest with a network client of its own, closed at the end,
// and judges it. Never throws: every failure is an UpdateUnknown. With the
// placeholder address nothing is requested.
QCoro::Task<UpdateCheck> checkForUpdate(UpdateCheckOptions options = {});

// Whether `version` is newer than appVersion(): both split at ".", each part
// read by its digits alone (none counts as 0), compared from the left with a
// missing part counting as 0.
bool isNewer(const QString& version);

}  // namespace cartolan
