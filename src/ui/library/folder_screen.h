// The page of one folder of the library, opened from the Library tab's folder
// list: the folder's present files, duplicates included, in the order the
// user chose (remembered across restarts), narrowed to one format and one
// author when chosen. A file opens its page; pressing and holding a file puts
// tags on it. From a folder other than a grant's top level, the bar's action
// makes the folder a category.
//
// The page is given the folder's path inside its grant and, when the list it
// came from was narrowed to one granted folder, that grant: then only that
// grant's files of the path are listed (two grants may each hold a "Tax").
// Without one, the path's files of every grant are.
//
// Everything is read synchronously on the user-interface thread, when the
// page opens and after each change of order, format or author and after
// tagging; the list keeps its scroll position. File names and authors are
// outside text, shown as they stand.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "data/file_sort.h"
#include "ui/kit/navigator.h"

class QVBoxLayout;

namespace cartolan {

class AppBar;
class CartolanDatabase;
class FileListControls;
class FileListView;
class IndexController;
class ThumbnailRepository;
struct FileRow;

// One file of the page as read.
struct FolderFile {
  qint64 id = 0;
  QString displayName;
  QString ext;
  std::optional<qint64> pageCount;
  QString indexStatus;
  qint64 textLayerPages = 0;
  qint64 scannedPages = 0;
  std::optional<qint64> primaryFileId;
  std::optional<QString> author;
  // The quick read's job: failed for good (and whether for a password), or
  // waiting for another try from this time (milliseconds since the epoch).
  bool unreadable = false;
  bool needsPassword = false;
  std::optional<qint64> retryAt;
  bool operator==(const FolderFile&) const = default;
};

// "<ext>", then the author, "<n> p", the file's state and "duplicate" when
// they apply, joined with " · ". The state is "not yet indexed" for a file
// waiting for its read, followed by when it is tried again when a read
// failed before; "could not be read" (and "needs a password") for one whose
// read failed for good. `nowMs` tells a retry still to come.
QString folderFileSubtitle(const FolderFile& file, qint64 nowMs);

class FolderScreen : public Page {
  Q_OBJECT
 public:
  // `database` must outlive the page; the controller (may be null) is handed
  // on to the file pages.
  FolderScreen(CartolanDatabase& database, QString dirPath, std::optional<qint64> grant,
               IndexController* indexController, QWidget* parent = nullptr);
  ~FolderScreen() override;

  const QString& dirPath() const { return m_dirPath; }
  std::optional<qint64> grant() const { return m_grant; }
  FileSort sort() const { return m_sort; }
  bool isDescending() const { return m_descending; }
  const std::optional<QString>& chosenFormat() const { return m_format; }
  const std::optional<QString>& chosenAuthor() const { return m_author; }
  const QStringList& formats() const { return m_formats; }
  const QStringList& authors() const { return m_authors; }
  const QList<FolderFile>& files() const { return m_files; }
  AppBar* appBar() const { return m_appBar; }
  FileListView* fileList() const { return m_list; }
  FileListControls* controls() const { return m_controls; }

  // Reads the formats, the authors and the files again and shows them.
  void load();

  // The page's actions, as its controls start them.
  void setSort(FileSort sort, bool descending);
  void chooseFormat(std::optional<QString> format);
  void chooseAuthor(std::optional<QString> author);
  void makeCategory();
  void openFile(qint64 fileId);
  void changeTags(qint64 fileId);

 private:
  QList<FileRow> rows() const;

  CartolanDatabase& m_database;
  const QString m_dirPath;
  const std::optional<qint64> m_grant;
  QPointer<IndexController> m_indexController;
  std::unique_ptr<ThumbnailRepository> m_thumbs;
  FileSort m_sort = FileSort::name;
  bool m_descending = false;
  std::optional<QString> m_format;
  std::optional<QString> m_author;
  QStringList m_formats;
  QStringList m_authors;
  QList<FolderFile> m_files;

  AppBar* m_appBar = nullptr;
  QVBoxLayout* m_controlsLayout = nullptr;
  FileListControls* m_controls = nullptr;
  FileListView* m_list = nullptr;
};

}  // namespace cartolan
