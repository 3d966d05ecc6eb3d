// One file as a row of a list, and the list that shows such rows.
//
// Long lists are a QListView (FileListView) over a model of rows
// (FileRowModel) painted by one delegate (FileRowDelegate), never a widget per
// row. A row shows, left, the file's thumbnail; beside it the display name (at
// most two lines, cut with an ellipsis), the subtitle on one line in the
// monospaced style in muted type, and, when there are any, the badges in a
// wrapping row.
//
// Covers live in the model by file id, never by row: the model takes a cover
// from ThumbnailRepository::cached when a file is first painted, else asks
// ensure() once for it; when the cover arrives, the rows that show that file
// id at that moment are redrawn. A list re-sorted or refilled meanwhile never
// shows a cover on another file. Cover bytes that do not decode leave the
// format mark.
//
// A tap is a click or Enter on the current row; a long press is the button
// held for 500 ms, a right click or the Menu key. A click on a thumbnail that
// has its own tap action calls that instead of the row's. Without an action
// the gesture does nothing.
//
// A list may lead with a widget of its own (the blocks of a page above its
// files): it is the list's first item, scrolls with the rows, and is as tall
// as it asks to be at the list's width. The rows keep their numbers: row 0
// is the first file whether or not a widget leads.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QListView>
#include <QPersistentModelIndex>
#include <QSizeF>
#include <QString>
#include <QStyledItemDelegate>
#include <QTimer>
#include <functional>
#include <optional>

#include "ui/library/file_badge.h"

namespace cartolan {

class ThumbnailRepository;

struct FileRow {
  QString displayName;
  // One line composed by the caller ("pdf · 12 pages", "not yet indexed").
  QString subtitle;
  QList<FileBadge> badges;
  std::function<void()> onTap;
  std::function<void()> onLongPress;
  // The thumbnail: the file it stands for, its extension, its box and the
  // optional action of a click on it (the preview).
  qint64 fileId = 0;
  QString extension;
  QSizeF thumbSize{32, 42};
  std::function<void()> onThumbTap;
};

class FileRowModel : public QAbstractListModel {
  Q_OBJECT
 public:
  // `thumbnails` belongs to the screen and must outlive the model; null shows
  // format marks only.
  explicit FileRowModel(ThumbnailRepository* thumbnails, QObject* parent = nullptr);

  // Makes row i of a list whose rows are made as they are asked for.
  using RowMaker = std::function<FileRow(qsizetype)>;

  // Replaces every row (a new order, a new filter). Covers already known stay
  // known by file id. `leading`: the first item is the list's leading widget.
  void setRows(QList<FileRow> rows, bool leading = false);
  // Replaces every row with `count` rows made by `make` when first asked for,
  // in order: asking for row i makes the rows before it too. A long list
  // makes the rows its first frame shows, the rest as its layout reaches
  // them. `make` is kept until the next setRows.
  void setRows(qsizetype count, RowMaker make, bool leading = false);
  // Every row, made now where not made yet.
  const QList<FileRow>& rows() const;
  // The number of rows, made or not (not counting the leading item).
  qsizetype fileCount() const { return m_count; }
  // The file row of a row number (not counting the leading item), or null.
  const FileRow* rowAt(int row) const;
  // The file row an item of the model shows; null for the leading item.
  const FileRow* rowOf(const QModelIndex& index) const;
  bool hasLeading() const { return m_leading; }
  bool isLeading(const QModelIndex& index) const { return m_leading && index.isValid() && index.row() == 0; }
  // The item of a row number.
  QModelIndex indexOfRow(int row) const { return index(row + (m_leading ? 1 : 0)); }

  // The cover to draw for the file now: a null image while there is none.
  // Asks the repository the first time the file is asked for.
  QImage coverFor(qint64 fileId);
  // True once the file's cover is settled: drawn, or known to be absent.
  bool coverSettled(qint64 fileId) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 Q_SIGNALS:
  // A cover became known for the file (drawn or absent).
  void coverSettledFor(qint64 fileId);

 private:
  enum class Cover { asking, drawn, absent };
  struct CoverEntry {
    Cover state = Cover::asking;
    QImage image;
  };
  void settle(qint64 fileId, const std::optional<QByteArray>& bytes);
  void askQueued();

  // Makes the rows up to `row` that are not made yet.
  void makeUpTo(qsizetype row) const;

  ThumbnailRepository* m_thumbnails;
  // The rows made so far, the first ones in order; reserved for all of them,
  // so making more never moves the ones made.
  mutable QList<FileRow> m_rows;
  qsizetype m_count = 0;
  RowMaker m_make;
  bool m_leading = false;
  QHash<qint64, CoverEntry> m_covers;
  QList<qint64> m_toAsk;
  QTimer m_askTimer;
};

// Where the parts of a row lie within its rectangle.
struct FileRowGeometry {
  QRectF thumb;
  QRectF name;
  QStringList nameLines;  // one or two; the second cut with an ellipsis
  QRectF subtitle;
  QList<QRectF> badges;
  qreal height = 0;
};

// At most two lines of `text` wrapped at `width`; the second is cut with an
// ellipsis when the text goes on.
QStringList cutToTwoLines(const QString& text, const QFont& font, qreal width);

// The feedback of a painted list row at `whole` (in the painter's
// coordinates): a light fill under the pointer (when `hoverable`), a teal
// ring while the row is current in a list that has the focus.
void paintRowFeedback(QPainter& painter, const QStyleOptionViewItem& option, const QRectF& whole, const QWidget* view,
                      bool hoverable = true);

// Lines of text one under another from the top of `box`, each one line
// spacing of `font` high, left-aligned.
void paintTextLines(QPainter& painter, const QStringList& lines, const QRectF& box, const QFont& font,
                    const QColor& colour);

// Lays a row out at `width` (its left edge at 0).
FileRowGeometry layoutFileRow(const FileRow& row, qreal width);

// The height of layoutFileRow(row, width), found without wrapping the name
// where the wrapping cannot change it.
int fileRowHeight(const FileRow& row, qreal width);

class FileRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  FileRowDelegate(FileRowModel* model, QListView* view);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  FileRowModel* m_model;
  QListView* m_view;
};

class FileListView : public QListView {
  Q_OBJECT
 public:
  explicit FileListView(ThumbnailRepository* thumbnails, QWidget* parent = nullptr);

  FileRowModel* rows() const { return m_model; }
  void setRows(QList<FileRow> rows) { setRows(std::move(rows), nullptr); }
  // The rows under a leading widget (none: no leading item); the list takes
  // the widget and deletes the one that led before.
  void setRows(QList<FileRow> rows, QWidget* leading);
  // The same with rows made as they are asked for (FileRowModel::setRows).
  void setRows(qsizetype count, FileRowModel::RowMaker make, QWidget* leading);
  // The leading widget shown now, or null.
  QWidget* leadingWidget() const;

  // The time a press must be held to count as a long press.
  static constexpr int kLongPressMs = 500;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void takeLeading(QWidget* leading);
  // The row under a point of the viewport. While a batched layout is under
  // way the view finds no row at all (it knows its rows' extent only at the
  // end): the rows laid out so far are searched by their places instead.
  QModelIndex rowAt(const QPoint& at) const;
  void tap(const QModelIndex& index, std::optional<QPoint> at);
  void longPress(const QModelIndex& index);

  FileRowModel* m_model;
  QTimer m_holdTimer;
  QPersistentModelIndex m_pressed;
  QPoint m_pressAt;
  bool m_heldLong = false;
};

}  // namespace cartolan
