// The bar above a file list: the count of files and the sort button, then,
// when the list holds at least two formats, a row of format chips ("All" and
// one per format), and, when any file has an author, a row of author chips
// ("Any author" and one per author). Each chip row scrolls sideways. A chip
// shows its text as it stands; a tap calls its action, also on the chip that
// is already selected. The bar never changes its own fields: its owner reads
// its list again and builds a new bar.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "data/file_sort.h"

class QHBoxLayout;

namespace cartolan {

struct FileListControlsFields {
  FileSort sort = FileSort::name;
  bool descending = false;
  // The distinct extensions of the listed files, in the caller's order.
  QStringList formats{};
  std::optional<QString> chosenFormat{};  // none: all formats
  std::function<void(FileSort, bool)> onSort{};
  std::function<void(std::optional<QString>)> onFormat{};  // none: "All"
  qint64 count = 0;
  // The distinct authors of the listed files; may be empty.
  QStringList authors{};
  std::optional<QString> chosenAuthor{};  // none: any author
  std::function<void(std::optional<QString>)> onAuthor{};  // none: "Any author"
};

class FileListControls : public QWidget {
  Q_OBJECT
 public:
  explicit FileListControls(FileListControlsFields fields, QWidget* parent = nullptr);

  // "1 file", else "<n> files" with n grouped by formatCount ("0 files", "1.234 files").
  static QString countText(qint64 count);

  const FileListControlsFields& fields() const { return m_fields; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* chipRow(const QString& allLabel, const QString& keyPrefix, const QStringList& entries,
                   const std::optional<QString>& chosen, const std::function<void(std::optional<QString>)>& action);

  FileListControlsFields m_fields;
};

}  // namespace cartolan
