// The update check against the stand-in's manifest: which versions count as
// newer, the shapes a manifest takes, and every way the fetch can fail, the
// limits shrunk so a silent or trickling server ends a check quickly.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <variant>

#include "model/update_check.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/stand_in_service.h"

namespace cartolan {

void PrintTo(const UpdateCheck& check, std::ostream* out) {
  if (std::holds_alternative<UpToDate>(check)) *out << "UpToDate";
  if (const auto* available = std::get_if<UpdateAvailable>(&check))
    *out << "UpdateAvailable(" << available->version.toStdString() << ", " << available->url.toStdString() << ")";
  if (const auto* unknown = std::get_if<UpdateUnknown>(&check)) *out << "UpdateUnknown(" << unknown->message.toStdString() << ")";
}

namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::StandInReply;
using test::StandInService;
using test::StandInWrite;
using test::kMalformedUtf8;

const QString kManifest = QStringLiteral("/cartolan/latest.json");
const QString kUnreadable = QStringLiteral("The update file could not be read.");
const QString kUnreachable = QStringLiteral("Could not reach the update site just now.");
const QString kNowhere = QStringLiteral("There is nowhere to check yet — Cartolan has no download site.");
const QString kSite = QStringLiteral("https://downloads.example.org/cartolan-setup.exe");

TEST(UpdateCheck, TheBuildKnowsItsVersion) {
  EXPECT_EQ(kAppVersionLabel, QStringLiteral("Cartolan Desktop 0.9.6 (14)"));
  EXPECT_EQ(appVersion(), QStringLiteral("0.9.6"));
}

TEST(UpdateCheck, NewerIsDecidedPartByPartByTheDigits) {
  const struct {
    const char* version;
    bool newer;
  } cases[] = {
      {"0.9.6", false}, {"0.9.6.0", false}, {"0.9.5.9", false}, {"0.9.7", true},  {"0.10", true},
      {"1", true},      {"v0.9.7-beta", true}, {"0.9", false}, {"0.9.6.1", true}, {"", false},
      {"0.9.x", false}, {"00.009.0007", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isNewer(QString::fromLatin1(c.version)), c.newer) << c.version;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheck check(StandInReply reply, UpdateCheckOptions options = {}) {
    m_service.reply("GET", kManifest, std::move(reply));
    options.manifestAddress = m_service.origin() + kManifest;
    return runTask(checkForUpdate(options));
  }
  UpdateCheck check(const QJsonObject& manifest) { return check(StandInReply::json(200, manifest)); }

  StandInService m_service;
};

TEST_F(UpdateCheckTest, ManifestsGiveTheirOutcome) {
  const auto flat = [](const char* version) {
    return QJsonObject{{"version", QString::fromLatin1(version)}, {"url", kSite}};
  };
  EXPECT_EQ(check(flat("0.9.6")), UpdateCheck(UpToDate{}));
  EXPECT_EQ(check(flat("0.9.6.0")), UpdateCheck(UpToDate{}));
  EXPECT_EQ(check(flat("0.9.5.9")), UpdateCheck(UpToDate{}));
  for (const char* newer : {"0.9.7", "0.10", "1", "v0.9.7-beta"})
    EXPECT_EQ(check(flat(newer)), UpdateCheck(UpdateAvailable{QString::fromLatin1(newer), kSite})) << newer;
  EXPECT_EQ(check(QJsonObject{{"version", " 0.9.7 "}, {"url", " " + kSite + "\n"}}),
            UpdateCheck(UpdateAvailable{QStringLiteral("0.9.7"), kSite}));

  // Per platform: the Windows entry is read; without one this build is taken as current.
  EXPECT_EQ(check(QJsonObject{{"platforms", QJsonObject{{"macos", flat("2.0")}}}, {"version", "3.0"}, {"url", kSite}}),
            UpdateCheck(UpToDate{}));
  EXPECT_EQ(check(QJsonObject{{"platforms", QJsonObject{{"windows", QJsonObject{{"version", "0.9.8"}}}}},
                              {"url", kSite}}),
            UpdateCheck(UpdateAvailable{QStringLiteral("0.9.8"), kSite}));
  EXPECT_EQ(check(QJsonObject{{"platforms", QJsonObject{{"windows", flat("0.9.6")}}}, {"version", "9.9"}, {"url", kSite}}),
            UpdateCheck(UpToDate{}));

  // Read whatever the status: the body decides.
  EXPECT_EQ(check(StandInReply::json(503, flat("0.9.7"))), UpdateCheck(UpdateAvailable{QStringLiteral("0.9.7"), kSite}));
}

// A site that answered with something that is no manifest says so; only an
// error page (the manifest was not reached) or no answer says the site could
// not be reached.
TEST_F(UpdateCheckTest, ManifestsThatCannotBeUsedSaySo) {
  EXPECT_EQ(check(QJsonObject{{"url", kSite}}), UpdateCheck(UpdateUnknown{kUnreadable}));
  EXPECT_EQ(check(QJsonObject{{"version", "0.9.7"}}), UpdateCheck(UpdateUnknown{kUnreadable}));
  EXPECT_EQ(check(QJsonObject{{"version", "  "}, {"url", kSite}}), UpdateCheck(UpdateUnknown{kUnreadable}));
  EXPECT_EQ(check(QJsonObject{{"version", 97}, {"url", kSite}}), UpdateCheck(UpdateUnknown{kUnreadable}));
  EXPECT_EQ(check(QJsonObject{{"version", "0.9.7"}, {"url", 5}}), UpdateCheck(UpdateUnknown{kUnreadable}));
  EXPECT_EQ(check(StandInReply::text(200, "[\"0.9.7\"]", "application/json")), UpdateCheck(UpdateUnknown{kUnreadable}));
  EXPECT_EQ(check(StandInReply::text(200, "{\"version\":\"0.9.7\",", "application/json")),
            UpdateCheck(UpdateUnknown{kUnreadable}));
  EXPECT_EQ(check(StandInReply::text(200, "{\"version\":\"0.9.7\",\"url\":\"" + kSite.toUtf8() + "\"," + kMalformedUtf8 + "}",
                                     "application/json")),
            UpdateCheck(UpdateUnknown{kUnreadable}));
  EXPECT_EQ(check(StandInReply::text(404, "<html><body>Not Found</body></html>", "text/html")),
            UpdateCheck(UpdateUnknown{kUnreachable}));
  EXPECT_EQ(check(StandInReply::text(500, "<html><body>Internal Server Error</body></html>", "text/html")),
            UpdateCheck(UpdateUnknown{kUnreachable}));
  // An error status with a readable manifest of the wrong kind is still an error page.
  EXPECT_EQ(check(StandInReply::json(502, QJsonObject{{"version", 97}, {"url", kSite}})),
            UpdateCheck(UpdateUnknown{kUnreachable}));
}

TEST_F(UpdateCheckTest, ASilentTricklingOrOversizedServerEndsTheCheckAtItsLimits) {
  // Nothing at all: the connection moves no byte within the stall limit.
  UpdateCheckOptions stalled;
  stalled.stallLimit = 300ms;
  EXPECT_EQ(check(StandInReply::neverAnswer(), stalled), UpdateCheck(UpdateUnknown{kUnreachable}));
  EXPECT_EQ(check(StandInReply::silentAfterHead(), stalled), UpdateCheck(UpdateUnknown{kUnreachable}));

  // A byte every 100 ms never stalls, but the whole check has its limit.
  const QByteArray manifest = R"({"version":"0.9.7","url":"https://downloads.example.org/x.exe"})";
  QList<StandInWrite> trickle;
  for (const char byte : manifest) trickle.append({100, QByteArray(1, byte)});
  UpdateCheckOptions bounded;
  bounded.wholeLimit = 400ms;
  EXPECT_EQ(check(StandInReply::stream(trickle, 200, "application/json"), bounded),
            UpdateCheck(UpdateUnknown{kUnreachable}));

  // Past the size limit, however quickly it comes, the body is not read.
  UpdateCheckOptions small;
  small.sizeLimit = 16;
  EXPECT_EQ(check(QJsonObject{{"version", "0.9.7"}, {"url", kSite}}), UpdateCheck(UpdateAvailable{"0.9.7", kSite}));
  EXPECT_EQ(check(StandInReply::json(200, QJsonObject{{"version", "0.9.7"}, {"url", kSite}}), small),
            UpdateCheck(UpdateUnknown{kUnreadable}));

  // Nobody listening.
  UpdateCheckOptions closed;
  closed.manifestAddress = QStringLiteral("http://127.0.0.1:1/cartolan/latest.json");
  EXPECT_EQ(runTask(checkForUpdate(closed)), UpdateCheck(UpdateUnknown{kUnreachable}));
}

TEST_F(UpdateCheckTest, WithoutADownloadSiteNothingIsAsked) {
  UpdateCheckOptions options;
  options.manifestAddress = QStringLiteral("https://REPLACE-ME/cartolan/latest.json");
  EXPECT_EQ(runTask(checkForUpdate(options)), UpdateCheck(UpdateUnknown{kNowhere}));
  EXPECT_TRUE(m_service.requests().isEmpty());
  // The build setting holds the placeholder until a download site exists.
  EXPECT_TRUE(updateManifestAddress().contains(QStringLiteral("REPLACE-ME")));
}

}  // namespace
}  // namespace cartolan
