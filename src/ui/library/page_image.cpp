/*
 * Loads one page of a document as a picture and paints it, with an optional marked region. The
 * first showEvent fixes the pixel size and starts the single load, which opens the document,
 * renders the page, decodes it and then calls take() or fail() if the widget still exists. Those
 * two move the state from waiting to ready or failed, and the size hints and the painting follow
 * that state.
 */
#include "ui/library/page_image.h"

#include <QCoroTask>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "ui/kit/running_mark.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kMinimumEdge = 600;
constexpr qreal kUnknownPageRatio = 1.4;
constexpr qreal kCornerRadius = 6;
constexpr qreal kRegionGrowth = 2;
constexpr qreal kRegionStroke = 2;
constexpr qreal kRegionRadius = 3;

}  // namespace

// A width of 400 at ratio 2 and factor 1 needs 800 pixels. For a 1000 by 1500 page the long edge
// is 800 * 1.5 = 1200, and for an unknown size 800 * 1.4 = 1120; a landscape page stays at 800,
// its width being the long edge. The upper bound is raised to 600 if maximumEdge is lower, as
// std::clamp needs ordered bounds.
int targetLongEdge(qreal logicalWidth, qreal devicePixelRatio, qreal widthFactor, std::optional<QSize> ocrPageSize,
                   int maximumEdge) {
  qreal edge = logicalWidth * devicePixelRatio * widthFactor;
  if (ocrPageSize && ocrPageSize->width() > 0 && ocrPageSize->height() > 0) {
    // A portrait page rendered to this long edge is as wide as its space.
    if (ocrPageSize->height() >= ocrPageSize->width()) edge *= qreal(ocrPageSize->height()) / ocrPageSize->width();
  } else {
    edge *= kUnknownPageRatio;
  }
  const qint64 rounded = std::llround(edge);
  return int(std::clamp<qint64>(rounded, kMinimumEdge, std::max(kMinimumEdge, maximumEdge)));
}

QImage decodeBgraPage(const RenderedPage& page) {
  if (page.width < 1 || page.height < 1) return {};
  // Rows must follow each other without padding: 100 by 50 pixels need exactly 20000 bytes. The
  // product is taken in 64 bits so that large sizes do not overflow an int.
  if (qint64(page.bgra.size()) != qint64(page.width) * qint64(page.height) * 4) return {};
  // ARGB32 keeps each pixel as one 32-bit word: blue, green, red, alpha in
  // memory on the little-endian machines this runs on.
  const QImage view(reinterpret_cast<const uchar*>(page.bgra.constData()), page.width, page.height,
                    qsizetype(page.width) * 4, QImage::Format_ARGB32);
  // `view` only borrows the page's bytes, so a deep copy must leave here.
  return view.copy();
}

void paintPagePicture(QPainter& painter, const QRectF& target, const QImage& picture,
                      const std::optional<RegionBox>& region, std::optional<int> pageWidth,
                      std::optional<int> pageHeight) {
  if (picture.isNull() || target.isEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  {
    painter.save();
    QPainterPath rounded;
    rounded.addRoundedRect(target, kCornerRadius, kCornerRadius);
    painter.setClipPath(rounded, Qt::IntersectClip);
    painter.drawImage(target, picture);
    // Ends the rounded clip, so a region at the page's edge is not cut off.
    painter.restore();
  }
  if (region && pageWidth && pageHeight && *pageWidth > 0 && *pageHeight > 0) {
    // Region coordinates are in page pixels. With a 1000-wide page drawn 500 wide at left 0, x 200
    // and w 100 become 100 to 150, and 98 to 152 after the growth.
    const qreal sx = target.width() / *pageWidth;
    const qreal sy = target.height() / *pageHeight;
    const QRectF box = QRectF(QPointF(target.left() + region->x * sx, target.top() + region->y * sy),
                              QPointF(target.left() + (region->x + region->w) * sx,
                                      target.top() + (region->y + region->h) * sy))
                           .adjusted(-kRegionGrowth, -kRegionGrowth, kRegionGrowth, kRegionGrowth);
    QColor accent = QColor::fromRgba(palette::teal);
    painter.setPen(QPen(accent, kRegionStroke));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, kRegionRadius, kRegionRadius);
    accent.setAlphaF(0.10);
    painter.fillRect(box, accent);
  }
  painter.restore();
}

// Measures the screen, not the widget, so the result does not depend on the layout at first
// showing.
int pageImageEdge(const QWidget* context, const PageImageFields& fields) {
  const QScreen* screen = context ? context->screen() : nullptr;
  const qreal logicalWidth = screen ? screen->geometry().width() : 1000;
  const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
  std::optional<QSize> ocrSize;
  if (fields.pageWidth && fields.pageHeight) ocrSize = QSize(*fields.pageWidth, *fields.pageHeight);
  return targetLongEdge(logicalWidth, ratio, fields.widthFactor, ocrSize, fields.maximumEdge);
}

// Turns every failure into a null picture, so the caller has one case to test. `fields` is taken
// by value to live in the frame across the waits.
QCoro::Task<QImage> loadPagePicture(PageImageFields fields, int edge) {
  QImage picture;
  if (!fields.source) co_return picture;
  try {
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening =
        fields.source->open(fields.location, fields.extension, fields.size);
    const std::unique_ptr<DocumentHandle> handle = co_await std::move(opening);
    if (handle) {
      // Closed once, whether the render gives a page, none or an error.
      QCoro::Task<std::optional<RenderedPage>> rendered =
          closingAfter(*handle, handle->renderPage(fields.page, edge));
      const std::optional<RenderedPage> page = co_await std::move(rendered);
      if (page) picture = decodeBgraPage(*page);
    }
  } catch (...) {
    picture = QImage();
  }
  co_return picture;
}

// The page's one load; hands the picture to the page image when it is still
// there.
struct PageImageLoad {
  static QCoro::Task<> run(QPointer<PageImage> self, PageImageFields fields, int edge) {
    QCoro::Task<QImage> loading = loadPagePicture(std::move(fields), edge);
    QImage picture = co_await std::move(loading);
    if (!self) co_return;  // taken away meanwhile: the picture goes with this frame
    if (picture.isNull()) self->fail();
    else self->take(std::move(picture));
  }
};

PageImage::PageImage(PageImageFields fields, QWidget* parent) : QWidget(parent), m_fields(std::move(fields)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  m_spinner = new RunningMark(QStringLiteral("Rendering the page"), 22, this);
}

void PageImage::setRegion(std::optional<RegionBox> region, std::optional<int> pageWidth,
                          std::optional<int> pageHeight) {
  m_fields.region = region;
  m_fields.pageWidth = pageWidth;
  m_fields.pageHeight = pageHeight;
  update();
}

// Divides by the picture's width, which is not zero: only a picture that is not null reaches
// take(). An 800 by 1200 picture at width 400 gives 600.
int PageImage::heightForWidth(int width) const {
  switch (m_state) {
    case State::failed: return 0;
    case State::waiting: return int(std::ceil(m_fields.placeholderHeight));
    case State::ready: return int(std::ceil(qreal(width) * m_picture.height() / m_picture.width()));
  }
  return 0;
}

QSize PageImage::sizeHint() const {
  switch (m_state) {
    case State::failed: return {0, 0};
    case State::waiting: return {200, int(std::ceil(m_fields.placeholderHeight))};
    case State::ready: {
      const int width = std::max(200, std::min(m_picture.width(), 600));
      return {width, heightForWidth(width)};
    }
  }
  return {0, 0};
}

QRectF PageImage::pictureRect() const {
  if (m_state != State::ready) return {};
  // The picture at the width given, unless the height given is too short for
  // it: then at that height, centred.
  const qreal ratio = qreal(m_picture.width()) / m_picture.height();
  qreal w = width();
  qreal h = w / ratio;
  // Half a unit of excess is let pass, so rounding alone does not shrink the picture.
  if (h > height() + 0.5) {
    h = height();
    w = h * ratio;
  }
  return {(width() - w) / 2, (height() - h) / 2, w, h};
}

void PageImage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_started) return;
  // Set before the load, so hiding and showing the widget again does not start another.
  m_started = true;
  m_edge = pageImageEdge(this, m_fields);
  if (!m_fields.source) {
    fail();
    return;
  }
  // The task is not kept: a QCoro task runs on without its holder.
  PageImageLoad::run(QPointer<PageImage>(this), m_fields, *m_edge);
}

void PageImage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeSpinner();
}

void PageImage::placeSpinner() {
  if (!m_spinner) return;
  const QSize size = m_spinner->sizeHint();
  m_spinner->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void PageImage::take(QImage picture) {
  m_picture = std::move(picture);
  // Must precede updateGeometry(), as the size methods read the state.
  m_state = State::ready;
  delete m_spinner;
  m_spinner = nullptr;
  updateGeometry();
  update();
  Q_EMIT settled();
}

void PageImage::fail() {
  if (m_state == State::failed) return;
  m_state = State::failed;
  delete m_spinner;
  m_spinner = nullptr;
  updateGeometry();
  hide();
  Q_EMIT settled();
  if (m_fields.onFailure) {
    // Copied so that the action may delete this widget without destroying the function being run.
    const std::function<void()> action = m_fields.onFailure;
    action();
  }
}

void PageImage::paintEvent(QPaintEvent*) {
  if (m_state != State::ready) return;
  QPainter painter(this);
  paintPagePicture(painter, pictureRect(), m_picture, m_fields.region, m_fields.pageWidth, m_fields.pageHeight);
}

}  // namespace cartolan
