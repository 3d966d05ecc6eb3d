/*
 * Draws a file's cover, or a mark for its format when there is none, in a rounded box, both for
 * painted list rows and for the FileThumb widget. The widget shows cached bytes at once and
 * otherwise starts a coroutine that waits for the repository. Since the widget can be destroyed or
 * given another file meanwhile, the result is taken only if it still shows the file that was asked
 * for. With a tap action it also takes focus, clicks and keys, and is announced as a button.
 */
#include "ui/library/file_thumb.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoroTask>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "index/thumbnail_repository.h"
#include "ui/kit/guarded.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr qreal kRadius = 4;
constexpr qreal kMarkGap = 2;
constexpr qreal kZoomMark = 14;

// Waits for the repository to make the cover, and hands it to the thumbnail
// when the thumbnail still stands for that file.
QCoro::Task<> loadCover(QPointer<FileThumb> thumb, ThumbnailRepository* thumbnails, qint64 fileId,
                        std::function<void(std::optional<QByteArray>)> take) {
  std::optional<QByteArray> bytes;
  try {
    QCoro::Task<std::optional<QByteArray>> making = thumbnails->ensure(fileId);
    bytes = co_await std::move(making);
  } catch (...) {
    co_return;  // ensure never throws; should it, the mark stays
  }
  // Checked after the wait, because setFile may have moved the thumbnail to another file, whose
  // cover this is not. Without bytes the format mark stays.
  if (!thumb || thumb->fileId() != fileId || !bytes) co_return;
  take(std::move(bytes));
}

// A thumbnail that opens the preview is announced as a button.
QAccessibleInterface* thumbAccessible(const QString& key, QObject* object) {
  // Qt asks the factory about objects of other classes too; null leaves them to the other
  // factories. A thumbnail has an accessible name of its own making only with a tap action, so a
  // purely decorative one is not announced as a button.
  if (key != QLatin1String("cartolan::FileThumb")) return nullptr;
  auto* thumb = qobject_cast<FileThumb*>(object);
  if (!thumb || thumb->accessibleName().isEmpty()) return nullptr;
  return new QAccessibleWidget(thumb, QAccessible::Button);
}

}  // namespace

FormatMarkLook formatMarkLook(FormatFamily family) {
  switch (family) {
    case FormatFamily::prose: return {DrawnIcon::textDocument, QColor::fromRgba(0xFF6F6B65)};
    case FormatFamily::ebook: return {DrawnIcon::openBook, QColor::fromRgba(0xFF0F6F74)};
    case FormatFamily::presentation: return {DrawnIcon::slideshow, QColor::fromRgba(0xFF7A5A15)};
    case FormatFamily::spreadsheet: return {DrawnIcon::tableChart, QColor::fromRgba(0xFF3F7D54)};
    case FormatFamily::drawing: return {DrawnIcon::brush, QColor::fromRgba(0xFF7A5E8C)};
    case FormatFamily::plain: return {DrawnIcon::textLines, QColor::fromRgba(0xFFA8A49D)};
    case FormatFamily::image: return {DrawnIcon::brokenImage, QColor::fromRgba(0xFFA8A49D)};
    case FormatFamily::unknown: return {DrawnIcon::blankFile, QColor::fromRgba(0xFFA8A49D)};
  }
  // Reached only by a value outside the enumeration, as the cases above all return.
  return {DrawnIcon::blankFile, QColor::fromRgba(0xFFA8A49D)};
}

// The icon takes 38 % of the box within limits: a box 42 high gives about 16, one of 30 would give
// 11.4 and gets 14, one of 80 would give 30.4 and gets 26.
qreal formatMarkIconSize(qreal boxHeight) { return std::clamp(boxHeight * 0.38, 14.0, 26.0); }

QFont formatMarkFont() { return mono(QColor(palette::mutedText), 8, QFont::DemiBold).font(); }

// A low box shows the extension alone, centred. From kMarkIconFromHeight on, icon, gap and text
// are centred as one group, with the text moved below the icon. The clip is intersected, so a clip
// set by the caller, such as the rounded corners, still holds.
void paintFormatMark(QPainter& painter, const QRectF& box, const QString& extension) {
  const FormatMarkLook look = formatMarkLook(formatFamily(extension));
  const QFont font = formatMarkFont();
  const QFontMetricsF metrics(font);
  const QString text = extension.toUpper();
  const qreal textHeight = metrics.height();
  painter.save();
  painter.setClipRect(box, Qt::IntersectClip);
  QRectF textBox(box.left(), box.center().y() - textHeight / 2, box.width(), textHeight);
  if (box.height() >= kMarkIconFromHeight) {
    const qreal icon = formatMarkIconSize(box.height());
    const qreal top = box.center().y() - (icon + kMarkGap + textHeight) / 2;
    paintDrawnIcon(painter, look.icon, QRectF(box.center().x() - icon / 2, top, icon, icon), look.colour);
    textBox.moveTop(top + icon + kMarkGap);
  }
  painter.setFont(font);
  painter.setPen(look.colour);
  // One line, cut at the box's edges without an ellipsis: a centred text
  // wider than the box loses both ends, so it is laid from the left instead.
  const qreal width = metrics.horizontalAdvance(text);
  const Qt::Alignment align = width > box.width() ? Qt::AlignLeft : Qt::AlignHCenter;
  painter.drawText(textBox, align | Qt::AlignVCenter | Qt::TextSingleLine, text);
  painter.restore();
}

// A null image stands for both empty and undecodable bytes, and callers draw the format mark for
// it.
QImage decodeCover(const QByteArray& bytes) {
  QImage image;
  if (bytes.isEmpty() || !image.loadFromData(bytes)) return {};
  return image;
}

void paintFileThumb(QPainter& painter, const QRectF& box, const QImage& cover, const QString& extension,
                    bool zoomMark) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath rounded;
  rounded.addRoundedRect(box, kRadius, kRadius);
  painter.fillPath(rounded, QColor::fromRgba(kThumbFill));
  painter.setClipPath(rounded, Qt::IntersectClip);
  if (!cover.isNull()) {
    // Scaled to fill the box, the overflow cut off evenly on both sides.
    const qreal scale = std::max(box.width() / cover.width(), box.height() / cover.height());
    // The larger ratio wins, so no side is left bare. A cover of 200 by 400 in a box of 32 by 42
    // is scaled by 0.16 to 32 by 64, and 11 px are cut off at the top and at the bottom.
    const QSizeF drawn(cover.width() * scale, cover.height() * scale);
    const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                        drawn.height());
    painter.drawImage(target, cover);
  } else {
    paintFormatMark(painter, box, extension);
  }
  if (zoomMark) {
    // At most half of either side, so the mark cannot cover a small box: 14 px in a box of 32 by
    // 42, but 10 px in one 20 wide.
    const qreal side = std::min({kZoomMark, box.width() / 2, box.height() / 2});
    const QRectF mark(box.right() - side - 2, box.bottom() - side - 2, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawEllipse(mark.adjusted(-1, -1, 1, 1));
    paintDrawnIcon(painter, DrawnIcon::zoomIn, mark.adjusted(1.5, 1.5, -1.5, -1.5), QColor::fromRgba(palette::ink));
  }
  painter.restore();
}

FileThumb::FileThumb(ThumbnailRepository* thumbnails, qint64 fileId, const QString& extension, qreal width,
                     qreal height, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent),
      m_thumbnails(thumbnails),
      m_fileId(fileId),
      m_extension(extension),
      m_size(width, height),
      m_onTap(std::move(onTap)) {
  // The static's initialiser installs the factory once for the process, with the first thumbnail
  // made.
  static const bool accessible = (QAccessible::installFactory(thumbAccessible), true);
  Q_UNUSED(accessible);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (m_onTap) {
    setAccessibleName(QStringLiteral("Preview %1 file").arg(extension));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }
  takeBytes(m_thumbnails ? m_thumbnails->cached(fileId) : std::nullopt);
  if (!m_bytes) startLoad();
}

void FileThumb::setFile(qint64 fileId, const QString& extension) {
  // The same id returns early, so a changed extension alone is not taken over.
  if (fileId == m_fileId) return;
  m_fileId = fileId;
  m_extension = extension;
  if (m_onTap) setAccessibleName(QStringLiteral("Preview %1 file").arg(extension));
  // Replaces the old file's cover at once, if only with the mark, so it is not shown for the new
  // file during the load.
  takeBytes(m_thumbnails ? m_thumbnails->cached(fileId) : std::nullopt);
  if (!m_bytes) startLoad();
}

// The bytes are kept even if they do not decode, and the callers start a load only when there are
// none.
void FileThumb::takeBytes(std::optional<QByteArray> bytes) {
  m_bytes = std::move(bytes);
  m_cover = m_bytes ? decodeCover(*m_bytes) : QImage();
  update();
}

void FileThumb::startLoad() {
  if (!m_thumbnails) return;
  loadCover(QPointer<FileThumb>(this), m_thumbnails, m_fileId,
            [self = QPointer<FileThumb>(this)](std::optional<QByteArray> bytes) {
              if (self) self->takeBytes(std::move(bytes));
            });
}

// Rounded up, so a fractional size fits; paintEvent centres the box in what is left over.
QSize FileThumb::sizeHint() const { return QSize(int(std::ceil(m_size.width())), int(std::ceil(m_size.height()))); }

void FileThumb::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF box(QPointF((width() - m_size.width()) / 2, (height() - m_size.height()) / 2), m_size);
  paintFileThumb(painter, box, m_cover, m_extension, bool(m_onTap));
  if (hasFocus()) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(palette::teal), 2));
    painter.setBrush(Qt::NoBrush);
    // Moved in by 1 px, so the 2 px pen is not cut off at the box's edge.
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
  }
}

void FileThumb::mouseReleaseEvent(QMouseEvent* event) {
  // Dragging off the thumbnail before letting go cancels the tap.
  if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    event->accept();
    guarded(this, m_onTap);
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void FileThumb::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (m_onTap && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
    event->accept();
    guarded(this, m_onTap);
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace cartolan
