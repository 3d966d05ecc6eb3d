#include "ui/reading_list.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextFrame>
#include <algorithm>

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
}

void ReadingList::clearButtons() {
  m_buttons.clear();
  m_pressed = nullptr;
  viewport()->unsetCursor();
}

void ReadingList::addButton(QTextFrame* frame, const QUrl& anchor) { m_buttons.append(Button{frame, anchor}); }

QRectF ReadingList::blockRect(const QTextBlock& block) const {
  if (!block.isValid()) return {};
  return document()->documentLayout()->blockBoundingRect(block);
}

QRectF ReadingList::frameRect(QTextFrame* frame) const {
  if (!frame) return {};
  // The frame's size is known once its last block is laid out.
  blockRect(frame->lastCursorPosition().block());
  return document()->documentLayout()->frameBoundingRect(frame);
}

void ReadingList::layOutAll() {
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  // The layout works lazily, in steps on a timer; a change made between its
  // steps can leave the blocks after it unlaid. Marking the whole text dirty
  // lays it all out again, at once.
  document()->markContentsDirty(0, document()->characterCount());
  // The browser hears of a new size only later, from a timer of the layout's;
  // told now, it sets the scroll range before anyone scrolls in it.
  Q_EMIT layout->documentSizeChanged(layout->documentSize());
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
  QTextBrowser::resizeEvent(event);
  if (viewport()->width() == m_lastWidth) return;
  m_lastWidth = viewport()->width();
  Q_EMIT widthChanged();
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
