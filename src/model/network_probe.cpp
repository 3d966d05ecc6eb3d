/*
 * Asks the host about the connection and turns its loosely typed answer into a NetworkStatus, then
 * into the words the user reads. status() makes the channel call and hands the result to
 * readReply(), which leans to the cautious side whenever a field is missing or has the wrong type.
 * downloadBlockedReason() works only on the finished status and borrows name() for its general
 * metered sentence.
 */
#include "model/network_probe.h"

#include <QMetaType>
#include <QVariant>
#include <QVariantMap>

#include "index/host_channel.h"

namespace cartolan {

namespace {

const QString kPlatformChannel = QStringLiteral("app.cartolan/platform");

// Only a real boolean counts; a host that answers 1 or "true" has not said true.
bool isExactly(const QVariant& value, bool expected) {
  return value.metaType().id() == QMetaType::Bool && value.toBool() == expected;
}

NetworkStatus readReply(const QVariant& reply) {
  // Must come before toMap(): a null reply would give an empty map there and read as offline,
  // which allowMetered cannot lift.
  if (reply.isNull()) return NetworkStatus{NetworkKind::metered, std::nullopt};
  const QVariantMap fields = reply.toMap();
  if (!isExactly(fields.value(QStringLiteral("connected")), true))
    return NetworkStatus{NetworkKind::offline, std::nullopt};
  // Unmetered needs an explicit false. A missing field, 0 or "false" counts as metered, so the
  // user is asked first.
  const NetworkKind kind = isExactly(fields.value(QStringLiteral("metered")), false)
                               ? NetworkKind::unmetered
                               : NetworkKind::metered;
  const QVariant transport = fields.value(QStringLiteral("transport"));
  // toString() would turn a number into text, so the type is checked and anything but a string
  // leaves the transport unset.
  if (transport.metaType().id() != QMetaType::QString) return NetworkStatus{kind, std::nullopt};
  return NetworkStatus{kind, transport.toString()};
}

}  // namespace

QString NetworkStatus::name() const {
  const QString word = transport.value_or(QString());
  if (word == QLatin1String("cellular")) return QStringLiteral("mobile data");
  if (word == QLatin1String("wifi"))
    return kind == NetworkKind::metered ? QStringLiteral("this Wi-Fi (metered)") : QStringLiteral("Wi-Fi");
  if (word == QLatin1String("ethernet")) return QStringLiteral("a wired connection");
  return kind == NetworkKind::metered ? QStringLiteral("a metered connection")
                                      : QStringLiteral("this connection");
}

QCoro::Task<NetworkStatus> PlatformNetworkProbe::status() const {
  QVariant reply;
  try {
    const HostChannel channel(kPlatformChannel);
    QCoro::Task<QVariant> ask = channel.invokeMethod(QStringLiteral("networkStatus"));
    reply = co_await std::move(ask);
  } catch (const MissingHostHandler&) {
    co_return NetworkStatus{NetworkKind::unmetered, std::nullopt};
  } catch (const HostPlatformError&) {
    co_return NetworkStatus{NetworkKind::unmetered, std::nullopt};
  }
  co_return readReply(reply);
}

std::optional<QString> downloadBlockedReason(const NetworkStatus& status, bool allowMetered,
                                             const QString& sizeLabel) {
  if (status.kind == NetworkKind::offline)
    return QStringLiteral("No connection. The download needs ") + sizeLabel +
           QStringLiteral(", and it will carry on from where it stopped when you are back online.");
  // Offline was settled above, so allowMetered lifts only the metered hold.
  if (status.kind != NetworkKind::metered || allowMetered) return std::nullopt;
  if (status.transport == QLatin1String("cellular"))
    return QStringLiteral("You are on mobile data. This download is ") + sizeLabel +
           QStringLiteral(" — turn on “Download over mobile data” to fetch it anyway.");
  QString name = status.name();
  // Drops the five characters of "this " to fit mid-sentence: "this Wi-Fi (metered)" becomes
  // "Wi-Fi (metered)", while "a metered connection" stays whole.
  if (name.startsWith(QLatin1String("this "))) name.remove(0, 5);
  return QStringLiteral("This connection is metered, so ") + name +
         QStringLiteral(" is charged by the gigabyte. The download is ") + sizeLabel +
         QStringLiteral(" — turn on “Download over mobile data” to fetch it anyway.");
}

}  // namespace cartolan
