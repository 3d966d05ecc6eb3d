// A label of plain text that wraps to at most a given number of lines and
// ends the last one with an ellipsis when the text goes on. Its text() is the
// whole text, for reading aloud and for tests.
#pragma once

#include <QLabel>

namespace cartolan {

class ClampedText : public QLabel {
  Q_OBJECT
 public:
  ClampedText(const QString& text, int maxLines, QWidget* parent = nullptr);

  int maxLines() const { return m_maxLines; }
  // Whether the text is cut at the current width.
  bool isCut() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Lines {
    QStringList texts;  // each line as drawn, the last one elided
    bool cut = false;
  };
  Lines layOut(int width) const;

  int m_maxLines;
};

}  // namespace cartolan
