// A card as wide as its space: corner radius 14, a 1-wide border and the child
// inside the padding. Plain panels are paper with a sand border and a faint
// shadow; accent panels take the accent fill and border; warning panels the
// warning fill and border (warning wins over accent). Only plain panels cast
// the shadow.
//
// The panel paints its own border and shadow (no graphics effect: those render
// the children off-screen and slow long lists). It keeps a few pixels free
// below the card in every look, where a plain panel's shadow falls, so a
// change of look never moves what is around it.
#pragma once

#include <QMargins>
#include <QRectF>
#include <QWidget>

namespace cartolan {

class Panel : public QWidget {
  Q_OBJECT
 public:
  enum class Look { plain, accent, warning };

  // Takes ownership of `child` (which may be null: an empty card).
  Panel(QWidget* child, QMargins padding, bool accent = false, bool warning = false, QWidget* parent = nullptr);

  void setAccent(bool accent);
  void setWarning(bool warning);
  Look look() const;
  QWidget* child() const { return m_child; }

  // Where the card is painted, border included; the shadow falls below it.
  QRectF cardRect() const;

  // The free band below the card, in pixels.
  static constexpr int kShadowSpace = 3;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* m_child = nullptr;
  bool m_accent = false;
  bool m_warning = false;
};

}  // namespace cartolan
