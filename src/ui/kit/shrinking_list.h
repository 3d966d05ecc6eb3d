// A scrolling list that is as tall as its rows, up to what its place can give
// it: a sheet shrinks to fit a short list and scrolls a long one.
#pragma once

#include <QScrollArea>

namespace cartolan {

class ShrinkingList : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

  QSize sizeHint() const override {
    const QWidget* content = widget();
    if (!content) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    return QSize(content->sizeHint().width() + frame, content->sizeHint().height() + frame);
  }
  QSize minimumSizeHint() const override { return QSize(0, 0); }
};

}  // namespace cartolan
