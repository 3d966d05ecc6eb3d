// A read-only text drawn from runs (TextRun: text, character format, and an
// anchor for a link), for texts that carry find highlights or links. It is as
// tall as its text at its width (no frame, no scroll bars, no background of
// its own), selectable with the mouse, copied with the usual menu and Ctrl+C.
// Links show the pointing hand, are reached with Tab, and on a click or Enter
// emit linkActivated with their anchor. Runs go in as text with formats,
// never as markup, so a text holding "<b>" or "&amp;" shows as it stands.
#pragma once

#include <QList>
#include <QTextBrowser>

#include "ui/kit/find_highlight.h"
#include "ui/kit/theme.h"

namespace cartolan {

// A block whose format holds this property (true) continues the block
// before it: one paragraph drawn in two blocks, split where a line starts. It
// copies without a break before it.
constexpr int kContinuesBlock = QTextFormat::UserProperty + 50;

class TextRunsView : public QTextBrowser {
  Q_OBJECT
 public:
  explicit TextRunsView(const TextStyle& style, QWidget* parent = nullptr);

  // The base style: font, colour and line height of every run that does not
  // set its own. Takes effect at the next rebuild.
  void setBaseStyle(const TextStyle& style);
  const TextStyle& baseStyle() const { return m_style; }

  // Shows the runs as one paragraph in place of what was shown.
  void setRuns(const QList<TextRun>& runs);

  // The text as shown, without formats; blocks end with "\n" (but those a
  // block continues).
  QString shownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void linkActivated(const QString& anchor);

 protected:
  // Lays the content out again from what it was given, in the base style at
  // the applied text scale: on every new content and every new text scale.
  virtual void rebuild();
  // What an inline object (a marker drawn in the text) copies as.
  virtual QString objectText(const QTextCharFormat& format) const;
  // The format of a paragraph: lines `lineHeight` × the font's size, or the
  // font's own line height when none is given.
  QTextBlockFormat paragraphFormat(std::optional<qreal> lineHeight) const;
  // Applies the base style (font, colour) before new content goes in.
  void prepareDocument();

  QMimeData* createMimeDataFromSelection() const override;
  void changeEvent(QEvent* event) override;

 private:
  // The text between two positions of the document, objects as their text.
  QString textBetween(int from, int to) const;
  // Takes the height of the document at the current width.
  void followDocumentHeight();

  TextStyle m_style;
  QList<TextRun> m_runs;
  int m_height = 0;
};

}  // namespace cartolan
