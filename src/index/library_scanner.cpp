#include "index/library_scanner.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QList>
#include <deque>
#include <utility>

#include "data/off_thread.h"

namespace cartolan {

PickedFolder PickedFolder::fromPath(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  return PickedFolder{path, name.isEmpty() ? path : name};
}

namespace {

// One visible entry of a folder, as seen by the listing and the file's status.
struct Listed {
  QString name;
  bool isFolder = false;
  qint64 size = 0;
  qint64 modified = 0;
};

// Lists one folder, one level, without following links. A folder that cannot
// be listed gives nothing; so does a file whose status cannot be read.
QList<Listed> listFolder(const QString& folder) {
  QList<Listed> listed;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    const QString name = it.fileName();
    if (name.startsWith(QLatin1Char('.'))) continue;
    QFileInfo info = it.fileInfo();
    if (info.isSymLink() || info.isJunction()) continue;
    if (info.isDir()) {
      listed.append(Listed{name, true, 0, 0});
      continue;
    }
    if (!info.isFile()) continue;  // pipes, devices, sockets
    // The listing may be older than the file: read its status afresh, and
    // leave it out when it has gone in between.
    info.refresh();
    if (!info.exists() || info.isSymLink() || !info.isFile()) continue;
    const QDateTime modified = info.fileTime(QFileDevice::FileModificationTime);
    if (!modified.isValid()) continue;
    listed.append(Listed{name, false, qMax<qint64>(0, info.size()), modified.toMSecsSinceEpoch()});
  }
  return listed;
}

}  // namespace

QCoro::Task<> DesktopScanner::walk(QString root, OnProgress onProgress, IsCancelled isCancelled, Deliver deliver) {
  // (folder path on disk, its path below the root)
  std::deque<std::pair<QString, QString>> folders{{root, QString()}};
  int filesSeen = 0;
  int foldersSeen = 0;
  while (!folders.empty()) {
    if (isCancelled && isCancelled()) co_return;
    auto [folder, prefix] = std::move(folders.front());
    folders.pop_front();
    QCoro::Task<QList<Listed>> listing = runOffThread([folder]() { return listFolder(folder); });
    const QList<Listed> entries = co_await std::move(listing);
    const QDir dir(folder);
    for (const Listed& entry : entries) {
      const QString relPath = prefix.isEmpty() ? entry.name : prefix + QLatin1Char('/') + entry.name;
      if (entry.isFolder) {
        folders.emplace_back(dir.filePath(entry.name), relPath);
        ++foldersSeen;
        continue;
      }
      ScanEntry scanned{dir.filePath(entry.name), relPath, entry.name, entry.size, entry.modified};
      ++filesSeen;
      if (!deliver(scanned)) co_return;
    }
    if (onProgress) onProgress(filesSeen, foldersSeen);
  }
}

QCoro::Task<std::optional<PickedFolder>> DesktopScanner::pickFolder() {
  if (!m_picker) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> picking = m_picker();
  const std::optional<QString> path = co_await std::move(picking);
  if (!path || path->isEmpty()) co_return std::nullopt;
  co_return PickedFolder::fromPath(*path);
}

}  // namespace cartolan
