// The reader's scrolling column of text: one QTextBrowser document that the
// reader fills through cursors (never from HTML). Its actions are anchors with
// the "cartolan:" scheme, reported by anchorClicked() and never followed; a
// frame of the document can be made a button, so that a click anywhere in it
// (not only on its anchored words) reports its anchor too. The vertical scroll
// bar is always shown.
//
// Geometry is in document coordinates (0 at the top of the document, as the
// scroll bar's value counts); it holds for the whole text once layOutAll()
// has run after the last change.
#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QTextBlock>
#include <QTextBrowser>
#include <QUrl>

class QTextFrame;

namespace cartolan {

class ReadingList : public QTextBrowser {
  Q_OBJECT
 public:
  explicit ReadingList(QWidget* parent = nullptr);

  // Forgets the button frames (before the document is refilled).
  void clearButtons();
  // A click inside `frame` that is not a drag, lands on no anchor and leaves
  // no selection reports `anchor`; the pointer is a hand over it.
  void addButton(QTextFrame* frame, const QUrl& anchor);

  // The block's rectangle, the document laid out up to it first.
  QRectF blockRect(const QTextBlock& block) const;
  // The frame's rectangle, the document laid out up to its end first.
  QRectF frameRect(QTextFrame* frame) const;
  // Lays the whole document out afresh, now, so that every block has its
  // place and the scroll range is final.
  void layOutAll();

  // The scroll position over the scrollable length, within 0..1; 1 when the
  // list has no scrollable length.
  double fraction() const;

  // The width the document's text is laid out in (the viewport less the
  // document's margins on both sides).
  qreal columnWidth() const;

 Q_SIGNALS:
  // The viewport's width changed: what is sized to it must follow.
  void widthChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Button {
    QPointer<QTextFrame> frame;
    QUrl anchor;
  };
  // The button under a point of the viewport, or null.
  const Button* buttonAt(const QPoint& viewportPoint) const;

  QList<Button> m_buttons;
  QPoint m_pressedAt;
  const Button* m_pressed = nullptr;
  int m_lastWidth = -1;
};

}  // namespace cartolan
