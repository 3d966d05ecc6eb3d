// A sand-coloured circle with a number centred in it, for citation and list
// numbers: diameter 1.55 × size, the number in ink, weight 700, at 0.78 ×
// size. The size defaults to the body text size (15), giving a disc 23.25
// across with the number at 11.7. Both grow with the text scale, so the
// number always fits its disc.
#pragma once

#include <QWidget>
#include <optional>

class QPainter;

namespace cartolan {

class NumberDisc : public QWidget {
  Q_OBJECT
 public:
  explicit NumberDisc(int number, std::optional<qreal> size = std::nullopt, QWidget* parent = nullptr);

  int number() const { return m_number; }
  void setNumber(int number);

  // At the applied text scale, in device-independent pixels.
  qreal diameter() const;
  qreal numberSize() const;

  // Paints a disc centred at `centre` for a text size of `size` pixels (the
  // text scale already applied), for parts that draw discs themselves.
  static void paint(QPainter& painter, const QPointF& centre, qreal size, int number);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int m_number = 0;
  qreal m_size = 15;
};

}  // namespace cartolan
