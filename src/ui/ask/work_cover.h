// The generated cover of a work of the online library that has no picture:
// a small card (corner radius 3, a faint brown border) with a diagonal
// gradient in a warm hue taken from the title, and the title's initials
// centred on it. The same title always gets the same cover.
#pragma once

#include <QString>
#include <QWidget>

namespace cartolan {

class WorkCover : public QWidget {
  Q_OBJECT
 public:
  explicit WorkCover(const QString& title, int width = 40, int height = 52, QWidget* parent = nullptr);

  const QString& title() const { return m_title; }

  // The first letter or digit of each of the first two runs of letters and
  // digits, upper-cased; "·" when the title has none. Walks code points, so
  // a letter outside the basic plane is kept whole.
  static QString initialsOf(const QString& title);
  // One of 24, 38, 52, 66, 80 degrees: h = h × 31 + c over the UTF-16 units
  // in 32-bit arithmetic read as signed; (|h| mod 5) × 14 + 24.
  static int hueOf(const QString& title);

  // The initials' size at the applied text scale: 0.29 × the height.
  qreal initialsSize() const;

  QSize sizeHint() const override { return m_size; }
  QSize minimumSizeHint() const override { return m_size; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_title;
  QSize m_size;
};

}  // namespace cartolan
