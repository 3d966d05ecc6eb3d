/*
 * Holds file rows in a model, lays them out and paints them through a delegate, and turns mouse
 * and key input on the list into the rows' actions. Measuring and painting share one layout
 * function, so heights and drawn parts agree at the same width. Painting a row is what asks for
 * its cover: coverFor answers from the cache or queues the file, a zero-interval timer starts the
 * requests, and settle stores the result and repaints the matching rows. A press records a row,
 * which a release, a timer or a move then turns into a tap, a long press or nothing.
 */
#include "ui/library/file_row.h"

#include <QContextMenuEvent>
#include <QCoroTask>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "index/thumbnail_repository.h"
#include "ui/kit/guarded.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/library/file_thumb.h"

namespace cartolan {

namespace {

// Distances in pixels between the parts of a row. A default thumbnail of 32 by 42 starts at y 8
// and ends at 50, so with the bottom margin the row is at least 58 high, however little text it
// has.
constexpr qreal kRowTop = 8;
constexpr qreal kRowBottom = 8;
constexpr qreal kThumbGap = 12;
constexpr qreal kSubtitleGap = 2;
constexpr qreal kBadgesGap = 5;
constexpr qreal kBadgeSpacing = 4;

QFont nameFont() { return textStyle(TextRole::titleMedium).font(); }
QFont subtitleFont() { return mono(QColor(palette::mutedText), 11).font(); }

// The fonts of a row and their measures, which every row shares: made once
// and made again only when the text scale or the application's font changes.
struct RowFonts {
  // With appFont this is the key of the cache: rowFonts compares both with the current values to
  // tell whether the other fields are stale.
  qreal scale = 0;
  QFont appFont;
  QFont name;
  // QFontMetricsF has no default constructor, so it starts from a default font until rowFonts
  // fills it in.
  QFontMetricsF nameMetrics{QFont()};
  qreal subtitleHeight = 0;
};

// Hands out one static object that a later call may refill in place, so the reference shows new
// values once the scale or font has changed.
const RowFonts& rowFonts() {
  static RowFonts fonts;
  const qreal scale = appliedTextScale();
  const QFont appFont = QGuiApplication::font();
  // The resolve mask is compared as well because QFont's equality ignores which attributes were
  // set explicitly.
  if (fonts.scale != scale || fonts.appFont != appFont || fonts.appFont.resolveMask() != appFont.resolveMask()) {
    fonts.scale = scale;
    fonts.appFont = appFont;
    fonts.name = nameFont();
    fonts.nameMetrics = QFontMetricsF(fonts.name);
    fonts.subtitleHeight = QFontMetricsF(subtitleFont()).height();
  }
  return fonts;
}

}  // namespace

// Breaks the text at word boundaries, or inside a word that is wider than the line. The first line
// is taken as the layout broke it; the second is everything after it, elided. Empty text or a
// width of zero or less comes back unwrapped as a single line, so the result has at least one
// entry, and layOutRow can use its size as the line count.
QStringList cutToTwoLines(const QString& text, const QFont& font, qreal width) {
  if (text.isEmpty() || width <= 0) return {text};
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  while (lines.size() < 2) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (lines.size() == 1) {
      // The last line takes the whole rest, cut to the width.
      const QString rest = text.mid(line.textStart()).simplified();
      // simplified() has turned line breaks in the rest into spaces, so the elided text stays on
      // one line.
      lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  if (lines.isEmpty()) lines << QString();
  return lines;
}

namespace {

// Asks the repository for one file's cover and hands it to the model, if the
// model is still there.
QCoro::Task<> askCover(QPointer<FileRowModel> model, ThumbnailRepository* thumbnails, qint64 fileId,
                       std::function<void(std::optional<QByteArray>)> settle) {
  std::optional<QByteArray> bytes;
  try {
    QCoro::Task<std::optional<QByteArray>> making = thumbnails->ensure(fileId);
    bytes = co_await std::move(making);
  } catch (...) {
    bytes.reset();  // ensure never throws; should it, the mark stays
  }
  // The model may have been destroyed while the coroutine was suspended. No cover, or an
  // exception, is passed on too, so the file leaves the asking state.
  if (model) settle(std::move(bytes));
}

}  // namespace

FileRowModel::FileRowModel(ThumbnailRepository* thumbnails, QObject* parent)
    : QAbstractListModel(parent), m_thumbnails(thumbnails) {
  // A single shot at interval 0 fires once control is back in the event loop, so files queued
  // during one paint pass are asked for together, outside the painting.
  m_askTimer.setSingleShot(true);
  m_askTimer.setInterval(0);
  connect(&m_askTimer, &QTimer::timeout, this, &FileRowModel::askQueued);
}

void FileRowModel::setRows(QList<FileRow> rows, bool leading) {
  beginResetModel();
  m_count = rows.size();
  m_rows = std::move(rows);
  // All rows are present in this form, so makeUpTo finds nothing to make and the empty maker is
  // not called.
  m_make = {};
  m_leading = leading;
  endResetModel();
}

void FileRowModel::setRows(qsizetype count, RowMaker make, bool leading) {
  beginResetModel();
  m_rows = QList<FileRow>();
  // Room for all rows keeps later appends from reallocating, so a pointer from rowAt stays valid
  // while more rows are made, until the next setRows. A copy of the list held elsewhere would
  // break this, since the next append would detach.
  m_rows.reserve(count);
  m_count = count;
  m_make = std::move(make);
  m_leading = leading;
  endResetModel();
}

// Const because reading is what makes rows; m_rows is mutable for that. Callers keep `row` below
// m_count: beyond it the loop would call the maker past the end, or call an empty one.
void FileRowModel::makeUpTo(qsizetype row) const {
  while (m_rows.size() <= row) m_rows.append(m_make(m_rows.size()));
}

const QList<FileRow>& FileRowModel::rows() const {
  makeUpTo(m_count - 1);
  return m_rows;
}

const FileRow* FileRowModel::rowAt(int row) const {
  if (row < 0 || row >= m_count) return nullptr;
  makeUpTo(row);
  return &m_rows.at(row);
}

const FileRow* FileRowModel::rowOf(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  // With a leading widget, item 3 is file row 2, and item 0 becomes -1, for which rowAt returns
  // null.
  return rowAt(index.row() - (m_leading ? 1 : 0));
}

int FileRowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_count) + (m_leading ? 1 : 0);
}

Qt::ItemFlags FileRowModel::flags(const QModelIndex& index) const {
  // The leading widget is no row: it is never current and takes no tap.
  if (isLeading(index)) return Qt::NoItemFlags;
  return QAbstractListModel::flags(index);
}

QVariant FileRowModel::data(const QModelIndex& index, int role) const {
  const FileRow* row = rowOf(index);
  if (!row || index.parent().isValid()) return {};
  switch (role) {
    case Qt::DisplayRole: return row->displayName;
    case Qt::AccessibleTextRole:
      return row->subtitle.isEmpty() ? row->displayName : row->displayName + QStringLiteral(", ") + row->subtitle;
    default: return {};
  }
}

// Called while painting, so it never waits for a cover to be made. An entry in m_covers, even one
// still asking, ends the lookup, which limits a file to one request for the life of the model.
// Without a repository the file is settled as absent at once.
QImage FileRowModel::coverFor(qint64 fileId) {
  if (const auto known = m_covers.constFind(fileId); known != m_covers.constEnd()) return known->image;
  std::optional<QByteArray> bytes;
  if (m_thumbnails) {
    try {
      bytes = m_thumbnails->cached(fileId);
    } catch (...) {
      bytes.reset();  // an unreadable row: ensure() has the last word
    }
  }
  if (bytes || !m_thumbnails) {
    settle(fileId, bytes);
    return m_covers.value(fileId).image;
  }
  // Asked from outside a paint: the repository may draw at once.
  m_covers.insert(fileId, CoverEntry{});
  m_toAsk << fileId;
  m_askTimer.start();
  return {};
}

bool FileRowModel::coverSettled(qint64 fileId) const {
  const auto known = m_covers.constFind(fileId);
  return known != m_covers.constEnd() && known->state != Cover::asking;
}

void FileRowModel::askQueued() {
  // Emptied before the requests start, so a file queued while they run goes into a fresh list and
  // starts the timer again.
  const QList<qint64> ids = std::exchange(m_toAsk, {});
  for (qint64 fileId : ids) {
    askCover(QPointer<FileRowModel>(this), m_thumbnails, fileId,
             [self = QPointer<FileRowModel>(this), fileId](std::optional<QByteArray> bytes) {
               if (self) self->settle(fileId, bytes);
             });
  }
}

void FileRowModel::settle(qint64 fileId, const std::optional<QByteArray>& bytes) {
  CoverEntry entry;
  // Missing, empty or undecodable bytes all give a null image. The file then counts as absent and
  // is not asked for again.
  entry.image = bytes ? decodeCover(*bytes) : QImage();
  entry.state = entry.image.isNull() ? Cover::absent : Cover::drawn;
  m_covers.insert(fileId, entry);
  // The rows that show the file now, wherever a new order put them (a row
  // not made yet has not been drawn).
  for (int i = 0; i < m_rows.size(); ++i) {
    // The search goes on after a match, as several rows may show the same file.
    if (m_rows.at(i).fileId != fileId) continue;
    const QModelIndex changed = indexOfRow(i);
    Q_EMIT dataChanged(changed, changed);
  }
  Q_EMIT coverSettledFor(fileId);
}

void paintRowFeedback(QPainter& painter, const QStyleOptionViewItem& option, const QRectF& whole, const QWidget* view,
                      bool hoverable) {
  if (hoverable && (option.state & QStyle::State_MouseOver)) painter.fillRect(whole, QColor(0, 0, 0, 10));
  if ((option.state & QStyle::State_HasFocus) && view->hasFocus()) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(palette::teal), 2));
    painter.setBrush(Qt::NoBrush);
    // The inset keeps the 2 px pen, which reaches 1 px beyond its path, inside the row.
    painter.drawRoundedRect(whole.adjusted(3, 2, -3, -2), 6, 6);
    painter.restore();
  }
}

// Leaves its font and pen set on the painter; FileRowDelegate::paint puts them back with its own
// save and restore.
void paintTextLines(QPainter& painter, const QStringList& lines, const QRectF& box, const QFont& font,
                    const QColor& colour) {
  painter.setFont(font);
  painter.setPen(colour);
  const qreal spacing = QFontMetricsF(font).lineSpacing();
  for (int i = 0; i < lines.size(); ++i) {
    const QRectF line(box.left(), box.top() + i * spacing, box.width(), spacing);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines[i]);
  }
}

namespace {

// Lays a row out with its name in `nameLines` lines when `nameLines` is 1 or
// 2, leaving g.nameLines empty; wraps the name itself when it is 0.
FileRowGeometry layOutRow(const FileRow& row, qreal width, int nameLines) {
  FileRowGeometry g;
  const RowFonts& fonts = rowFonts();
  const QMargins pad = rowPadding(nullptr);
  g.thumb = QRectF(QPointF(pad.left(), kRowTop), row.thumbSize);
  const qreal left = g.thumb.right() + kThumbGap;
  // Text gets at least 40 px, even if it then runs past the right padding of a very narrow list.
  const qreal textWidth = std::max<qreal>(40, width - left - pad.right());
  if (nameLines == 0) {
    g.nameLines = cutToTwoLines(row.displayName, fonts.name, textWidth);
    nameLines = int(g.nameLines.size());
  }
  // One line spacing per line, the same step paintTextLines uses, so the drawn lines fill this box
  // exactly.
  g.name = QRectF(left, kRowTop, textWidth, fonts.nameMetrics.lineSpacing() * nameLines);
  qreal bottom = g.name.bottom();
  if (!row.subtitle.isEmpty()) {
    g.subtitle = QRectF(left, bottom + kSubtitleGap, textWidth, fonts.subtitleHeight);
    bottom = g.subtitle.bottom();
  }
  if (!row.badges.isEmpty()) {
    qreal x = left;
    qreal y = bottom + kBadgesGap;
    qreal lineHeight = 0;
    for (const FileBadge& badge : row.badges) {
      QSizeF size = badgeSize(badge.text);
      size.setWidth(std::min(size.width(), textWidth));
      // A badge that would pass the right edge starts a new line, unless it is the first on its
      // line, which would leave an empty one. With a text width of 100, badges of 60 and 50 wrap:
      // the second would start at 64 and end at 114. One of 36 would end at exactly 100 and stay.
      if (x > left && x + size.width() > left + textWidth) {
        x = left;
        y += lineHeight + kBadgeSpacing;
        lineHeight = 0;
      }
      g.badges << QRectF(QPointF(x, y), size);
      x += size.width() + kBadgeSpacing;
      lineHeight = std::max(lineHeight, size.height());
    }
    bottom = y + lineHeight;
  }
  // The lower of thumbnail and text decides the height. Rounding up here means the casts to int in
  // fileRowHeight lose nothing.
  g.height = std::ceil(std::max(g.thumb.bottom(), bottom) + kRowBottom);
  return g;
}

// Whether the name surely takes a single line at `width`: a name with no
// breaks of its own that is narrower than the line, with a pixel to spare
// for rounding, is never wrapped.
bool surelyOneLine(const QString& text, const QFontMetricsF& metrics, qreal width) {
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) return false;
  }
  return metrics.horizontalAdvance(text) + 1 < width;
}

}  // namespace

FileRowGeometry layoutFileRow(const FileRow& row, qreal width) { return layOutRow(row, width, 0); }

int fileRowHeight(const FileRow& row, qreal width) {
  // The name takes one line or two; only when the two give different heights
  // does the wrapping matter.
  const FileRowGeometry one = layOutRow(row, width, 1);
  if (row.displayName.isEmpty()) return int(one.height);
  // Beside a tall thumbnail both layouts can give the same height: text ending at 30 or at 48 next
  // to a thumbnail ending at 50 makes a row of 58 either way, and the costlier wrapping is
  // skipped.
  const FileRowGeometry two = layOutRow(row, width, 2);
  if (one.height == two.height) return int(one.height);
  // one.name.width() is the width left for text, the same one the wrapping would use.
  if (surelyOneLine(row.displayName, rowFonts().nameMetrics, one.name.width())) return int(one.height);
  return int(layoutFileRow(row, width).height);
}

FileRowDelegate::FileRowDelegate(FileRowModel* model, QListView* view)
    : QStyledItemDelegate(view), m_model(model), m_view(view) {}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Rows are measured at the viewport's width; the option's rectangle serves only while the
  // viewport has no width.
  const int width = m_view->viewport()->width() > 0 ? m_view->viewport()->width() : option.rect.width();
  if (m_model->isLeading(index)) {
    const QWidget* leading = m_view->indexWidget(index);
    // The model is reset before the widget is attached, so the leading item may be measured
    // without one and takes no height until then.
    if (!leading) return {width, 0};
    return {width, leading->hasHeightForWidth() ? leading->heightForWidth(width) : leading->sizeHint().height()};
  }
  const FileRow* row = m_model->rowOf(index);
  if (!row) return {width, 0};
  return {width, fileRowHeight(*row, width)};
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const FileRow* row = m_model->rowOf(index);
  if (!row) return;
  const FileRowGeometry g = layoutFileRow(*row, option.rect.width());
  painter->save();
  // The layout counts from the row's own corner, so the painter is moved there.
  painter->translate(option.rect.topLeft());
  const QRectF whole(0, 0, option.rect.width(), option.rect.height());
  paintRowFeedback(*painter, option, whole, m_view);
  // Covers are requested from here, on painting; measuring a row asks for nothing.
  paintFileThumb(*painter, g.thumb, m_model->coverFor(row->fileId), row->extension, bool(row->onThumbTap));
  paintTextLines(*painter, g.nameLines, g.name, nameFont(), QColor::fromRgba(palette::ink));
  if (!g.subtitle.isEmpty()) {
    const QFont font = subtitleFont();
    painter->setFont(font);
    painter->setPen(QColor::fromRgba(palette::mutedText));
    painter->drawText(g.subtitle, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetricsF(font).elidedText(row->subtitle, Qt::ElideRight, g.subtitle.width()));
  }
  for (int i = 0; i < g.badges.size() && i < row->badges.size(); ++i) paintBadge(*painter, g.badges[i], row->badges[i].text);
  painter->restore();
}

FileListView::FileListView(ThumbnailRepository* thumbnails, QWidget* parent)
    : QListView(parent), m_model(new FileRowModel(thumbnails, this)) {
  setModel(m_model);
  setItemDelegate(new FileRowDelegate(m_model, this));
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(false);
  // Move events without a button held are needed for the fill under the pointer.
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
  m_holdTimer.setSingleShot(true);
  m_holdTimer.setInterval(kLongPressMs);
  connect(&m_holdTimer, &QTimer::timeout, this, [this] {
    if (!m_pressed.isValid()) return;
    // Set before the action runs, so the release that ends the hold is not taken for a tap.
    m_heldLong = true;
    longPress(m_pressed);
  });
  // A new list starts with its first row current, so Enter has a row to open.
  connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
    // A press begun on the old rows must not tap or hold one of the new rows.
    m_holdTimer.stop();
    m_pressed = QPersistentModelIndex();
    // Under a leading widget no row is current at first: making one current
    // would scroll the list past the widget.
    if (m_model->fileCount() > 0 && !m_model->hasLeading()) setCurrentIndex(m_model->indexOfRow(0));
  });
}

// The model goes first: only after a reset with `leading` set is item 0 the place for the widget
// that takeLeading attaches.
void FileListView::setRows(QList<FileRow> rows, QWidget* leading) {
  // A reset deletes the widget that led before (later: it may hold the
  // control whose signal led here).
  m_model->setRows(std::move(rows), leading != nullptr);
  takeLeading(leading);
}

void FileListView::setRows(qsizetype count, FileRowModel::RowMaker make, QWidget* leading) {
  m_model->setRows(count, std::move(make), leading != nullptr);
  takeLeading(leading);
}

void FileListView::takeLeading(QWidget* leading) {
  if (!leading) return;
  leading->installEventFilter(this);
  // The view owns the widget from here on.
  setIndexWidget(m_model->index(0), leading);
}

QWidget* FileListView::leadingWidget() const {
  return m_model->hasLeading() ? indexWidget(m_model->index(0)) : nullptr;
}

bool FileListView::eventFilter(QObject* watched, QEvent* event) {
  // The leading widget grew or shrank: the rows below it move.
  if (event->type() == QEvent::LayoutRequest && watched == leadingWidget()) scheduleDelayedItemsLayout();
  return QListView::eventFilter(watched, event);
}

// The fallback is a binary search in content coordinates, where a row not laid out counts as lying
// below the point. With ten rows of 58 px, scrolled by 100, a click at 30 looks for 130: row 4
// starts at 232, too low; row 1 ends at 115, too high; row 2 covers 116 to 173 and is found.
QModelIndex FileListView::rowAt(const QPoint& at) const {
  const QModelIndex found = indexAt(at);
  if (found.isValid()) return found;
  // Rows stand top to bottom; those not laid out yet have no place.
  const int y = at.y() + verticalOffset();
  int low = 0;
  int high = m_model->rowCount(QModelIndex()) - 1;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const QRect place = rectForIndex(m_model->index(middle, 0));
    if (!place.isValid() || place.top() > y) {
      high = middle - 1;
    } else if (place.bottom() < y) {
      low = middle + 1;
    } else {
      const QModelIndex index = m_model->index(middle, 0);
      // visualRect is in viewport coordinates, so the original point is tested, and one beside the
      // row is rejected.
      return visualRect(index).contains(at) ? index : QModelIndex();
    }
  }
  return {};
}

void FileListView::tap(const QModelIndex& index, std::optional<QPoint> at) {
  const FileRow* row = m_model->rowOf(index);
  if (!row) return;
  // Copied, because the action may refill the list and destroy the row that holds it.
  std::function<void()> action = row->onTap;
  // Enter passes no point, so it runs the row's own action even when the thumbnail has one.
  if (at && row->onThumbTap) {
    const QRect item = visualRect(index);
    const FileRowGeometry g = layoutFileRow(*row, item.width());
    if (g.thumb.translated(item.topLeft()).contains(*at)) action = row->onThumbTap;
  }
  if (action) guarded(this, action);
}

void FileListView::longPress(const QModelIndex& index) {
  const FileRow* row = m_model->rowOf(index);
  if (!row || !row->onLongPress) return;
  // Copied for the same reason as in tap.
  const std::function<void()> action = row->onLongPress;
  guarded(this, action);
}

// A left press is handled here in full and not passed to QListView. A press of another button
// forgets the pressed row, so a hold timer still running and the later left release both do
// nothing.
void FileListView::mousePressEvent(QMouseEvent* event) {
  m_heldLong = false;
  m_pressed = QPersistentModelIndex();
  if (event->button() == Qt::LeftButton) {
    const QModelIndex index = rowAt(event->position().toPoint());
    if (index.isValid() && !m_model->isLeading(index)) {
      m_pressed = index;
      m_pressAt = event->position().toPoint();
      setCurrentIndex(index);
      m_holdTimer.start();
    }
    setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  QListView::mousePressEvent(event);
}

void FileListView::mouseMoveEvent(QMouseEvent* event) {
  // A press that moves off its place is no tap and no long press.
  if (m_pressed.isValid() && (event->position().toPoint() - m_pressAt).manhattanLength() > 8) {
    // The limit is the sum of both distances: 4 across and 4 down still counts as a press in
    // place, 5 and 4 does not.
    m_holdTimer.stop();
    m_pressed = QPersistentModelIndex();
  }
  QListView::mouseMoveEvent(event);
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QListView::mouseReleaseEvent(event);
    return;
  }
  event->accept();
  const bool wasHeld = m_heldLong;
  m_holdTimer.stop();
  m_heldLong = false;
  // The press is cleared before tap, so the action runs with no press pending.
  const QPersistentModelIndex pressed = std::exchange(m_pressed, QPersistentModelIndex());
  if (wasHeld || !pressed.isValid()) return;
  const QPoint at = event->position().toPoint();
  // Released over another row, or over none, the press is dropped.
  if (rowAt(at) != QModelIndex(pressed)) return;
  tap(pressed, at);
}

// The release that follows taps again, so a double click runs the action twice.
void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second click of a double click is one more press.
  mousePressEvent(event);
}

void FileListView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
    event->accept();
    tap(currentIndex(), std::nullopt);
    return;
  }
  QListView::keyPressEvent(event);
}

// Only a right click uses the pointer's place; the Menu key acts on the current row. The row is
// made current first, so the ring shows which one the action concerns.
void FileListView::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index =
      event->reason() == QContextMenuEvent::Mouse ? rowAt(event->pos()) : currentIndex();
  event->accept();
  if (!index.isValid() || m_model->isLeading(index)) return;
  setCurrentIndex(index);
  longPress(index);
}

void FileListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // Rows wrap their names and badges at the new width.
  scheduleDelayedItemsLayout();
}

bool FileListView::viewportEvent(QEvent* event) {
  // A new text scale changes every row's height.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) scheduleDelayedItemsLayout();
  return QListView::viewportEvent(event);
}

}  // namespace cartolan
