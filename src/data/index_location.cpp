#include "data/index_location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>

#include "data/user_error.h"

namespace cartolan {

namespace {

const QString kDatabaseName = QStringLiteral("cartolan-index.db");
// The folder beside the database that holds the pages the quick read kept.
const QString kKeptPagesName = kDatabaseName + QStringLiteral("-kept-pages");
// The maker folder of the earlier builds, two levels above the support folder.
const QString kFormerMaker = QStringLiteral("app");
// The database and the files SQLite keeps its unfinished or not yet copied
// transactions in: moved apart, the database would lose them.
const QStringList kDatabaseFiles = {kDatabaseName, kDatabaseName + QStringLiteral("-wal"),
                                    kDatabaseName + QStringLiteral("-journal")};

qsizetype lastSeparator(const QString& path) {
  return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

QString baseName(const QString& path) {
  const qsizetype i = lastSeparator(path);
  return i < 0 ? path : path.mid(i + 1);
}

QString dirName(const QString& path) {
  const qsizetype i = lastSeparator(path);
  return i < 0 ? QString() : path.left(i);
}

QString join(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

// QFile::rename copies and deletes when renaming fails (another volume), and
// removes its copy again when the source cannot be deleted; an existing
// target is never overwritten.
bool moveFile(const QString& fromFolder, const QString& toFolder, const QString& name) {
  return QFile::rename(join(fromFolder, name), join(toFolder, name));
}

// Moves the named files all or none: on the first failure the ones moved
// already go back. Returns how many moved.
int moveTogether(const QString& fromFolder, const QString& toFolder, const QStringList& names) {
  QStringList moved;
  for (const QString& name : names) {
    if (!moveFile(fromFolder, toFolder, name)) {
      for (auto it = moved.crbegin(); it != moved.crend(); ++it) moveFile(toFolder, fromFolder, *it);
      return 0;
    }
    moved << name;
  }
  return static_cast<int>(moved.size());
}

// Copies the folder `from`, with everything in it, to `to`, which must not
// exist; a copy that fails half way is removed again.
bool copyFolder(const QString& from, const QString& to) {
  if (!QDir().mkdir(to)) return false;
  const QDir source(from);
  bool whole = true;
  for (const QFileInfo& entry : source.entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    const QString target = join(to, entry.fileName());
    if (entry.isSymLink()) continue;
    whole = entry.isDir() ? copyFolder(entry.absoluteFilePath(), target)
                          : QFile::copy(entry.absoluteFilePath(), target);
    if (!whole) break;
  }
  if (!whole) QDir(to).removeRecursively();
  return whole;
}

// Moves the folder `name` from one folder to the other: renamed, or copied
// and removed where renaming fails (another volume). Nothing is moved when
// the target exists already.
bool moveFolder(const QString& fromFolder, const QString& toFolder, const QString& name) {
  const QString from = join(fromFolder, name);
  const QString to = join(toFolder, name);
  if (QFileInfo::exists(to)) return false;
  if (QDir().rename(from, to)) return true;
  if (!copyFolder(from, to)) return false;
  QDir(from).removeRecursively();
  return true;
}

}  // namespace

IndexLocation IndexLocation::standard() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (folder.isEmpty()) throw UserError(QStringLiteral("This system names no folder for application data."));
  return IndexLocation(folder);
}

QString IndexLocation::current() const { return join(m_supportFolder, kDatabaseName); }

std::optional<QString> IndexLocation::abandonedByRename() const {
  const QString name = baseName(m_supportFolder);
  const QString root = dirName(dirName(m_supportFolder));
  if (name.isEmpty() || root.isEmpty() || QFileInfo::exists(current())) return std::nullopt;
  const QString candidate = join(join(root, kFormerMaker), name);
  if (QFileInfo::exists(join(candidate, kDatabaseName))) return candidate;
  return std::nullopt;
}

int IndexLocation::adoptRenamedLibrary() const {
  const std::optional<QString> former = abandonedByRename();
  if (!former) return 0;
  if (!QDir().mkpath(m_supportFolder))
    throw UserError(QStringLiteral("Cartolan could not create the folder %1.").arg(m_supportFolder));
  const QDir formerFolder(*former);
  if (!formerFolder.isReadable())
    throw UserError(QStringLiteral("Cartolan could not read the folder %1.").arg(*former));

  // Files only, links followed: folders and links that lead nowhere stay.
  QStringList names;
  for (const QFileInfo& entry : formerFolder.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort))
    names << entry.fileName();

  QStringList database;
  for (const QString& name : kDatabaseFiles)
    if (names.contains(name)) database << name;
  int moved = moveTogether(*former, m_supportFolder, database);
  // What the quick read kept of files it had not finished goes with the
  // database it belongs to.
  if (moved > 0 && QFileInfo(join(*former, kKeptPagesName)).isDir())
    moveFolder(*former, m_supportFolder, kKeptPagesName);
  for (const QString& name : names)
    if (!database.contains(name) && moveFile(*former, m_supportFolder, name)) ++moved;
  return moved;
}

}  // namespace cartolan
