// A strip of chips in one row that the user drags sideways with the mouse,
// a finger, a trackpad or a pen (the wheel scrolls it too); it shows no
// scroll bar. It is 44 high plus its top and bottom margins. A trailing
// control, when given, stays pinned at the strip's right end while the chips
// take the remaining width and scroll under nothing.
#pragma once

#include <QList>
#include <QMargins>
#include <QWidget>

class QScrollArea;
class QWheelEvent;

namespace cartolan {

// Turns the wheel (either axis) into a sideways scroll of `area`, accepting
// the event; ignores it when there is nothing to scroll.
void wheelSideways(QScrollArea* area, QWheelEvent* event);

class ChipStrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 44;

  // The strip takes the chips and the trailing control (may be null).
  ChipStrip(const QList<QWidget*>& chips, QWidget* trailing, QMargins margins, QWidget* parent = nullptr);

  QScrollArea* scrollArea() const { return m_scroll; }
  QWidget* trailing() const { return m_trailing; }
  const QList<QWidget*>& chips() const { return m_chips; }

 private:
  QScrollArea* m_scroll = nullptr;
  QWidget* m_trailing = nullptr;
  QList<QWidget*> m_chips;
};

}  // namespace cartolan
