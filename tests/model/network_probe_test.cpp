// The network probe: what the host's answer on the platform channel makes of
// the connection, its words, and the sentences that hold a download back.
#include <gtest/gtest.h>

#include <stdexcept>

#include "model/network_probe.h"
#include "support/channel_handler.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::answering;
using test::ChannelHandler;
using test::runTask;

// ChannelHandler registers under this channel name in the tests below. A probe that asked on a
// different channel would miss those handlers and the expected replies with them.
const QString kPlatform = QStringLiteral("app.cartolan/platform");
// The size goes in as finished text. The sentences in the last test spell out 420 MB themselves,
// so a change here must be made there too.
const QString kSize = QStringLiteral("420 MB");

// The temporary probe lives until the end of the full expression, so it is still there while
// runTask obtains the result. Exceptions from the task must come through here, as the logic_error
// test relies on it.
NetworkStatus probe() { return runTask(PlatformNetworkProbe().status()); }

// An invalid QVariant, written {} at the call, leaves its key out of the map, whereas false or 0
// is valid and is inserted. That lets a case tell a missing key from a false one.
QVariantMap hostReply(QVariant connected, QVariant metered, QVariant transport) {
  QVariantMap reply;
  if (connected.isValid()) reply.insert(QStringLiteral("connected"), connected);
  if (metered.isValid()) reply.insert(QStringLiteral("metered"), metered);
  if (transport.isValid()) reply.insert(QStringLiteral("transport"), transport);
  return reply;
}

// No ChannelHandler is alive here, so the probe finds nobody to answer. The result must pass both
// with and without leave to use metered connections.
TEST(NetworkProbe, WithoutAHostTheConnectionIsUnmeteredAndNothingIsHeld) {
  const NetworkStatus status = probe();
  EXPECT_EQ(status, (NetworkStatus{NetworkKind::unmetered, std::nullopt}));
  EXPECT_EQ(status.name(), QStringLiteral("this connection"));
  EXPECT_EQ(downloadBlockedReason(status, false, kSize), std::nullopt);
  EXPECT_EQ(downloadBlockedReason(status, true, kSize), std::nullopt);
}

TEST(NetworkProbe, ReadsTheHostsAnswer) {
  const QString wifi = QStringLiteral("wifi");
  // The two flags lean opposite ways: only a real true counts as connected, and only a real false
  // as unmetered. So the text "true" gives offline, and the number 0 gives metered. Offline also
  // drops the transport, even when the host sent wifi. An invalid reply is metered, but a valid
  // one that is not a map is offline.
  const struct {
    const char* name;
    QVariant reply;
    NetworkStatus status;
  } cases[] = {
      {"metered wi-fi", hostReply(true, true, wifi), {NetworkKind::metered, wifi}},
      {"unmetered wi-fi", hostReply(true, false, wifi), {NetworkKind::unmetered, wifi}},
      {"no metered key counts as metered", hostReply(true, {}, QStringLiteral("ethernet")),
       {NetworkKind::metered, QStringLiteral("ethernet")}},
      {"metered as a number is not false", hostReply(true, 0, wifi), {NetworkKind::metered, wifi}},
      {"not connected", hostReply(false, false, wifi), {NetworkKind::offline, std::nullopt}},
      {"connected as text is not true", hostReply(QStringLiteral("true"), false, wifi),
       {NetworkKind::offline, std::nullopt}},
      {"no connected key", hostReply({}, false, wifi), {NetworkKind::offline, std::nullopt}},
      {"a transport that is not text", hostReply(true, false, 7), {NetworkKind::unmetered, std::nullopt}},
      {"a reply that is not a map", QVariant(QStringLiteral("online")), {NetworkKind::offline, std::nullopt}},
      {"a missing reply", QVariant(), {NetworkKind::metered, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew on each pass, so one case's reply cannot answer the next.
    ChannelHandler host(kPlatform, answering(c.reply));
    EXPECT_EQ(probe(), c.status);
  }
}

TEST(NetworkProbe, AsksNetworkStatusWithoutArguments) {
  QString asked;
  // Starts non-empty so that the isEmpty check below passes only if the handler ran and was given
  // no arguments.
  QVariantMap arguments{{QStringLiteral("unexpected"), 1}};
  ChannelHandler host(kPlatform, [&](QString method, QVariantMap given) -> QCoro::Task<QVariant> {
    asked = method;
    arguments = given;
    return answering(hostReply(true, false, QStringLiteral("ethernet")))(method, given);
  });
  EXPECT_EQ(probe(), (NetworkStatus{NetworkKind::unmetered, QStringLiteral("ethernet")}));
  EXPECT_EQ(asked, QStringLiteral("networkStatus"));
  EXPECT_TRUE(arguments.isEmpty());
}

TEST(NetworkProbe, HostErrorsReadAsUnmeteredAndOtherFailuresPassOn) {
  {
    // The inner scope ends this handler before the next one is set up on the same channel. A
    // HostPlatformError gives the same status as having no host, not the metered one that an
    // invalid reply gives.
    ChannelHandler host(kPlatform, answering({}, [] { throw HostPlatformError("no permission"); }));
    EXPECT_EQ(probe(), (NetworkStatus{NetworkKind::unmetered, std::nullopt}));
  }
  ChannelHandler host(kPlatform, answering({}, [] { throw std::logic_error("broken host"); }));
  EXPECT_THROW(probe(), std::logic_error);
}

TEST(NetworkProbe, NamesTheConnection) {
  // A known transport decides the words, and only wifi among them is shown changing with the kind.
  // An unknown one such as satellite reads like none at all, and the kind alone then picks the
  // words.
  const struct {
    const char* transport;  // null: none
    NetworkKind kind;
    const char* words;
  } cases[] = {
      {"cellular", NetworkKind::metered, "mobile data"},
      {"cellular", NetworkKind::unmetered, "mobile data"},
      {"wifi", NetworkKind::metered, "this Wi-Fi (metered)"},
      {"wifi", NetworkKind::unmetered, "Wi-Fi"},
      {"ethernet", NetworkKind::metered, "a wired connection"},
      {"satellite", NetworkKind::metered, "a metered connection"},
      {nullptr, NetworkKind::metered, "a metered connection"},
      {"satellite", NetworkKind::unmetered, "this connection"},
      {nullptr, NetworkKind::offline, "this connection"},
  };
  for (const auto& c : cases) {
    // Null has to become nullopt here, because fromUtf8(nullptr) would give an optional holding a
    // null string, which is not the same as no transport.
    const std::optional<QString> transport =
        c.transport ? std::optional<QString>(QString::fromUtf8(c.transport)) : std::nullopt;
    SCOPED_TRACE(c.words);
    EXPECT_EQ(NetworkStatus({c.kind, transport}).name(), QString::fromUtf8(c.words));
  }
}

TEST(NetworkProbe, SentencesThatHoldADownloadBack) {
  const QString offline = QStringLiteral(
      "No connection. The download needs 420 MB, and it will carry on from where it stopped when "
      "you are back online.");
  const QString mobile = QStringLiteral(
      "You are on mobile data. This download is 420 MB — turn on “Download over mobile data” to "
      "fetch it anyway.");
  // The sentence has "Wi-Fi (metered)" without the "this" that name() puts before it, while "a
  // metered connection" below appears just as name() gives it.
  const QString meteredWifi = QStringLiteral(
      "This connection is metered, so Wi-Fi (metered) is charged by the gigabyte. The download is "
      "420 MB — turn on “Download over mobile data” to fetch it anyway.");
  const QString meteredOther = QStringLiteral(
      "This connection is metered, so a metered connection is charged by the gigabyte. The "
      "download is 420 MB — turn on “Download over mobile data” to fetch it anyway.");
  const QString wifi = QStringLiteral("wifi");
  const QString cellular = QStringLiteral("cellular");
  // Offline is held back whatever allowMetered says, since leave to use metered data cannot supply
  // a connection. For a metered status the flag decides: cellular gives the mobile sentence with
  // false and nullopt with true.
  const struct {
    const char* name;
    NetworkStatus status;
    bool allowMetered;
    // nullopt means the download may go ahead.
    std::optional<QString> reason;
  } cases[] = {
      {"offline", {NetworkKind::offline, std::nullopt}, false, offline},
      {"offline even when metered is allowed", {NetworkKind::offline, std::nullopt}, true, offline},
      {"cellular", {NetworkKind::metered, cellular}, false, mobile},
      {"metered wi-fi", {NetworkKind::metered, wifi}, false, meteredWifi},
      {"metered, no transport", {NetworkKind::metered, std::nullopt}, false, meteredOther},
      {"metered but allowed", {NetworkKind::metered, cellular}, true, std::nullopt},
      {"unmetered wi-fi", {NetworkKind::unmetered, wifi}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(downloadBlockedReason(c.status, c.allowMetered, kSize), c.reason);
  }
}

}  // namespace
}  // namespace cartolan
