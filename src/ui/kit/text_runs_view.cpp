/*
 * Shows formatted runs in a text browser whose fixed height follows its document. The runs are
 * kept, so that rebuild can lay them out again after setRuns or a style change: it applies the
 * base style, clears the document and inserts them in one edit. Each new document size goes to
 * followDocumentHeight, which sets the widget's height. Copying and shownText share textBetween,
 * which turns inline objects into text.
 */
#include "ui/kit/text_runs_view.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <cmath>

namespace cartolan {

TextRunsView::TextRunsView(const TextStyle& style, QWidget* parent) : QTextBrowser(parent), m_style(style) {
  setFrameShape(QFrame::NoFrame);
  // A click then only emits anchorClicked, which is passed on as linkActivated; the browser
  // doesn't navigate away from the text.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  viewport()->setAutoFillBackground(false);
  viewport()->setCursor(Qt::IBeamCursor);
  document()->setDocumentMargin(0);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { Q_EMIT linkActivated(url.toString()); });
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          &TextRunsView::followDocumentHeight);
  prepareDocument();
}

void TextRunsView::setBaseStyle(const TextStyle& style) { m_style = style; }

void TextRunsView::prepareDocument() {
  // The widget's font becomes the document's; its palette gives the colour.
  const QFont font = m_style.font();
  if (this->font() != font) setFont(font);
  QPalette p = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Text, m_style.colour);
    p.setColor(group, QPalette::Base, Qt::transparent);
  }
  if (p != palette()) setPalette(p);
}

QTextBlockFormat TextRunsView::paragraphFormat(std::optional<qreal> lineHeight) const {
  QTextBlockFormat format;
  // Measured from the widget's font, so prepareDocument has to run first. A 15-pixel font with a
  // line height of 20 and a factor of 1.6 gives 24 / 20, or 120 percent.
  if (lineHeight) format.setLineHeight(proportionalLineHeight(font(), *lineHeight), QTextBlockFormat::ProportionalHeight);
  return format;
}

void TextRunsView::setRuns(const QList<TextRun>& runs) {
  m_runs = runs;
  rebuild();
}

void TextRunsView::rebuild() {
  prepareDocument();
  document()->clear();
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  cursor.setBlockFormat(paragraphFormat(m_style.lineHeight));
  appendRuns(cursor, m_runs);
  cursor.endEditBlock();
}

QString TextRunsView::objectText(const QTextCharFormat&) const { return {}; }

// Walks the blocks that touch the range and cuts each fragment to it. With blocks "ab" at 0 and
// "cd" at 3, the range 1 to 4 gives "b", a line break and "c".
QString TextRunsView::textBetween(int from, int to) const {
  QString out;
  for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
       block = block.next()) {
    if (block.position() > from && !block.blockFormat().boolProperty(kContinuesBlock)) out += QLatin1Char('\n');
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const int start = std::max(from, fragment.position());
      const int end = std::min(to, fragment.position() + fragment.length());
      if (start >= end) continue;
      const QString text = fragment.text().mid(start - fragment.position(), end - start);
      if (fragment.charFormat().objectType() == QTextFormat::NoObject) {
        out += text;
      } else {
        // Goes character by character, as neighbouring objects of equal format can share one
        // fragment, and each needs its own text.
        for (QChar c : text) out += c == QChar::ObjectReplacementCharacter ? objectText(fragment.charFormat()) : QString(c);
      }
    }
  }
  return out;
}

QString TextRunsView::shownText() const {
  // The count includes the final block's end mark, which is left out; an empty document counts 1
  // and gives an empty text.
  return textBetween(0, document()->characterCount() - 1);
}

QMimeData* TextRunsView::createMimeDataFromSelection() const {
  const QTextCursor selection = textCursor();
  auto* data = new QMimeData;
  data->setText(textBetween(selection.selectionStart(), selection.selectionEnd()));
  return data;
}

void TextRunsView::followDocumentHeight() {
  const QMargins margins = contentsMargins();
  const int height = int(std::ceil(document()->size().height())) + margins.top() + margins.bottom();
  // Setting the height can lay the document out again and lead back here; an unchanged height ends
  // that.
  if (height == m_height) return;
  m_height = height;
  setFixedHeight(height);
}

QSize TextRunsView::sizeHint() const { return {QTextBrowser::sizeHint().width(), m_height}; }

QSize TextRunsView::minimumSizeHint() const { return {0, m_height}; }

void TextRunsView::changeEvent(QEvent* event) {
  QTextBrowser::changeEvent(event);
  // A new text scale: the fonts and everything measured from them.
  if (event->type() == QEvent::StyleChange) rebuild();
}

}  // namespace cartolan
