// A light label for a plain text that find in page may highlight: the text
// wraps at word boundaries, stops after a given number of lines with an
// ellipsis when it goes on, and paints the matches of its block over its own
// style. It is painted with one QTextLayout, never as markup, so a text that
// holds "<b>" shows as it stands; long result lists make many of these, so it
// keeps no document and no scroll area of its own.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "data/text_folding.h"
#include "ui/kit/theme.h"

class QTextLayout;

namespace cartolan {

class FoundText : public QWidget {
  Q_OBJECT
 public:
  // `maxLines` 0: every line. The style's line height, when it has one, sets
  // the distance between lines; its colour is the text's.
  FoundText(QString text, TextStyle style, int maxLines = 0, QWidget* parent = nullptr);
  ~FoundText() override;

  // The whole text, however much of it is shown.
  const QString& text() const { return m_text; }
  // Highlights these matches (offsets into text()); none: no highlights.
  void setRanges(const QList<FoundRange>& ranges, const std::optional<FoundRange>& current);
  const QList<FoundRange>& ranges() const { return m_ranges; }
  // The text as painted at the current width: cut and ending in "…" when it
  // does not fit in maxLines lines.
  QString shownText() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Laid;
  // The text laid out at `width`, cached for the last width asked.
  const Laid& layOut(int width) const;
  qreal lineStep(qreal naturalHeight) const;

  QString m_text;
  TextStyle m_style;
  int m_maxLines;
  QFont m_font;
  QList<FoundRange> m_ranges;
  std::optional<FoundRange> m_current;
  mutable std::unique_ptr<Laid> m_laid;
};

}  // namespace cartolan
