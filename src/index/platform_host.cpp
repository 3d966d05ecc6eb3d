#include "index/platform_host.h"

#include <QDesktopServices>
#include <QHash>
#include <QUrl>
#include <QVariant>

#include <exception>

#include "index/host_channel.h"

namespace cartolan {

namespace {

const QString kPlatformChannel = QStringLiteral("app.cartolan/platform");

// Schemes whose opening shows a page or starts a message; any other scheme may
// be registered to a program that runs with the address as its input.
bool isOpenableAddress(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme();  // QUrl keeps schemes in lower case
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
      scheme == QLatin1String("mailto"))
    return true;
  return url.isLocalFile();
}

bool openWithSystem(const QUrl& url) {
  if (!isOpenableAddress(url)) {
    qWarning("Not opening an address with scheme \"%s\": only web, mail and file addresses are opened",
             qUtf8Printable(url.scheme()));
    return false;
  }
  try {
    return QDesktopServices::openUrl(url);
  } catch (...) {
    return false;
  }
}

QCoro::Task<QVariant> askPlatform(QString method, QVariantMap arguments = {}) {
  const HostChannel channel(kPlatformChannel);
  QCoro::Task<QVariant> call = channel.invokeMethod(std::move(method), std::move(arguments));
  co_return co_await std::move(call);
}

// A notification permission asked of the host: the reply, `whenMissing` for a
// missing reply, and true when no handler answers (nothing to ask on the
// desktop). Host errors pass on.
QCoro::Task<bool> askPermission(QString method, bool whenMissing) {
  QVariant reply;
  try {
    QCoro::Task<QVariant> ask = askPlatform(std::move(method));
    reply = co_await std::move(ask);
  } catch (const MissingHostHandler&) {
    co_return true;
  }
  co_return reply.isNull() ? whenMissing : reply.toBool();
}

}  // namespace

QCoro::Task<bool> PlatformHost::openUri(QString address) {
  co_return openWithSystem(QUrl(address));
}

QCoro::Task<bool> PlatformHost::openBrowser(QString address) {
  // The desktop opener hands web addresses to the browser in any case.
  co_return openWithSystem(QUrl(address));
}

QCoro::Task<bool> PlatformHost::openFile(QString path, QString mimeType) {
  Q_UNUSED(mimeType);
  if (path.isEmpty()) co_return false;
  co_return openWithSystem(QUrl::fromLocalFile(path));
}

QCoro::Task<bool> PlatformHost::openAppFile(QString path) {
  QCoro::Task<bool> open = openFile(std::move(path), QStringLiteral("application/pdf"));
  co_return co_await std::move(open);
}

QString PlatformHost::mimeForExtension(const QString& extension) {
  static const QHash<QString, QString> types{
      {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
      {QStringLiteral("epub"), QStringLiteral("application/epub+zip")},
      {QStringLiteral("docx"),
       QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
      {QStringLiteral("doc"), QStringLiteral("application/msword")},
      {QStringLiteral("rtf"), QStringLiteral("application/rtf")},
      {QStringLiteral("txt"), QStringLiteral("text/plain")},
      {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
      {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
      {QStringLiteral("png"), QStringLiteral("image/png")},
      {QStringLiteral("tif"), QStringLiteral("image/tiff")},
      {QStringLiteral("tiff"), QStringLiteral("image/tiff")},
      {QStringLiteral("heic"), QStringLiteral("image/heic")},
  };
  return types.value(extension.toLower(), QStringLiteral("*/*"));
}

QCoro::Task<QString> PlatformHost::deviceName() {
  const QString fallback = QStringLiteral("This device");
  try {
    QCoro::Task<QVariant> ask = askPlatform(QStringLiteral("deviceName"));
    const QVariant reply = co_await std::move(ask);
    const QString name = reply.isNull() ? QString() : reply.toString().trimmed();
    co_return name.isEmpty() ? fallback : name;
  } catch (const std::exception&) {
    co_return fallback;
  }
}

QCoro::Task<std::optional<qint64>> PlatformHost::freeBytes(QString path) {
  QVariant reply;
  try {
    QCoro::Task<QVariant> ask = askPlatform(QStringLiteral("freeBytes"), {{QStringLiteral("path"), path}});
    reply = co_await std::move(ask);
  } catch (const MissingHostHandler&) {
    co_return std::nullopt;
  } catch (const HostPlatformError&) {
    co_return std::nullopt;
  }
  bool isNumber = false;
  const qint64 bytes = reply.isNull() ? -1 : reply.toLongLong(&isNumber);
  if (!isNumber || bytes < 0) co_return std::nullopt;
  co_return bytes;
}

QCoro::Task<bool> PlatformHost::hasNotificationPermission() {
  QCoro::Task<bool> asking = askPermission(QStringLiteral("hasNotificationPermission"), true);
  co_return co_await std::move(asking);
}

QCoro::Task<bool> PlatformHost::requestNotificationPermission() {
  QCoro::Task<bool> asking = askPermission(QStringLiteral("requestNotificationPermission"), false);
  co_return co_await std::move(asking);
}

QCoro::Task<std::optional<ExitRecord>> PlatformHost::lastExitReason() {
  co_return std::nullopt;
}

}  // namespace cartolan
