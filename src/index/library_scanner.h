// Walks a granted folder on disk and reports every visible file in it, and
// lets the user choose a folder to grant.
//
// The walk never follows links and never enters or reports anything whose
// name begins with "."; folders and files it cannot read are left out without
// a word, so an unplugged drive or a folder without access only shows up as
// files not seen. Which of the reported files are indexed is decided later,
// when the scan is applied.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "data/file_repository.h"

namespace cartolan {

// The folder the user chose in the folder dialog.
struct PickedFolder {
  QString path;         // the chosen folder's full path
  QString displayName;  // its last component; the path itself for a drive root

  static PickedFolder fromPath(const QString& path);
  bool operator==(const PickedFolder&) const = default;
};

class LibraryScanner {
 public:
  // Running totals of files delivered and sub-folders found (the root not counted).
  using OnProgress = std::function<void(int filesSeen, int foldersSeen)>;
  // Asked before each folder; true ends the walk.
  using IsCancelled = std::function<bool()>;
  // Takes one entry; false means the consumer stopped listening.
  using Deliver = std::function<bool(const ScanEntry&)>;

  virtual ~LibraryScanner() = default;

  // Walks `root` breadth first: all of a folder's entries before those of its
  // sub-folders, each folder's entries in the order the file system lists
  // them. Entries are delivered while the walk goes on; onProgress follows
  // each folder. Completes when the walk ends, cancelled or not; never fails.
  virtual QCoro::Task<> walk(QString root, OnProgress onProgress, IsCancelled isCancelled, Deliver deliver) = 0;

  // Opens the folder picker; none when the user cancels it.
  virtual QCoro::Task<std::optional<PickedFolder>> pickFolder() = 0;
};

// The walk over local folders. The folder picker is a screen and lives above
// this layer, so it is handed in; without one, pickFolder gives none.
class DesktopScanner final : public LibraryScanner {
 public:
  using FolderPicker = std::function<QCoro::Task<std::optional<QString>>()>;

  explicit DesktopScanner(FolderPicker picker = nullptr) : m_picker(std::move(picker)) {}

  QCoro::Task<> walk(QString root, OnProgress onProgress, IsCancelled isCancelled, Deliver deliver) override;
  QCoro::Task<std::optional<PickedFolder>> pickFolder() override;

 private:
  FolderPicker m_picker;
};

}  // namespace cartolan
