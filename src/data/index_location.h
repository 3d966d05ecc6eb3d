// Where the library database lives, and the move of a library left behind in
// the folder of an earlier build, whose maker folder was "app".
//
// The platform's per-user application-support folder holds "cartolan-index.db";
// an earlier build kept the same file in <root>/app/<name>, where <name> is the
// support folder's own name and <root> the folder two levels above it.
// Synchronous: the app's open step runs it before the window shows anything.
#pragma once

#include <QString>
#include <optional>

namespace cartolan {

class IndexLocation {
 public:
  // The location under the platform's application-support folder; throws
  // UserError when the platform names none.
  static IndexLocation standard();
  // The location under supportFolder, a path joined with "/".
  explicit IndexLocation(QString supportFolder) : m_supportFolder(std::move(supportFolder)) {}

  const QString& supportFolder() const { return m_supportFolder; }
  // The path of the library database.
  QString current() const;
  // The former folder that still holds a library, when the support folder has
  // none yet; none otherwise.
  std::optional<QString> abandonedByRename() const;
  // Moves every file (not the folders) of the former folder into the support
  // folder and returns how many moved; 0 when abandonedByRename() is none. The
  // database and its "-wal" and "-journal" files move as one: when one of them
  // cannot be moved, those already moved are put back and none of them counts,
  // so a database never arrives without the log that holds its last
  // transactions. The database's folder of kept pages ("-kept-pages") goes
  // with it, renamed or copied whole (not counted; left behind, with the
  // copy removed, when it can be neither). Any other file that can be neither renamed nor copied and
  // deleted stays behind. Throws UserError when the support folder cannot be made.
  int adoptRenamedLibrary() const;

 private:
  QString m_supportFolder;
};

}  // namespace cartolan
