#include "index/platform_host.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QHash>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <exception>

#include "index/host_channel.h"

namespace cartolan {

namespace {

const QString kPlatformChannel = QStringLiteral("app.cartolan/platform");

Q_LOGGING_CATEGORY(lcOpener, "cartolan.opener", QtWarningMsg)

// The opener of local files put in place by setFileOpener; none: the platform's.
PlatformHost::FileOpener& fileOpener() {
  static PlatformHost::FileOpener opener;
  return opener;
}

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

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
// What the opener printed, line by line, to the log.
void logOpener(QProcess& process) {
  const QString printed = QString::fromLocal8Bit(process.readAll()).trimmed();
  if (printed.isEmpty()) return;
  for (const QString& line : printed.split(QLatin1Char('\n'))) qCInfo(lcOpener).noquote() << "xdg-open:" << line;
}

// Whether xdg-mime names a program set to open files of `mimeType`; false
// when it cannot be asked or does not answer within a few seconds.
QCoro::Task<bool> hasDefaultApplication(QString mimeType) {
  constexpr std::chrono::seconds kAnswer(5);
  const QString asker = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (asker.isEmpty() || mimeType.isEmpty()) co_return false;
  QPointer<QProcess> process = new QProcess(QCoreApplication::instance());
  process->setStandardInputFile(QProcess::nullDevice());
  process->start(asker, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
  QCoro::Task<bool> finishing = qCoro(process.data()).waitForFinished(kAnswer);
  const bool finished = co_await std::move(finishing);
  if (!process) co_return false;
  const bool named = finished && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 &&
                     !process->readAllStandardOutput().trimmed().isEmpty();
  if (!finished) process->kill();
  process->deleteLater();
  qCInfo(lcOpener, "a program is %sset to open %s", named ? "" : "not ", qUtf8Printable(mimeType));
  co_return named;
}
#endif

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
  QCoro::Task<FileOpening> opening = openFileTelling(std::move(path), std::move(mimeType));
  co_return co_await std::move(opening) == FileOpening::opened;
}

QCoro::Task<PlatformHost::FileOpening> PlatformHost::openFileTelling(QString path, QString mimeType) {
  Q_UNUSED(mimeType);
  if (path.isEmpty()) co_return FileOpening::noApplication;
  if (FileOpener opener = fileOpener()) {
    QCoro::Task<FileOpening> opening = opener(std::move(path));
    co_return co_await std::move(opening);
  }
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  // Without a desktop session (no window system, or none at all in a
  // program without a window) there is nothing to hand a file to, and Qt's
  // own opener says so.
  const QString platform = QGuiApplication::platformName();
  if (!platform.isEmpty() && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
    QCoro::Task<FileOpening> opening = openWithXdgOpen(std::move(path));
    co_return co_await std::move(opening);
  }
#endif
  co_return openWithSystem(QUrl::fromLocalFile(path)) ? FileOpening::opened : FileOpening::noApplication;
}

void PlatformHost::setFileOpener(FileOpener opener) { fileOpener() = std::move(opener); }

// Opens a local file with xdg-open, whose answer tells whether a program took
// the file (Qt's own opener answers yes as soon as xdg-open starts). Its
// output goes to the log, never to standard error. xdg-open may wait for the
// program it started: one still running after kOpenerAnswer has handed the
// file over, and is left to end by itself.
QCoro::Task<PlatformHost::FileOpening> PlatformHost::openWithXdgOpen(QString path) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  constexpr std::chrono::seconds kOpenerAnswer(10);
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    qCInfo(lcOpener, "No xdg-open to open a file with");
    co_return FileOpening::noApplication;
  }
  // Owned by the application: a viewer that xdg-open waits for may outlast the page.
  QPointer<QProcess> process = new QProcess(QCoreApplication::instance());
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  process->start(opener, {path});
  QCoro::Task<bool> starting = qCoro(process.data()).waitForStarted();
  if (!co_await std::move(starting) || !process) {
    if (process) {
      qCInfo(lcOpener).noquote() << "xdg-open did not start:" << process->errorString();
      process->deleteLater();
    }
    co_return FileOpening::noApplication;
  }
  QCoro::Task<bool> finishing = qCoro(process.data()).waitForFinished(kOpenerAnswer);
  const bool finished = co_await std::move(finishing);
  if (!process) co_return FileOpening::opened;
  if (!finished) {
    QObject::connect(process.data(), &QProcess::finished, process.data(), [raw = process.data()] {
      logOpener(*raw);
      raw->deleteLater();
    });
    co_return FileOpening::opened;
  }
  logOpener(*process);
  const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
  if (!opened) qCInfo(lcOpener, "xdg-open ended with code %d", process->exitCode());
  process->deleteLater();
  if (opened) co_return FileOpening::opened;
  // A program set for the file's kind that did not come up for it (a PDF
  // viewer refusing a damaged file, say) is not a computer without one.
  QCoro::Task<bool> asking = hasDefaultApplication(QMimeDatabase().mimeTypeForFile(path).name());
  co_return co_await std::move(asking) ? FileOpening::notThisFile : FileOpening::noApplication;
#else
  co_return openWithSystem(QUrl::fromLocalFile(path)) ? FileOpening::opened : FileOpening::noApplication;
#endif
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
