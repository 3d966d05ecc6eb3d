/*
 * Finds a bundled file by testing two places relative to the executable, the nearer first, so a
 * shipped copy wins over the build tree's.
 */
#include "data/bundled_asset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace cartolan {

QString bundledAssetPath(const QString& relative) {
  const QDir dir(QCoreApplication::applicationDirPath());
  const QString shipped = dir.filePath(QStringLiteral("assets/") + relative);
  if (QFileInfo::exists(shipped)) return shipped;
  // cleanPath folds the "..": from /b/bin, "../assets/x" becomes /b/assets/x.
  const QString buildTree = QDir::cleanPath(dir.filePath(QStringLiteral("../assets/") + relative));
  if (QFileInfo::exists(buildTree)) return buildTree;
  return shipped;
}

}  // namespace cartolan
