/*
 * Shows a folder tree as a flat list of rows with expanders, tick boxes and a filter field.
 * FolderTreeIndex flattens the tree once and then picks the visible rows from the filter and the
 * set of open paths. FolderTreeView passes those rows to the model, which asks the owner for ticks
 * and subtitles and remembers the answers until the rows are set again or redraw() is called.
 * Drawing, row heights and mouse hits share one geometry function, so they agree. Rows and index
 * point at the caller's nodes, so the tree must stay alive and unchanged while the view exists.
 */
#include "ui/library/folder_tree_view.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/navigator.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/library/file_row.h"

namespace cartolan {

// ---------------------------------------------------------------------------
// FolderTreeIndex

FolderTreeIndex::FolderTreeIndex(const FolderNode& root) {
  struct Pending {
    const FolderNode* node;
    int parent;
    int depth;
  };
  std::vector<Pending> stack{{&root, -1, 0}};
  while (!stack.empty()) {
    // Copied before the pop, since the pushes below may move the stack's memory.
    const Pending next = stack.back();
    stack.pop_back();
    const int at = int(m_entries.size());
    m_entries.push_back(
        {next.node, next.parent, next.depth, at + 1, next.node->path().toLower(), next.node->name().toLower()});
    const QList<FolderNode>& children = next.node->children();
    // Pushed last to first, so that the first child is popped first and the children keep their
    // order.
    for (auto child = children.crbegin(); child != children.crend(); ++child) stack.push_back({&*child, at, next.depth + 1});
  }
  // A subtree is the run of entries after its folder; its end is the furthest
  // end of any folder in it.
  for (int i = int(m_entries.size()) - 1; i > 0; --i) {
    Entry& parent = m_entries[size_t(m_entries[size_t(i)].parent)];
    parent.end = std::max(parent.end, m_entries[size_t(i)].end);
  }
  // With no filter every folder is held.
  m_holds.assign(m_entries.size(), 1);
}

// A folder is held when its path or name contains the text, whatever the case, or when something
// below it is held, so that a match always has its way down from the root.
void FolderTreeIndex::setFilter(const QString& text) {
  const QString needle = text.trimmed().toLower();
  // Compared after trimming and lowering, so typing a space after "tax" costs no new pass.
  if (needle == m_needle) return;
  m_needle = needle;
  if (m_needle.isEmpty()) {
    std::fill(m_holds.begin(), m_holds.end(), 1);
    return;
  }
  std::fill(m_holds.begin(), m_holds.end(), 0);
  // Children come after their folder in pre-order, so going backwards every
  // folder is settled before its parent hears of it.
  for (size_t i = m_entries.size(); i-- > 0;) {
    const Entry& entry = m_entries[i];
    if (!m_holds[i] && !entry.lowerPath.contains(m_needle) && !entry.lowerName.contains(m_needle)) continue;
    m_holds[i] = 1;
    // In the tree root, A, A1, B, a match on A1 alone marks A, and A then marks the root when its
    // turn comes. B stays unmarked, and the rows are root, A, A1.
    if (entry.parent >= 0) m_holds[size_t(entry.parent)] = 1;
  }
}

// One pass over the entries that jumps over whole subtrees. An end lies beyond its own entry, so
// every turn moves forward.
QList<FolderTreeRow> FolderTreeIndex::visible(const QSet<QString>& expanded) const {
  QList<FolderTreeRow> rows;
  const bool filtering = isFiltering();
  const int count = int(m_entries.size());
  for (int i = 0; i < count;) {
    const Entry& entry = m_entries[size_t(i)];
    if (!m_holds[size_t(i)]) {
      // The whole subtree can be skipped: had anything in it been held, setFilter() would have
      // marked this folder too.
      i = entry.end;
      continue;
    }
    rows.append({entry.depth, entry.node});
    // While filtering the open paths are ignored and everything held is shown. Otherwise a closed
    // folder jumps to its end: with only the root open in root, A, A1, B, entry 1 jumps to 3 and
    // A1 is left out.
    i = (filtering || expanded.contains(entry.node->path())) ? i + 1 : entry.end;
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Rows

namespace {

// What the delegate and the list read of a row. They go through these roles and not to the owner,
// so they see the answers the model has kept.
enum Role {
  kPathRole = Qt::UserRole + 1,
  kDepthRole,
  kTickRole,
  kSubtitleRole,
  kTickableRole,
  kHasChildrenRole,
  kOpenRole,
  kFilteringRole,
};

constexpr qreal kRowTop = 7;
constexpr qreal kRowBottom = 7;
constexpr qreal kIndent = 16;
constexpr qreal kExpander = 28;
// The box of 18 sits in the middle of this cell, with 5 pixels free on either side.
constexpr qreal kBoxCell = 28;
constexpr qreal kBox = 18;
constexpr qreal kTextGap = 6;
constexpr qreal kSubtitleGap = 1;

QFont nameFont() { return textStyle(TextRole::labelLarge).font(); }
QFont subtitleFont() { return mono(QColor::fromRgba(palette::mutedText), 11).font(); }

struct RowGeometry {
  QRectF expander;
  QRectF box;
  QRectF name;
  QRectF subtitle;
  QStringList subtitleLines;
  qreal height = 0;
};

// Places the parts of a row relative to its top left corner. At depth 2 the expander starts 32
// pixels after the row's padding, the box 33 after the expander's left edge and the text 62 after
// it. Painting, size hints and hit tests must all come through here with the row's real width, or
// clicks would miss what is drawn.
RowGeometry layOutRow(int depth, const QString& subtitle, qreal width) {
  RowGeometry g;
  const qreal left = rowPadding(nullptr).left() + depth * kIndent;
  const QFontMetricsF nameMetrics(nameFont());
  const qreal nameHeight = nameMetrics.lineSpacing();
  const qreal cell = std::max(kExpander, nameHeight);
  // The expander and the box sit level with the name line.
  const qreal lineCentre = kRowTop + cell / 2;
  g.expander = QRectF(left, lineCentre - kExpander / 2, kExpander, kExpander);
  g.box = QRectF(g.expander.right() + (kBoxCell - kBox) / 2, lineCentre - kBox / 2, kBox, kBox);
  const qreal textLeft = g.expander.right() + kBoxCell + kTextGap;
  // Deep folders in a narrow list still get 40 pixels of text, even if these then run past the
  // right edge.
  const qreal textWidth = std::max<qreal>(40, width - textLeft - rowPadding(nullptr).right());
  g.name = QRectF(textLeft, lineCentre - nameHeight / 2, textWidth, nameHeight);
  qreal bottom = std::max(g.name.bottom(), g.expander.bottom());
  if (!subtitle.isEmpty()) {
    const QFont font = subtitleFont();
    g.subtitleLines = cutToTwoLines(subtitle, font, textWidth);
    const qreal lineHeight = QFontMetricsF(font).lineSpacing();
    g.subtitle = QRectF(textLeft, g.name.bottom() + kSubtitleGap, textWidth, lineHeight * g.subtitleLines.size());
    bottom = std::max(bottom, g.subtitle.bottom());
  }
  // Rounded up, so that turning it into whole pixels cuts nothing off. With a name line no higher
  // than 28 and no subtitle, the expander spans 7 to 35 and the row is 42 high.
  g.height = std::ceil(bottom + kRowBottom);
  return g;
}

// Draws an outline for off, a tick for on and a dash for a partly ticked folder. The painter's
// state is saved, so pen, brush and antialiasing do not leak into the rest of the row.
void paintBox(QPainter& painter, const QRectF& box, Tick tick, bool enabled) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor teal = QColor::fromRgba(palette::teal);
  const QColor filled = enabled ? teal : QColor::fromRgba(palette::silenced);
  if (tick == Tick::off) {
    painter.setPen(QPen(QColor::fromRgba(enabled ? palette::mutedText : palette::sand), 1.6));
    painter.setBrush(QColor::fromRgba(enabled ? palette::paper : palette::lightSand));
    // Drawn inwards by half the pen's width of 1.6, so that the outline stays inside the box.
    painter.drawRoundedRect(box.adjusted(0.8, 0.8, -0.8, -0.8), 3, 3);
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(filled);
    painter.drawRoundedRect(box, 3, 3);
    QPen mark(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(mark);
    painter.setBrush(Qt::NoBrush);
    // The mark is laid out on a grid of 18 units, so it keeps its shape if the box gets another
    // size.
    const qreal u = box.width() / 18;
    if (tick == Tick::on) {
      QPainterPath check;
      check.moveTo(box.left() + 4 * u, box.top() + 9.5 * u);
      check.lineTo(box.left() + 7.5 * u, box.top() + 13 * u);
      check.lineTo(box.left() + 14 * u, box.top() + 5.5 * u);
      painter.drawPath(check);
    } else {
      painter.drawLine(QPointF(box.left() + 4.5 * u, box.center().y()), QPointF(box.right() - 4.5 * u, box.center().y()));
    }
  }
  painter.restore();
}

}  // namespace

// The visible rows; what the owner says of a row is asked when it is first
// drawn and kept until the next redraw.
class FolderTreeModel : public QAbstractListModel {
 public:
  explicit FolderTreeModel(FolderTreeView* view) : QAbstractListModel(view), m_view(view) {}

  // A full reset: the view loses its current row and its indexes turn invalid, and showRows() has
  // to put the scroll position back. m_said always gets as many slots as there are rows, since
  // said() indexes it without a check.
  void setRows(const QList<FolderTreeRow>& rows, bool filtering) {
    beginResetModel();
    m_rows = rows;
    m_filtering = filtering;
    m_said.assign(size_t(rows.size()), std::nullopt);
    endResetModel();
  }

  // The owner's answers may have changed: ask again, and lay the rows out
  // again, since a line may now take another number of lines.
  void forget() {
    // The rows stay the same here, so a layout change is enough, and unlike a reset it keeps the
    // current row and a press in progress.
    Q_EMIT layoutAboutToBeChanged();
    std::fill(m_said.begin(), m_said.end(), std::nullopt);
    Q_EMIT layoutChanged();
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : int(m_rows.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const FolderTreeRow& row = m_rows[index.row()];
    const FolderNode& node = *row.node;
    switch (role) {
      case Qt::DisplayRole:
        return node.name();
      case kPathRole:
        return node.path();
      case kDepthRole:
        return row.depth;
      case kTickRole:
        return int(said(index.row()).tick);
      case kSubtitleRole:
        return said(index.row()).subtitle;
      case kTickableRole:
        return said(index.row()).tickable;
      case kHasChildrenRole:
        return !node.children().isEmpty();
      case kOpenRole:
        // During a filter every row counts as open, since visible() then shows all held folders
        // below it.
        return m_filtering || m_view->expanded().contains(node.path());
      case kFilteringRole:
        return m_filtering;
      case Qt::AccessibleTextRole: {
        const Said& s = said(index.row());
        const QString state = s.tick == Tick::on    ? QStringLiteral("ticked")
                              : s.tick == Tick::off ? QStringLiteral("not ticked")
                                                    : QStringLiteral("partly ticked");
        QString text = node.name() + QStringLiteral(", ") + state;
        if (!s.subtitle.isEmpty()) text += QStringLiteral(", ") + s.subtitle;
        return text;
      }
      default:
        return {};
    }
  }

  // The pointer leads into m_rows and is good only until the next setRows().
  const FolderTreeRow* rowAt(int row) const { return row >= 0 && row < m_rows.size() ? &m_rows[row] : nullptr; }

 private:
  struct Said {
    Tick tick = Tick::off;
    QString subtitle;
    bool tickable = false;
  };

  // Fills the row's slot on the first question and returns a reference into m_said. The owner's
  // functions must not set rows or redraw from in here, because that would replace the slot being
  // filled.
  const Said& said(int row) const {
    std::optional<Said>& slot = m_said[size_t(row)];
    if (!slot) {
      const FolderNode& node = *m_rows[row].node;
      Said s;
      const FolderTreeOwner& owner = m_view->m_owner;
      s.tick = owner.tickOf ? owner.tickOf(node) : Tick::off;
      // Asked after the tick, because the subtitle may depend on it. Without these functions a row
      // is unticked and has no subtitle.
      s.subtitle = owner.subtitleOf ? owner.subtitleOf(node, s.tick) : QString();
      s.tickable = m_view->isTickable(node);
      slot = std::move(s);
    }
    return *slot;
  }

  friend class FolderTreeView;
  FolderTreeView* m_view;
  QList<FolderTreeRow> m_rows;
  bool m_filtering = false;
  mutable std::vector<std::optional<Said>> m_said;
};

namespace {

class FolderRowDelegate : public QStyledItemDelegate {
 public:
  FolderRowDelegate(QListView* view) : QStyledItemDelegate(view), m_view(view) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The height depends on where the subtitle wraps, so the viewport's real width is used; the
    // option's width only stands in while the viewport has none.
    const int width = m_view->viewport()->width() > 0 ? m_view->viewport()->width() : option.rect.width();
    const RowGeometry g = layOutRow(index.data(kDepthRole).toInt(), index.data(kSubtitleRole).toString(), width);
    return {width, int(g.height)};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const RowGeometry g =
        layOutRow(index.data(kDepthRole).toInt(), index.data(kSubtitleRole).toString(), option.rect.width());
    const bool tickable = index.data(kTickableRole).toBool();
    const auto tick = Tick(index.data(kTickRole).toInt());
    painter->save();
    // The geometry counts from the row's corner, so the painter is moved there first.
    painter->translate(option.rect.topLeft());
    paintRowFeedback(*painter, option, QRectF(0, 0, option.rect.width(), option.rect.height()), m_view, tickable);
    if (index.data(kHasChildrenRole).toBool()) {
      const bool filtering = index.data(kFilteringRole).toBool();
      const bool open = index.data(kOpenRole).toBool();
      // Greyed during a filter, when pressing the expander does nothing.
      const QColor colour = QColor::fromRgba(filtering ? palette::silenced : palette::mutedText);
      const int size = 20;
      const QPixmap chevron = glyphPixmap(Glyph::expand, colour, size, painter->device()->devicePixelRatioF());
      painter->save();
      painter->translate(g.expander.center());
      // The downward chevron turned a quarter to the left points right: closed.
      if (!open) painter->rotate(-90);
      // Centred on the origin, so that the quarter turn goes round the middle of the expander
      // cell.
      painter->drawPixmap(QPointF(-size / 2.0, -size / 2.0), chevron);
      painter->restore();
    }
    paintBox(*painter, g.box, tick, tickable);

    const QFont name = nameFont();
    painter->setFont(name);
    painter->setPen(QColor::fromRgba(tickable ? palette::ink : palette::silenced));
    painter->drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetricsF(name).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                     g.name.width()));
    // A row that cannot be ticked shows its subtitle in the warning colour, while its name and box
    // are greyed.
    paintTextLines(*painter, g.subtitleLines, g.subtitle, subtitleFont(),
                   QColor::fromRgba(tickable ? palette::mutedText : palette::warningText));
    painter->restore();
  }

 private:
  QListView* m_view;
};

}  // namespace

// The list of rows: a press and release on the same row is a tap, on the
// expander cell or on the rest of the row.
class FolderTreeList : public QListView {
 public:
  explicit FolderTreeList(FolderTreeView* view) : QListView(view), m_view(view) {
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport's width must not depend on the rows' total height. A bar that came and went
    // would change the wrapping, and with it the heights that decide whether the bar is needed.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
  }

  RowGeometry geometryOf(const QModelIndex& index) const {
    return layOutRow(index.data(kDepthRole).toInt(), index.data(kSubtitleRole).toString(), visualRect(index).width());
  }

  // Lays the rows out now, so that rectangles can be asked at once.
  void layOutNow() { executeDelayedItemsLayout(); }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) {
      QListView::mousePressEvent(event);
      return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    // Kept as a persistent index: if the rows are reset before the release it turns invalid, and
    // the release then does nothing instead of hitting another folder.
    m_pressed = index;
    if (index.isValid()) setCurrentIndex(index);
    setFocus(Qt::MouseFocusReason);
    event->accept();
  }

  // Qt sends this in place of the second press of a quick pair. Handled as a press, two fast
  // clicks count as two taps.
  void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) {
      QListView::mouseReleaseEvent(event);
      return;
    }
    event->accept();
    // Taken out and cleared at once, so that a press serves one release at most.
    const QPersistentModelIndex pressed = std::exchange(m_pressed, QPersistentModelIndex());
    const QPoint at = event->position().toPoint();
    if (!pressed.isValid() || indexAt(at) != QModelIndex(pressed)) return;
    const QRect item = visualRect(pressed);
    const RowGeometry g = geometryOf(pressed);
    const QPointF inRow = at - item.topLeft();
    // The expander is a square of 28 pixels. Clicks left of it, or above or below it in the same
    // column of a tall row, do nothing; from its right edge on, the whole height of the row is a
    // tap.
    if (g.expander.contains(inRow)) {
      m_view->pressExpander(pressed.row());
    } else if (inRow.x() >= g.expander.right()) {
      m_view->tap(pressed.row());
    }
  }

  void keyPressEvent(QKeyEvent* event) override {
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
      const bool open = current.data(kOpenRole).toBool();
      const bool hasChildren = current.data(kHasChildrenRole).toBool();
      switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
          event->accept();
          m_view->tap(current.row());
          return;
        case Qt::Key_Right:
          // Opening resets the model and makes current invalid, so it is not used again after this
          // call.
          if (hasChildren && !open) m_view->pressExpander(current.row());
          event->accept();
          return;
        case Qt::Key_Left:
          if (hasChildren && open) m_view->pressExpander(current.row());
          // Left and Right are accepted even when nothing opens or closes, which keeps the list's
          // own handling of these keys out.
          event->accept();
          return;
        default:
          break;
      }
    }
    QListView::keyPressEvent(event);
  }

  void resizeEvent(QResizeEvent* event) override {
    QListView::resizeEvent(event);
    // Another width may wrap a subtitle differently and so change row heights.
    scheduleDelayedItemsLayout();
  }

  bool viewportEvent(QEvent* event) override {
    // Row heights come from font metrics, so a change of font or style needs a new layout as well.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) scheduleDelayedItemsLayout();
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      const QModelIndex index = indexAt(help->pos());
      QString tip;
      // The tip belongs to the expander only, and only where pressing it would do something: on a
      // folder with children while no filter is set.
      if (index.isValid() && index.data(kHasChildrenRole).toBool() && !index.data(kFilteringRole).toBool() &&
          geometryOf(index).expander.contains(help->pos() - visualRect(index).topLeft())) {
        tip = index.data(kOpenRole).toBool() ? QStringLiteral("Collapse") : QStringLiteral("Expand");
      }
      if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
      } else {
        QToolTip::showText(help->globalPos(), tip, viewport());
      }
      return true;
    }
    return QListView::viewportEvent(event);
  }

 private:
  FolderTreeView* m_view;
  QPersistentModelIndex m_pressed;
};

// ---------------------------------------------------------------------------
// FolderTreeView

FolderTreeView::FolderTreeView(const FolderNode& root, FolderTreeOwner owner, bool readOnly, QWidget* parent)
    : QWidget(parent), m_root(root), m_owner(std::move(owner)), m_readOnly(readOnly), m_index(root) {
  // The root starts open, so the first view shows its children and not a single row.
  m_expanded.insert(root.path());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* filter = new QWidget;
  auto* line = new QHBoxLayout(filter);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* icon = new QLabel;
  icon->setPixmap(glyphPixmap(Glyph::search, QColor::fromRgba(palette::mutedText), 20, devicePixelRatioF()));
  line->addWidget(icon);
  m_field = new QLineEdit;
  m_field->setObjectName(QStringLiteral("folder-filter"));
  m_field->setPlaceholderText(QStringLiteral("Find a folder"));
  m_field->setAccessibleName(QStringLiteral("Find a folder"));
  m_field->setFrame(false);
  m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
  line->addWidget(m_field, 1);
  m_clear = new QToolButton;
  m_clear->setObjectName(QStringLiteral("folder-filter-clear"));
  m_clear->setIcon(lineIcon(LineIcon::close, QColor::fromRgba(palette::mutedText)));
  m_clear->setIconSize(QSize(16, 16));
  // As high as the field, so that the panel keeps its height when it shows.
  m_clear->setFixedSize(22, 22);
  m_clear->setAutoRaise(true);
  m_clear->setCursor(Qt::PointingHandCursor);
  m_clear->setAccessibleName(QStringLiteral("Clear"));
  m_clear->setVisible(false);
  line->addWidget(m_clear);
  column->addWidget(new Panel(filter, QMargins(12, 4, 6, 4)));

  m_stack = new QStackedWidget;
  m_list = new FolderTreeList(this);
  m_list->setObjectName(QStringLiteral("folder-tree"));
  m_model = new FolderTreeModel(this);
  m_list->setModel(m_model);
  m_list->setItemDelegate(new FolderRowDelegate(m_list));
  m_stack->addWidget(m_list);
  m_noMatch = plainLabel(QString());
  m_noMatch->setObjectName(QStringLiteral("folder-no-match"));
  m_noMatch->setAlignment(Qt::AlignCenter);
  m_noMatch->setWordWrap(true);
  setTextRole(m_noMatch, TextRole::bodySmall);
  m_stack->addWidget(m_noMatch);
  column->addWidget(m_stack, 1);

  connect(m_field, &QLineEdit::textChanged, this, [this] { refilter(); });
  // Clearing changes the text, so the connection above refilters and hides this button again.
  connect(m_clear, &QToolButton::clicked, m_field, &QLineEdit::clear);
  // Needs the list, the model and the no-match label, so it comes after all of them.
  showRows();
}

FolderTreeView::~FolderTreeView() = default;

QListView* FolderTreeView::list() const { return m_list; }

void FolderTreeView::setReadOnly(bool readOnly) {
  if (readOnly == m_readOnly) return;
  m_readOnly = readOnly;
  // The model keeps whether a row can be ticked, so the old answers must be dropped here.
  redraw();
}

// For when ticks, subtitles or permissions changed but not the set of rows. The layout is forced
// before the position is put back, because the scroll bar would otherwise cut the value to an
// outdated range.
void FolderTreeView::redraw() {
  const int scrolled = m_list->verticalScrollBar()->value();
  m_model->forget();
  m_list->layOutNow();
  m_list->verticalScrollBar()->setValue(scrolled);
}

bool FolderTreeView::isTickable(const FolderNode& folder) const {
  if (m_readOnly) return false;
  // Without a mayTick function every folder can be ticked, as long as the view is not read-only.
  return !m_owner.mayTick || m_owner.mayTick(folder);
}

void FolderTreeView::refilter() {
  m_clear->setVisible(!m_field->text().isEmpty());
  m_index.setFilter(m_field->text());
  // This keeps the scroll position, which is why the position is set to 0 only afterwards.
  showRows();
  // Other text, other rows: the list starts again at the top.
  m_list->verticalScrollBar()->setValue(0);
}

// Works out the rows from the filter and the open paths and gives them to the model. m_rows and
// the model's copy are set together here, so a row number means the same folder in both.
void FolderTreeView::showRows() {
  const int scrolled = m_list->verticalScrollBar()->value();
  m_rows = m_index.visible(m_expanded);
  m_model->setRows(m_rows, m_index.isFiltering());
  m_list->layOutNow();
  m_list->verticalScrollBar()->setValue(scrolled);
  // Happens only when a filter matches nothing, since without one the root is always a row.
  if (m_rows.isEmpty()) {
    m_noMatch->setText(QStringLiteral("No folder matches “%1”.").arg(m_field->text().trimmed()));
    m_stack->setCurrentWidget(m_noMatch);
  } else {
    m_stack->setCurrentWidget(m_list);
  }
}

void FolderTreeView::setExpanded(const QString& path, bool expanded) {
  // A filter shows its matches open regardless, so the stored paths stay untouched and the tree is
  // as before once the filter is cleared.
  if (m_index.isFiltering()) return;
  if (expanded == m_expanded.contains(path)) return;
  if (expanded)
    m_expanded.insert(path);
  else
    m_expanded.remove(path);
  showRows();
}

// Finds only folders that are rows now; one inside a closed folder or filtered out gives -1.
int FolderTreeView::rowOf(const QString& path) const {
  for (int i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i].node->path() == path) return i;
  }
  return -1;
}

Tick FolderTreeView::tickAt(int row) const { return Tick(m_model->index(row).data(kTickRole).toInt()); }

QString FolderTreeView::subtitleAt(int row) const { return m_model->index(row).data(kSubtitleRole).toString(); }

// Gives false for a row that does not exist, because an invalid index yields no data.
bool FolderTreeView::isTickableAt(int row) const { return m_model->index(row).data(kTickableRole).toBool(); }

QRect FolderTreeView::expanderRect(int row) const { return partOfRow(row, false); }

QRect FolderTreeView::boxRect(int row) const { return partOfRow(row, true); }

// In the viewport's coordinates, so the result moves with scrolling. A row that does not exist
// gives an empty rectangle.
QRect FolderTreeView::partOfRow(int row, bool box) const {
  const QModelIndex index = m_model->index(row);
  m_list->layOutNow();
  const QRect item = m_list->visualRect(index);
  if (item.isNull()) return {};
  const RowGeometry g = m_list->geometryOf(index);
  return (box ? g.box : g.expander).translated(item.topLeft()).toRect();
}

// Asks isTickable() afresh, not the model's kept answer. Nothing is redrawn here: a changed tick
// shows once redraw() is called or the rows are set again.
void FolderTreeView::tap(int row) {
  const FolderTreeRow* at = m_model->rowAt(row);
  if (!at || !isTickable(*at->node) || !m_owner.toggle) return;
  // The node is taken out first, because the toggle may lead to new rows, and at points into the
  // old ones.
  const FolderNode* node = at->node;
  guarded(this, [this, node] { m_owner.toggle(*node); });
}

void FolderTreeView::pressExpander(int row) {
  const FolderTreeRow* at = m_model->rowAt(row);
  // Checked here because the mouse and the keys both end up in this method; a folder without
  // children has nothing to open.
  if (!at || at->node->children().isEmpty() || m_index.isFiltering()) return;
  setExpanded(at->node->path(), !m_expanded.contains(at->node->path()));
}

// ---------------------------------------------------------------------------
// The frame of the folder pages

QLabel* layOutFolderPage(Page* page, const QString& title, const QString& explanation, FolderTreeView* tree,
                         QPushButton* button) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("folder-app-bar"));
  bar->setAttribute(Qt::WA_StyledBackground);
  // Limited to the bar by its object name, so that the colour is not passed on to the button and
  // the title in it.
  bar->setStyleSheet(QStringLiteral("#folder-app-bar { background: %1; }").arg(QColor::fromRgba(palette::page).name()));
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 6, 8, 6);
  barRow->setSpacing(4);
  auto* back = new QToolButton;
  back->setObjectName(QStringLiteral("folder-back"));
  back->setIcon(lineIcon(LineIcon::back));
  back->setIconSize(QSize(22, 22));
  back->setToolTip(QStringLiteral("Back"));
  back->setAccessibleName(QStringLiteral("Back"));
  back->setAutoRaise(true);
  back->setCursor(Qt::PointingHandCursor);
  back->setMinimumSize(40, 40);
  // With page as the context, the connection ends when the page is destroyed. The page is asked
  // first and can refuse to be left.
  QObject::connect(back, &QToolButton::clicked, page, [page] {
    if (page->allowsBack()) page->close();
  });
  barRow->addWidget(back);
  QLabel* heading = plainLabel(title);
  heading->setObjectName(QStringLiteral("folder-title"));
  setTextRole(heading, TextRole::appBarTitle);
  barRow->addWidget(heading, 1);
  column->addWidget(bar);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(screenPadding(page, 10, 18));
  body->setSpacing(12);
  QLabel* intro = plainLabel(explanation);
  intro->setObjectName(QStringLiteral("folder-explanation"));
  intro->setWordWrap(true);
  setTextRole(intro, TextRole::bodySmall);
  body->addWidget(intro);
  // The tree alone stretches, so it takes the height that is left and gives some up when the
  // failure text appears.
  body->addWidget(tree, 1);
  makeFilledButton(button);
  body->addWidget(button);
  QLabel* failure = plainLabel(QString());
  failure->setObjectName(QStringLiteral("folder-failure"));
  failure->setWordWrap(true);
  setTextRole(failure, TextRole::bodySmall);
  failure->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(palette::warningText).name()));
  failure->setVisible(false);
  body->addWidget(failure);
  column->addLayout(body, 1);
  return failure;
}

}  // namespace cartolan
