/*
 * Searches an ordered set of folders for model files and reports what each place held. Roots, file
 * names and two subplaces per root combine into candidate paths, which are checked on a worker
 * through runOffThread. The user's folder is the one piece of changeable shared state; it is read
 * before the work is handed over, so changing it affects later searches and not one already
 * running.
 */
#include "index/model_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include "data/off_thread.h"
#include "data/user_error.h"
#include "index/model_pack.h"

namespace cartolan {

Q_LOGGING_CATEGORY(lcModels, "cartolan.models", QtWarningMsg)

void ModelStore::logReport(const QStringList& report) {
  // noquote keeps QDebug from wrapping each path in quotes and escaping its characters.
  for (const QString& line : report) qCInfo(lcModels).noquote() << line;
}

namespace {

// Guards userFolderValue, and the getter returns a copy, so no caller holds a reference into it
// once the lock is released.
QMutex userFolderMutex;
std::optional<QString> userFolderValue;

QString applicationSupportFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

}  // namespace

void ModelStore::setUserFolder(std::optional<QString> folder) {
  QMutexLocker lock(&userFolderMutex);
  userFolderValue = std::move(folder);
}

std::optional<QString> ModelStore::userFolder() {
  QMutexLocker lock(&userFolderMutex);
  return userFolderValue;
}

// Order is priority: locate() and locateNamed() take the first match, and downloadDirectory() the
// first root. Empty folders are left out because candidates() would turn an empty root into
// "/models/...", a path at the top of the file system.
QStringList ModelStore::roots() {
  QStringList roots;
  const QString support = applicationSupportFolder();
  if (!support.isEmpty()) roots << support;
  const std::optional<QString> user = userFolder();
  if (user && !user->trimmed().isEmpty()) roots << user->trimmed();
  return roots;
}

QStringList ModelStore::candidates(const QString& root, const QString& name) {
  return {root + QStringLiteral("/models/") + name, root + QStringLiteral("/") + name};
}

// With the present pack this gives "embed.onnx", then "model_quantized.onnx": the remote names are
// tried too, so a graph still under its download name is found, and the weights are filtered out
// by suffix.
QStringList ModelStore::graphNames() {
  QStringList names{QStringLiteral("embed.onnx")};
  const auto& files = meaningSearchPack().files;
  QStringList packNames;
  for (const ModelFile& f : files) packNames << f.localName;
  for (const ModelFile& f : files) packNames << f.remoteName;
  for (const QString& name : packNames)
    if (!name.endsWith(QStringLiteral(".onnx_data")) && !names.contains(name)) names << name;
  return names;
}

QStringList ModelStore::listWeights(const QString& file) {
  QStringList names;
  // Sorted by name so the report reads the same on every run.
  const QFileInfoList entries = QDir(QFileInfo(file).absolutePath()).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
  for (const QFileInfo& entry : entries)
    if (entry.filePath().endsWith(QStringLiteral(".onnx_data"))) names << entry.fileName();
  return names;
}

// Existence is not enough, so the file is opened and a few bytes are read. Absent weights only add
// a warning to the line; the graph still counts as readable.
QString ModelStore::probe(const QString& path, bool* readable) {
  *readable = false;
  if (!QFileInfo::exists(path)) return path + QStringLiteral(" -> missing");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return path + QStringLiteral(" -> PRESENT BUT UNREADABLE: ") + file.errorString();
  const QByteArray head = file.read(16);
  // An empty result alone may just mean an empty file; only together with an error does it count
  // as unreadable.
  if (head.isEmpty() && file.error() != QFileDevice::NoError)
    return path + QStringLiteral(" -> PRESENT BUT UNREADABLE: ") + file.errorString();
  const qint64 length = file.size();
  file.close();
  const QStringList weights = listWeights(path);
  *readable = true;
  return path + QStringLiteral(" -> READABLE (") + QString::number(length) + QStringLiteral(" bytes)") +
         (weights.isEmpty() ? QStringLiteral(" ⚠ no *.onnx_data beside it") : QStringLiteral(" + ") + weights.join(QStringLiteral(", ")));
}

QCoro::Task<std::pair<std::optional<QString>, QStringList>> ModelStore::locate() {
  if (applicationSupportFolder().isEmpty())
    throw UserError(QStringLiteral("This device reports no application-support folder."));
  // The places are fixed on this thread; the probing reads the disk on a worker.
  auto probeAll = [roots = roots(), names = graphNames()] {
    std::optional<QString> found;
    QStringList report;
    for (const QString& root : roots) {
      for (const QString& name : names) {
        for (const QString& path : candidates(root, name)) {
          bool readable = false;
          report << probe(path, &readable);
          // The first readable path wins, but the loops go on so that the report covers every
          // place: two roots, two names and two subplaces give eight lines.
          if (readable && !found) found = path;
        }
      }
    }
    return std::pair<std::optional<QString>, QStringList>(found, report);
  };
  auto probing = runOffThread(std::move(probeAll));
  co_return co_await std::move(probing);
}

// Existence alone decides here and nothing is opened, unlike probe(). With no roots the result is
// none rather than an error.
QCoro::Task<std::optional<QString>> ModelStore::locateNamed(QString name) {
  auto find = [roots = roots(), name] {
    for (const QString& root : roots)
      for (const QString& path : candidates(root, name))
        if (QFileInfo::exists(path)) return std::optional<QString>(path);
    return std::optional<QString>();
  };
  auto finding = runOffThread(std::move(find));
  co_return co_await std::move(finding);
}

// Falls back to the user's folder when there is no application-support folder, and fails only when
// both are absent. The path is only composed; the folder is not created here.
QCoro::Task<QString> ModelStore::downloadDirectory() {
  const QStringList places = roots();
  if (places.isEmpty()) throw UserError(QStringLiteral("This device reports no external storage directory."));
  co_return places.front() + QStringLiteral("/models");
}

QCoro::Task<QStringList> ModelStore::weightsBeside(QString file) {
  auto list = [file] { return listWeights(file); };
  auto listing = runOffThread(std::move(list));
  co_return co_await std::move(listing);
}

}  // namespace cartolan
