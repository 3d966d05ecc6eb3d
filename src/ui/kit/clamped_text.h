// A label of plain text that wraps to at most a given number of lines and
// ends the last one with an ellipsis when the text goes on. Its text() is the
// whole text, for reading aloud and for tests.
#pragma once

#include <QLabel>

namespace cartolan {

// A text laid out in at most `maxLines` lines of `width`: the lines as drawn,
// the last one ending with an ellipsis when the text goes on. Line breaks of
// the text stay line breaks; each paragraph wraps at word boundaries.
struct ClampedLines {
  QStringList texts;
  bool cut = false;
};
ClampedLines clampLines(const QString& text, const QFont& font, int width, int maxLines);

class ClampedText : public QLabel {
  Q_OBJECT
 public:
  ClampedText(const QString& text, int maxLines, QWidget* parent = nullptr);

  int maxLines() const { return m_maxLines; }
  // Wraps to at most `lines` lines (at least one) from now on.
  void setMaxLines(int lines);
  // Whether the text is cut at the current width.
  bool isCut() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The lines at `width`, kept for the text, font and width they were laid
  // out for: a layout pass asks for the same width several times.
  const ClampedLines& layOut(int width) const;
  int naturalWidth() const;

  int m_maxLines;
  struct Measured {
    QString text;
    QFont font;
    int width = -1;  // laid out at; for the natural width, the advance on one line
  };
  mutable Measured m_laid;
  mutable ClampedLines m_lines;  // of m_laid
  mutable Measured m_natural;
};

}  // namespace cartolan
