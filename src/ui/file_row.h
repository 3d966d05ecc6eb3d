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

#include "ui/file_badge.h"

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

  // Replaces every row (a new order, a new filter). Covers already known stay
  // known by file id.
  void setRows(QList<FileRow> rows);
  const QList<FileRow>& rows() const { return m_rows; }
  const FileRow* rowAt(int row) const;

  // The cover to draw for the file now: a null image while there is none.
  // Asks the repository the first time the file is asked for.
  QImage coverFor(qint64 fileId);
  // True once the file's cover is settled: drawn, or known to be absent.
  bool coverSettled(qint64 fileId) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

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

  ThumbnailRepository* m_thumbnails;
  QList<FileRow> m_rows;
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

// Lays a row out at `width` (its left edge at 0).
FileRowGeometry layoutFileRow(const FileRow& row, qreal width);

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
  void setRows(QList<FileRow> rows) { m_model->setRows(std::move(rows)); }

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

 private:
  void tap(const QModelIndex& index, std::optional<QPoint> at);
  void longPress(const QModelIndex& index);

  FileRowModel* m_model;
  QTimer m_holdTimer;
  QPersistentModelIndex m_pressed;
  QPoint m_pressAt;
  bool m_heldLong = false;
};

}  // namespace cartolan
