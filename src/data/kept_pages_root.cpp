/*
 * Derives a folder name from the database's path and takes the subfolders whose names are positive
 * numbers for the ids of files.
 */
#include "data/kept_pages_root.h"

#include <QDir>
#include <QFileInfo>

namespace cartolan {

QString keptPagesRoot(const QString& databasePath) { return databasePath + QStringLiteral("-kept-pages"); }

QList<qint64> keptPagesIds(const QString& databasePath) {
  QList<qint64> ids;
  if (databasePath.isEmpty() || databasePath == QLatin1String(":memory:")) return ids;
  const QDir root(keptPagesRoot(databasePath));
  if (!root.exists()) return ids;
  for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    bool ok = false;
    const qint64 id = name.toLongLong(&ok);
    // Names such as "tmp" or "0" are passed over.
    if (ok && id > 0) ids.append(id);
  }
  return ids;
}

void dropKeptPagesOf(const QString& databasePath, const QList<qint64>& fileIds) {
  // An empty path would give "-kept-pages", relative to the working directory.
  if (databasePath.isEmpty()) return;
  const QString root = keptPagesRoot(databasePath);
  for (const qint64 id : fileIds) {
    const QFileInfo folder(root + QLatin1Char('/') + QString::number(id));
    // isDir follows links, so without the second test a link's target would be emptied.
    if (folder.isDir() && !folder.isSymLink()) QDir(folder.absoluteFilePath()).removeRecursively();
  }
}

}  // namespace cartolan
