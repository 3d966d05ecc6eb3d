/*
 * Turns a file's path into a short folder label by splitting it at the slashes and keeping at most
 * two folder pieces.
 */
#include "ui/ask/folder_label.h"

#include <QStringList>

namespace cartolan {

std::optional<QString> folderLabel(const QString& relativePath) {
  QStringList pieces = relativePath.split(QLatin1Char('/'));
  // An empty path still splits into one empty piece, so there is a last piece to remove.
  pieces.removeLast();  // the file's own name
  pieces.removeAll(QString());
  if (pieces.isEmpty()) return std::nullopt;
  if (pieces.size() <= 2) return pieces.join(QLatin1Char('/'));
  return QStringLiteral("…/") + pieces.mid(pieces.size() - 2).join(QLatin1Char('/'));
}

}  // namespace cartolan
