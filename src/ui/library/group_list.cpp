/*
 * Lays out, paints and opens the rows of a flat list. One function, layoutGroupRow, gives both the
 * height a row reports and the places its parts are drawn, so the two agree when the width is the
 * same. The delegate reads whole rows from the model by row number, while data() serves only the
 * display and accessibility texts. A left click and Enter both end in open(), which runs the
 * stored action. Heights depend on width and fonts, so a resize or a style or font change
 * schedules a new layout.
 */
#include "ui/library/group_list.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

#include "ui/kit/guarded.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/library/file_row.h"

namespace cartolan {

namespace {

constexpr qreal kRowTop = 10;
constexpr qreal kRowBottom = 10;
constexpr qreal kIconSize = 20;
constexpr qreal kIconGap = 12;
constexpr qreal kSubtitleGap = 2;

// Layout and painting both take the font from here; measuring upright and drawing italic would put
// the ellipsis in the wrong place.
QFont titleFont(bool muted) {
  QFont font = textStyle(TextRole::titleMedium).font();
  if (muted) font.setItalic(true);
  return font;
}
QFont subtitleFont() { return mono(QColor(palette::mutedText), 10).font(); }

class GroupRowDelegate : public QStyledItemDelegate {
 public:
  GroupRowDelegate(GroupListModel* model, QListView* view) : QStyledItemDelegate(view), m_model(model), m_view(view) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The subtitle's line breaks depend on the width, so the viewport's is preferred; the option's
    // rectangle serves only while the viewport has no width.
    const int width = m_view->viewport()->width() > 0 ? m_view->viewport()->width() : option.rect.width();
    const GroupRow* row = m_model->rowAt(index.row());
    if (!row) return {width, 0};
    return {width, int(layoutGroupRow(*row, width).height)};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const GroupRow* row = m_model->rowAt(index.row());
    if (!row) return;
    const GroupRowGeometry g = layoutGroupRow(*row, option.rect.width());
    painter->save();
    // The geometry is relative to the row's own top left corner, so the painter moves there until
    // restore().
    painter->translate(option.rect.topLeft());
    paintRowFeedback(*painter, option, QRectF(0, 0, option.rect.width(), option.rect.height()), m_view);
    const QColor iconColour = QColor::fromRgba(row->depth == 0 ? palette::teal : palette::mutedText);
    painter->drawPixmap(g.icon.topLeft(),
                        glyphPixmap(row->icon, iconColour, int(kIconSize), painter->device()->devicePixelRatioF()));
    const QFont title = titleFont(row->muted);
    painter->setFont(title);
    painter->setPen(QColor::fromRgba(row->muted ? palette::mutedText : palette::ink));
    painter->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetricsF(title).elidedText(row->title, Qt::ElideRight, g.title.width()));
    paintTextLines(*painter, g.subtitleLines, g.subtitle, subtitleFont(), QColor::fromRgba(palette::mutedText));
    painter->restore();
  }

 private:
  GroupListModel* m_model;
  QListView* m_view;
};

}  // namespace

// Works from left to right, then down. At depth 2 the icon starts 2 * 16 = 32 past the left
// padding and the text 20 + 12 = 32 after that; a negative depth counts as 0.
GroupRowGeometry layoutGroupRow(const GroupRow& row, qreal width) {
  GroupRowGeometry g;
  const QMargins pad = rowPadding(nullptr);
  const qreal left = pad.left() + kGroupIndent * std::max(0, row.depth);
  const QFontMetricsF titleMetrics(titleFont(row.muted));
  // Centres the icon on the title line: a title 24 high puts it at 10 + 2 = 12, while one lower
  // than the icon leaves it at 10.
  g.icon = QRectF(left, kRowTop + std::max<qreal>(0, (titleMetrics.height() - kIconSize) / 2), kIconSize, kIconSize);
  const qreal textLeft = g.icon.right() + kIconGap;
  // Deep indents in a narrow view could leave no room or a negative width; the text keeps at least
  // 40, even if it then runs past the right edge.
  const qreal textWidth = std::max<qreal>(40, width - textLeft - pad.right());
  g.title = QRectF(textLeft, kRowTop, textWidth, titleMetrics.height());
  qreal bottom = std::max(g.title.bottom(), g.icon.bottom());
  if (!row.subtitle.isEmpty()) {
    const QFont font = subtitleFont();
    g.subtitleLines = row.oneLineSubtitle
                          ? QStringList{QFontMetricsF(font).elidedText(row.subtitle, Qt::ElideRight, textWidth)}
                          : cutToTwoLines(row.subtitle, font, textWidth);
    g.subtitle = QRectF(textLeft, g.title.bottom() + kSubtitleGap, textWidth,
                        QFontMetricsF(font).lineSpacing() * g.subtitleLines.size());
    bottom = std::max(bottom, g.subtitle.bottom());
  }
  // Rounded up so that the conversion to int in sizeHint cannot cut off a fraction of the row.
  g.height = std::ceil(bottom + kRowBottom);
  return g;
}

void GroupListModel::setRows(QList<GroupRow> rows) {
  // The reset makes views drop their indexes, and pointers from rowAt() must not be kept across
  // it.
  beginResetModel();
  m_rows = std::move(rows);
  endResetModel();
}

int GroupListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant GroupListModel::data(const QModelIndex& index, int role) const {
  const GroupRow* row = rowAt(index.row());
  if (!row || index.parent().isValid()) return {};
  switch (role) {
    case Qt::DisplayRole: return row->title;
    case Qt::AccessibleTextRole:
      return row->subtitle.isEmpty() ? row->title : row->title + QStringLiteral(", ") + row->subtitle;
    default: return {};
  }
}

GroupListView::GroupListView(QWidget* parent) : QListView(parent), m_model(new GroupListModel(this)) {
  setModel(m_model);
  setItemDelegate(new GroupRowDelegate(m_model, this));
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A bar that came and went would change the viewport's width, and with it the line breaks and
  // row heights.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setResizeMode(QListView::Adjust);
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
  setCursor(Qt::PointingHandCursor);
}

void GroupListView::setRows(QList<GroupRow> rows) {
  m_model->setRows(std::move(rows));
  // The model reset cleared the current index, which Enter needs; an empty list is left without
  // one.
  if (m_model->rowCount() > 0) setCurrentIndex(m_model->index(0));
}

void GroupListView::open(int row) {
  const GroupRow* at = m_model->rowAt(row);
  if (!at || !m_onOpen) return;
  const GroupRow copy = *at;  // the action may replace the rows
  // Copied too, so that an action calling setOnOpen() does not destroy the function that is
  // running.
  const std::function<void(const GroupRow&)> action = m_onOpen;
  guarded(this, [&] { action(copy); });
}

void GroupListView::mouseReleaseEvent(QMouseEvent* event) {
  QListView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  // A release below the last row gives an invalid index and opens nothing.
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid()) open(index.row());
}

void GroupListView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
    event->accept();
    open(currentIndex().row());
    return;
  }
  QListView::keyPressEvent(event);
}

void GroupListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  scheduleDelayedItemsLayout();
}

bool GroupListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) scheduleDelayedItemsLayout();
  return QListView::viewportEvent(event);
}

}  // namespace cartolan
