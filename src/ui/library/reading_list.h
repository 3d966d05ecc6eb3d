// The reader's scrolling column of text: one QTextBrowser document that the
// reader fills through cursors (never from HTML). Its actions are anchors with
// the "cartolan:" scheme, reported by anchorClicked() and never followed; a
// frame of the document can be made a button, so that a click anywhere in it
// (not only on its anchored words) reports its anchor too. The vertical scroll
// bar is always shown.
//
// The document is laid out by a ReadingLayout: only what is in view or near
// it, at every scroll, resize and change, the rest standing at its estimated
// height. Whenever laying out changes heights above the view, the list scrolls
// by as much, so that the first item beginning in view stays where it is on
// the screen.
//
// Text kept out of the document stands in its reserve block (see
// ReadingLayout) until it is needed: the filler is asked for it whenever the
// band being laid out reaches down to a height, and for all of it before the
// whole text is selected or copied.
//
// Geometry is in document coordinates (0 at the top of the document, as the
// scroll bar's value counts); for a block not laid out yet it is its estimate.
#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QTextBlock>
#include <QTextBrowser>
#include <QUrl>
#include <QVector>
#include <functional>
#include <utility>

#include "ui/library/reading_layout.h"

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

  // The block's rectangle: its own once it is laid out, else its estimate.
  QRectF blockRect(const QTextBlock& block) const;
  // The table's rectangle (tables are always laid out).
  QRectF frameRect(QTextFrame* frame) const;
  // Whether the block is laid out.
  bool isLaidOut(const QTextBlock& block) const;
  // Lays out what is in view and half a view above and below it, when the
  // list is shown.
  void layOutView();
  // Lays out everything between the view and the block, and a view's height
  // past the block: a scroll from here to the block then ends where it was
  // aimed, whatever was guessed on the way.
  void layOutTo(const QTextBlock& block);
  // Lays out the item holding the block, alone, leaving the scroll position
  // to the caller (which places the view by that block next).
  void layOutBlock(const QTextBlock& block);

  // Called with the bottom of every band laid out (a very large value: all
  // of it); puts into the document what is held back down to there, true
  // when it added anything.
  void setFiller(std::function<bool(qreal bottom)> filler) { m_filler = std::move(filler); }
  // Asks the filler for everything held back.
  void fillAll();
  // What the reserve block stands for; see ReadingLayout::setReserve.
  void setReserve(QVector<ReadingLayout::Pending> pending, qreal labelGap, const QTextBlockFormat& labelBlock,
                  const QTextCharFormat& labelChars, bool added);
  // Blocks added from now until endFromReserve() were held in the reserve.
  void beginFromReserve();
  void endFromReserve();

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
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct Button {
    QPointer<QTextFrame> frame;
    QUrl anchor;
  };
  // The button under a point of the viewport, or null.
  const Button* buttonAt(const QPoint& viewportPoint) const;
  // Lays out the band that `band` gives (asked again after every step, as
  // heights change), keeping the first item beginning in view in its place.
  void layOut(const std::function<std::pair<qreal, qreal>()>& band);
  // The scroll range for the document's present height.
  void fitRange();

  ReadingLayout* m_layout = nullptr;
  bool m_layingOut = false;
  std::function<bool(qreal)> m_filler;

  QList<Button> m_buttons;
  QPoint m_pressedAt;
  const Button* m_pressed = nullptr;
  int m_lastWidth = -1;
};

}  // namespace cartolan
