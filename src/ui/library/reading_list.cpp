#include "ui/library/reading_list.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextFrame>
#include <algorithm>
#include <cmath>
#include <limits>

namespace cartolan {

ReadingList::ReadingList(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                          Qt::LinksAccessibleByKeyboard);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  document()->setUndoRedoEnabled(false);
  m_layout = new ReadingLayout(document());
  document()->setDocumentLayout(m_layout);
  // After the text edit's own handlers: the scroll range is set by then.
  connect(m_layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { layOutView(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layOutView(); });
}

void ReadingList::clearButtons() {
  m_buttons.clear();
  m_pressed = nullptr;
  viewport()->unsetCursor();
}

void ReadingList::addButton(QTextFrame* frame, const QUrl& anchor) { m_buttons.append(Button{frame, anchor}); }

QRectF ReadingList::blockRect(const QTextBlock& block) const {
  if (!block.isValid()) return {};
  return m_layout->blockBoundingRect(block);
}

QRectF ReadingList::frameRect(QTextFrame* frame) const {
  if (!frame) return {};
  return m_layout->frameBoundingRect(frame);
}

bool ReadingList::isLaidOut(const QTextBlock& block) const { return block.isValid() && m_layout->isLaidOut(block); }

void ReadingList::layOutView() {
  if (!isVisible()) return;
  if (m_layingOut) return;
  const qreal near = viewport()->height() / 2.0;
  const auto band = [this, near] {
    const qreal top = verticalScrollBar()->value();
    return std::pair(top - near, top + viewport()->height() + near);
  };
  layOut(band);
  // Only what is near the view keeps its shaped glyphs: memory does not grow
  // with how much of the text has been scrolled through.
  const auto [top, bottom] = band();
  m_layout->keepGlyphs(top, bottom);
}

void ReadingList::layOutTo(const QTextBlock& block) {
  if (!block.isValid()) return;
  layOut([this, block] {
    const qreal top = verticalScrollBar()->value();
    const qreal view = viewport()->height();
    const qreal at = blockRect(block).top();
    return std::pair(std::min(top, at), std::max(top, at) + view);
  });
}

void ReadingList::layOutBlock(const QTextBlock& block) {
  if (!block.isValid() || isLaidOut(block)) return;
  const QRectF rect = blockRect(block);
  m_layout->layOut(rect.top(), rect.top());
  fitRange();
}

void ReadingList::layOut(const std::function<std::pair<qreal, qreal>()>& band) {
  if (m_layingOut) return;
  m_layingOut = true;
  QScrollBar* bar = verticalScrollBar();
  // Each step lays out what the band covers now; a change above the view
  // moves the band, so a few steps may be needed before nothing changes.
  for (int step = 0; step < 8; ++step) {
    // Text added from the reserve moves what comes after it: the item at the
    // top of the view, found again by its place in the text, stays where it
    // was (the reserve's own place is taken by what it held, at the height
    // it stood for).
    bool filled = false;
    if (m_filler) {
      const int value = bar->value();
      const int at = m_layout->itemAt(value);
      const bool keep = at >= 0 && !m_layout->isReserve(at);
      QTextCursor mark(document());
      qreal offset = 0;
      if (keep) {
        mark.setPosition(std::max(0, m_layout->itemFirst(at)));
        offset = m_layout->itemTop(at) - value;
      }
      filled = m_filler(band().second);
      if (filled) {
        fitRange();
        if (keep) bar->setValue(int(std::lround(m_layout->itemTop(m_layout->itemOf(mark.position())) - offset)));
      }
    }
    const int value = bar->value();
    const int anchor = m_layout->firstItemFrom(value);
    const qreal offset = anchor >= 0 ? m_layout->itemTop(anchor) - value : 0;
    const auto [top, bottom] = band();
    const bool changed = m_layout->layOut(top, bottom);
    if (!changed && !filled) break;
    fitRange();
    if (anchor >= 0) bar->setValue(int(std::lround(m_layout->itemTop(anchor) - offset)));
  }
  m_layingOut = false;
}

void ReadingList::fillAll() {
  if (m_filler) m_filler(std::numeric_limits<qreal>::max());
}

void ReadingList::setReserve(QVector<ReadingLayout::Pending> pending, qreal labelGap,
                             const QTextBlockFormat& labelBlock, const QTextCharFormat& labelChars, bool added) {
  m_layout->setReserve(std::move(pending), labelGap, labelBlock, labelChars, added);
}

void ReadingList::beginFromReserve() { m_layout->beginFromReserve(); }

void ReadingList::endFromReserve() { m_layout->endFromReserve(); }

void ReadingList::fitRange() {
  QScrollBar* bar = verticalScrollBar();
  const int height = m_layout->documentSize().toSize().height();
  bar->setRange(0, std::max(0, height - viewport()->height()));
  bar->setPageStep(viewport()->height());
}

double ReadingList::fraction() const {
  const QScrollBar* bar = verticalScrollBar();
  const int length = bar->maximum() - bar->minimum();
  if (length <= 0) return 1.0;
  return std::clamp(double(bar->value() - bar->minimum()) / length, 0.0, 1.0);
}

qreal ReadingList::columnWidth() const {
  return std::max<qreal>(1, viewport()->width() - 2 * document()->documentMargin());
}

void ReadingList::resizeEvent(QResizeEvent* event) {
  // At another width every height changes: the item at the top of the view,
  // found again by its place in the text, keeps the view at the same share
  // of its height, so that what was being read stays in view.
  QScrollBar* bar = verticalScrollBar();
  const int value = bar->value();
  const int at = m_layout->itemAt(value);
  const bool keep = m_lastWidth >= 0 && value > 0 && at >= 0 && !m_layout->isReserve(at);
  QTextCursor mark(document());
  qreal share = 0;
  if (keep) {
    mark.setPosition(std::max(0, m_layout->itemFirst(at)));
    const qreal top = m_layout->itemTop(at);
    const qreal height = m_layout->itemTop(at + 1) - top;
    share = height > 0 ? std::clamp((value - top) / height, 0.0, 1.0) : 0.0;
  }
  QTextBrowser::resizeEvent(event);
  if (keep && viewport()->width() != m_lastWidth && !m_layingOut) {
    const int item = m_layout->itemOf(mark.position());
    if (item >= 0) {
      // Its own height first, then the view placed by it; what is laid out
      // around it next keeps it there.
      const qreal estimated = m_layout->itemTop(item);
      m_layout->layOut(estimated, estimated);
      fitRange();
      const qreal top = m_layout->itemTop(item);
      const qreal height = m_layout->itemTop(item + 1) - top;
      bar->setValue(int(std::lround(top + share * height)));
    }
  }
  layOutView();
  if (viewport()->width() == m_lastWidth) return;
  m_lastWidth = viewport()->width();
  Q_EMIT widthChanged();
}

void ReadingList::showEvent(QShowEvent* event) {
  QTextBrowser::showEvent(event);
  layOutView();
}

const ReadingList::Button* ReadingList::buttonAt(const QPoint& viewportPoint) const {
  const QPointF at(viewportPoint.x() + horizontalScrollBar()->value(),
                   viewportPoint.y() + verticalScrollBar()->value());
  for (const Button& button : m_buttons) {
    if (button.frame && document()->documentLayout()->frameBoundingRect(button.frame).contains(at)) return &button;
  }
  return nullptr;
}

void ReadingList::mousePressEvent(QMouseEvent* event) {
  m_pressedAt = event->position().toPoint();
  m_pressed = event->button() == Qt::LeftButton ? buttonAt(m_pressedAt) : nullptr;
  QTextBrowser::mousePressEvent(event);
}

void ReadingList::mouseMoveEvent(QMouseEvent* event) {
  QTextBrowser::mouseMoveEvent(event);
  // Over an anchor the browser has set the hand itself.
  if (!anchorAt(event->position().toPoint()).isEmpty()) return;
  if (buttonAt(event->position().toPoint())) viewport()->setCursor(Qt::PointingHandCursor);
  else if (event->buttons() == Qt::NoButton) viewport()->setCursor(Qt::IBeamCursor);
}

void ReadingList::keyPressEvent(QKeyEvent* event) {
  // Selecting or copying the whole text takes what is held back too.
  if (event == QKeySequence::SelectAll || event == QKeySequence::Copy) fillAll();
  QTextBrowser::keyPressEvent(event);
}

void ReadingList::contextMenuEvent(QContextMenuEvent* event) {
  fillAll();
  QTextBrowser::contextMenuEvent(event);
}

void ReadingList::mouseReleaseEvent(QMouseEvent* event) {
  const Button* pressed = std::exchange(m_pressed, nullptr);
  const QPoint at = event->position().toPoint();
  QTextBrowser::mouseReleaseEvent(event);
  if (!pressed || event->button() != Qt::LeftButton) return;
  if ((at - m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) return;
  if (!anchorAt(at).isEmpty() || textCursor().hasSelection()) return;
  if (buttonAt(at) != pressed) return;
  const QUrl anchor = pressed->anchor;
  Q_EMIT anchorClicked(anchor);
}

}  // namespace cartolan
