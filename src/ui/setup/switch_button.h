// An on/off switch: a rounded track with a round thumb, teal and to the right
// when on, sand and to the left when off. A click or Space turns it over and
// says toggled(); it is announced as a check box with its state.
#pragma once

#include <QAbstractButton>

namespace cartolan {

class SwitchButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SwitchButton(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace cartolan
