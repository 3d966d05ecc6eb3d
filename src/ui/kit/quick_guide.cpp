#include "ui/kit/quick_guide.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <chrono>

#include "data/bundled_asset.h"
#include "index/platform_host.h"
#include "ui/kit/snack_bar.h"

namespace cartolan {

namespace {

// True when `path` is a file holding exactly `bytes`.
bool holdsExactly(const QString& path, const QByteArray& bytes) {
  const QFileInfo info(path);
  if (!info.isFile() || info.size() != bytes.size()) return false;
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
}

QByteArray readAsset(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the quick guide is missing from the program");
  return file.readAll();
}

}  // namespace

QCoro::Task<> QuickGuide::open(QWidget* context) { return open(context, Places{}); }

QCoro::Task<> QuickGuide::open(QWidget* context, Places places) {
  // Taken before anything waits: the screen may be gone when the answer comes.
  const QPointer<SnackBarHost> host = SnackBarHost::maybeOf(context);
  bool opened = false;
  QString file;
  try {
    file = materialise(places.folder, readAsset(places.asset), places.write);
    opened = co_await PlatformHost::openAppFile(file);
  } catch (...) {
    opened = false;
  }
  if (opened || !host) co_return;
  // A viewer may well be installed: what is known is only that none answered,
  // or that there was no copy to hand it.
  host->show(file.isEmpty() ? kGuideNotReady : kGuideNotOpened.arg(QDir::toNativeSeparators(file)),
             std::chrono::seconds(4));
}

QString QuickGuide::materialise(const QString& folder, const QByteArray& bytes, const Writer& write) {
  if (folder.isEmpty()) throw GuideWriteError("there is no folder to write the quick guide to");
  const QString guideFolder = QDir(folder).filePath(QStringLiteral("guide"));
  const QString file = QDir(guideFolder).filePath(QStringLiteral("Cartolan Quick Guide.pdf"));
  try {
    if (!QDir().mkpath(guideFolder)) throw GuideWriteError("the folder of the quick guide could not be made");
    write(file, bytes);
    return file;
  } catch (const GuideWriteError&) {
    // Only a file with the guide's very bytes will do: one of the same length
    // could be anything.
    if (holdsExactly(file, bytes)) return file;
    throw;
  }
}

void QuickGuide::writeFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw GuideWriteError(file.errorString().toStdString());
  if (file.write(bytes) != bytes.size()) {
    const std::string reason = file.errorString().toStdString();
    file.cancelWriting();
    throw GuideWriteError(reason);
  }
  if (!file.commit()) throw GuideWriteError(file.errorString().toStdString());
}

QString QuickGuide::assetPath() { return bundledAssetPath(QStringLiteral("guide/cartolan-quick-guide.pdf")); }

QString QuickGuide::cacheFolder() { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }

}  // namespace cartolan
