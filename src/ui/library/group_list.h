// The list of a library tab that shows groups of files (the categories, the
// tags): one painted row per group, never a widget per row. A row shows an
// icon, indented by its depth in a tree, the group's name and, under it in
// small monospaced muted type, a summary of at most two lines (or of one, for
// a path). A click or Enter on a row opens it. The scroll bar is always shown.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>

#include "ui/kit/glyph.h"

namespace cartolan {

struct GroupRow {
  qint64 id = 0;
  int depth = 0;  // 0 at the top of a tree
  Glyph icon = Glyph::label;
  QString title;
  // The title in italic and in the secondary text colour (a category whose
  // name cannot be read here).
  bool muted = false;
  QString subtitle;
  // The subtitle on one line, cut with an ellipsis (a path), not two.
  bool oneLineSubtitle = false;

  bool operator==(const GroupRow&) const = default;
};

// Where the parts of a row lie, its left edge at 0.
struct GroupRowGeometry {
  QRectF icon;
  QRectF title;
  QStringList subtitleLines;  // at most two, the second cut with an ellipsis
  QRectF subtitle;
  qreal height = 0;
};

// The indent of one level of depth.
inline constexpr qreal kGroupIndent = 16;

GroupRowGeometry layoutGroupRow(const GroupRow& row, qreal width);

class GroupListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  void setRows(QList<GroupRow> rows);
  const QList<GroupRow>& rows() const { return m_rows; }
  const GroupRow* rowAt(int row) const { return row >= 0 && row < m_rows.size() ? &m_rows[row] : nullptr; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  QList<GroupRow> m_rows;
};

class GroupListView : public QListView {
  Q_OBJECT
 public:
  explicit GroupListView(QWidget* parent = nullptr);

  // Replaces every row; the first becomes current.
  void setRows(QList<GroupRow> rows);
  const QList<GroupRow>& rows() const { return m_model->rows(); }
  // What a click or Enter on a row runs (guarded).
  void setOnOpen(std::function<void(const GroupRow&)> onOpen) { m_onOpen = std::move(onOpen); }
  // Opens the row as a click on it would.
  void open(int row);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  GroupListModel* m_model;
  std::function<void(const GroupRow&)> m_onOpen;
};

}  // namespace cartolan
