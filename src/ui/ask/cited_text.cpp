#include "ui/ask/cited_text.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextObjectInterface>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "ui/kit/number_disc.h"

namespace cartolan {

namespace {

// An item's marker is an inline object at the start of its first line: the
// number disc or the bullet dot, then the gap before the item's text. Its
// size and its number travel in its character format.
constexpr int kMarkerObject = QTextFormat::UserObject + 1;
constexpr int kMarkerNumber = QTextFormat::UserProperty + 1;  // 0 for a bullet
constexpr int kMarkerSize = QTextFormat::UserProperty + 2;    // s in pixels
constexpr int kMarkerWidth = QTextFormat::UserProperty + 3;
// A growing block longer than this is split where its last line starts.
constexpr int kSplitLength = 2000;
// The most characters drawn at once; the rest follows a step at a time.
constexpr qsizetype kDrawStep = 32'000;
// How long the steps that follow go on before the window's events.
constexpr qint64 kDrawTime = 25;

// Where a marker's centre sits: on the middle of the glyphs of the line, so
// the disc and the dot line up with the first line of the item's text.
qreal middleAboveBaseline(const QFontMetricsF& metrics) { return (metrics.ascent() - metrics.descent()) / 2; }

class MarkerObject : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)
 public:
  using QObject::QObject;

  QSizeF intrinsicSize(QTextDocument* document, int, const QTextFormat& format) override {
    // No taller than the font's ascent, so the first line is as tall as the
    // others; the disc is drawn over the edges of this box.
    return {format.doubleProperty(kMarkerWidth), QFontMetricsF(document->defaultFont()).ascent()};
  }

  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                  const QTextFormat& format) override {
    const qreal s = format.doubleProperty(kMarkerSize);
    const int number = format.intProperty(kMarkerNumber);
    const qreal y = rect.bottom() - middleAboveBaseline(QFontMetricsF(document->defaultFont()));
    if (number > 0) {
      NumberDisc::paint(*painter, QPointF(rect.left() + 1.55 * s / 2, y), s, number);
      return;
    }
    const qreal d = 0.34 * s;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(palette::silenced));
    painter->drawEllipse(QPointF(rect.left() + d / 2, y), d / 2, d / 2);
    painter->restore();
  }
};

QTextCharFormat citationFormat() {
  QTextCharFormat format;
  format.setFontWeight(600);
  format.setForeground(QColor::fromRgba(palette::teal));
  return format;
}

QTextCharFormat boldFormat() {
  QTextCharFormat format;
  format.setFontWeight(QFont::Bold);
  format.setForeground(QColor::fromRgba(palette::ink));
  return format;
}

QList<TextRun> textRuns(const QString& block) {
  QList<TextRun> runs;
  for (const InlineRun& run : inlineRuns(block)) {
    if (run.citationLabel) runs << TextRun{run.text, citationFormat(), run.citationLabel};
    else if (run.bold) runs << TextRun{run.text, boldFormat(), std::nullopt};
    else runs << TextRun{run.text, {}, std::nullopt};
  }
  return runs;
}

// The characters of the runs' joined texts.
qsizetype runsLength(const QList<TextRun>& runs) {
  qsizetype length = 0;
  for (const TextRun& run : runs) length += run.text.size();
  return length;
}

}  // namespace

CitedText::CitedText(const QString& text, CitationAction citation, const TextStyle& style, FindRanges ranges,
                     QWidget* parent)
    : TextRunsView(style, parent), m_text(text), m_citation(std::move(citation)), m_ranges(std::move(ranges)) {
  setObjectName(QStringLiteral("cited-text"));
  m_more = new QTimer(this);
  m_more->setSingleShot(true);
  m_more->setInterval(0);
  connect(m_more, &QTimer::timeout, this, [this] {
    // Steps for a few milliseconds, then the events waiting.
    QElapsedTimer drawing;
    drawing.start();
    do draw(false);
    while (!m_whole && drawing.elapsed() < kDrawTime);
  });
  document()->documentLayout()->registerHandler(kMarkerObject, new MarkerObject(this));
  connect(this, &TextRunsView::linkActivated, this, [this](const QString& label) {
    if (m_citation) m_citation(label);
  });
  rebuild();
}

void CitedText::setAnswerText(const QString& text) {
  m_text = text;
  draw(false);
}

void CitedText::rebuild() { draw(true); }

void CitedText::draw(bool anew) {
  const QList<AnswerBlock>& blocks = m_blocks.read(m_text);
  if (anew) m_runsIndex = -1;
  qsizetype same = 0;
  if (!anew) {
    while (same < blocks.size() && same < m_drawn.size() && sameAnswerBlock(blocks[same], m_drawn[same])) ++same;
    // A last block drawn in part is not drawn yet.
    if (same == m_drawn.size() && m_lastCut >= 0) --same;
  }
  // The blocks that stay, then at most kDrawStep characters more; the rest
  // after the events waiting, so the window answers however long the text.
  // While held, what is drawn stays as far as it reaches (its blocks drawn
  // again where they changed) as long as the view is not near its end.
  const bool held = m_held && !anew && !m_drawn.isEmpty() && !seenNearTheEnd();
  qsizetype end = same;
  m_stepCut = -1;
  if (held) {
    end = std::min(blocks.size(), m_drawn.size());
    if (end > same && end == m_drawn.size()) m_stepCut = m_lastCut >= 0 ? m_lastCut : runsLength(m_lastRuns);
  } else {
    qsizetype budget = kDrawStep;
    for (; end < blocks.size() && budget > 0; ++end) {
      const QString& text = blocks[end].text;
      // The last block drawn, when it grows, costs only what is not drawn yet.
      qsizetype drawn = 0;
      if (!anew && end == same && end + 1 == m_drawn.size())
        drawn = m_lastCut >= 0 ? m_lastCut : m_drawn[end].text.size();
      const qsizetype cost = text.size() - drawn;
      if (cost > budget) m_stepCut = drawn + budget;
      budget -= cost;
    }
  }
  const QList<AnswerBlock> step = blocks.first(end);
  m_whole = end == blocks.size() && m_stepCut < 0;
  if (m_whole || held) m_more->stop();
  else m_more->start();

  if (anew) {
    layOut(step, 0);
  } else if (same == step.size() && same == m_drawn.size()) {
    // The same blocks: nothing moves.
  } else if (same + 1 == m_drawn.size() && same < step.size() && growLast(step)) {
    // The last block drawn changed at its end: only what follows the change
    // goes in.
    if (step.size() > m_drawn.size()) layOut(step, m_drawn.size());
  } else {
    layOut(step, same);
  }
  m_lastCut = m_stepCut;
}

void CitedText::setHeld(bool held) {
  m_held = held;
  if (!m_held && !m_whole) m_more->start();
}

bool CitedText::isShown() const { return m_whole || !seenNearTheEnd(); }

bool CitedText::seenNearTheEnd() const {
  // The part of this view its parents show, in its own coordinates.
  if (!isVisible()) return false;
  QRect seen = rect();
  QPoint at;
  for (const QWidget* w = this; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
    at += w->pos();
    seen &= w->parentWidget()->rect().translated(-at);
  }
  if (seen.isEmpty()) return false;
  // This view is as tall as what is drawn of the text.
  return seen.bottom() + seen.height() >= height();
}

void CitedText::paintEvent(QPaintEvent* event) {
  TextRunsView::paintEvent(event);
  // Held back, the view has come near the end of what is drawn: more.
  if (m_held && !m_whole && !m_more->isActive() && seenNearTheEnd()) m_more->start();
}

QList<TextRun> CitedText::runsOf(const AnswerBlock& block, qsizetype i, qsizetype cut) {
  // The last block's runs are kept while its text stays: a long block drawn
  // in steps is read once.
  if (i != m_runsIndex || block.text.constData() != m_runsText.constData() || block.text.size() != m_runsText.size()) {
    QList<TextRun> runs = textRuns(block.text);
    if (m_ranges) {
      const FindController::BlockRanges found = m_ranges(i);
      runs = highlightRuns(runs, found.ranges, found.current);
    }
    m_runs = std::move(runs);
    m_runsText = block.text;
    m_runsIndex = i;
  }
  if (cut < 0) return m_runs;
  // The runs up to `cut` characters of their joined texts.
  QList<TextRun> out;
  qsizetype at = 0;
  for (const TextRun& run : std::as_const(m_runs)) {
    if (at >= cut) break;
    out << (at + run.text.size() <= cut ? run : TextRun{run.text.first(cut - at), run.format, run.anchor});
    at += run.text.size();
  }
  return out;
}

namespace {

// Where two lists of runs first differ, in characters of their joined texts:
// in a run's text, or at the start of a run of another look.
qsizetype firstDifference(const QList<TextRun>& a, const QList<TextRun>& b) {
  qsizetype offset = 0;
  for (qsizetype j = 0; j < a.size() && j < b.size(); ++j) {
    if (a[j].format != b[j].format || a[j].anchor != b[j].anchor) return offset;
    const QString& x = a[j].text;
    const QString& y = b[j].text;
    const qsizetype shorter = std::min(x.size(), y.size());
    const qsizetype common =
        x.constData() == y.constData()
            ? shorter
            : std::mismatch(x.constData(), x.constData() + shorter, y.constData()).first - x.constData();
    offset += common;
    if (common < x.size() || common < y.size()) return offset;
  }
  return offset;
}

// The runs from character `from` of their joined texts on.
QList<TextRun> runsFrom(const QList<TextRun>& runs, qsizetype from) {
  QList<TextRun> out;
  qsizetype at = 0;
  for (const TextRun& run : runs) {
    const qsizetype end = at + run.text.size();
    if (end > from) out << TextRun{at >= from ? run.text : run.text.sliced(from - at), run.format, run.anchor};
    at = end;
  }
  return out;
}

}  // namespace

bool CitedText::growLast(const QList<AnswerBlock>& blocks) {
  const qsizetype i = m_drawn.size() - 1;
  const AnswerBlock& had = m_drawn[i];
  const AnswerBlock& block = blocks[i];
  if (had.number != block.number || had.bullet != block.bullet || m_lastRuns.isEmpty()) return false;
  // What is drawn stays up to where the runs first differ, often the last
  // few characters (a citation or a bold run closed); the rest is drawn anew.
  const QList<TextRun> runs = runsOf(block, i, i + 1 == blocks.size() ? m_stepCut : -1);
  const qsizetype from = firstDifference(m_lastRuns, runs);
  // The document position of that character: after the item's marker, in
  // the piece that holds it (at the end of a piece rather than at the start
  // of the next, so no empty piece stays).
  QTextBlock piece = document()->findBlock(m_starts[i]);
  qsizetype offset = from + (block.isParagraph() ? 0 : 1);
  while (offset > piece.length() - 1 && piece.next().isValid()) {
    offset -= piece.length() - 1;
    piece = piece.next();
  }
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  cursor.setPosition(piece.position() + int(offset));
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  splitLongLast(cursor);
  cursor.movePosition(QTextCursor::End);
  appendRuns(cursor, runsFrom(runs, from));
  cursor.endEditBlock();
  m_drawn[i] = block;
  m_lastRuns = runs;
  return true;
}

// Qt lays out a paragraph whole on every change to it. A long growing one is
// therefore drawn as pieces: where its last line starts, the rest goes into a
// block of its own that continues it, laid out from there as the paragraph's
// own lines are (each line starts where the one before ended), so the lines
// before stay as they are drawn and what comes is laid out with the last line
// alone. Such a block copies without a break before it; a new width or style
// lays the text out whole again.
void CitedText::splitLongLast(QTextCursor& cursor) {
  const QTextBlock last = document()->lastBlock();
  if (last.length() < kSplitLength) return;
  // Qt may lay the document out lazily: the last block is laid out now, as
  // it is about to be shown.
  document()->documentLayout()->blockBoundingRect(last);
  const QTextLayout* layout = last.layout();
  if (!layout || layout->lineCount() < 2) return;
  // Laid out as it stands, at the width it is shown at.
  const QTextLine line = layout->lineAt(layout->lineCount() - 1);
  if (line.textStart() <= 0 || line.textStart() + line.textLength() != last.length() - 1) return;
  cursor.setPosition(last.position() + line.textStart());
  cursor.insertBlock(continuing(last.blockFormat(), last), QTextCharFormat());
  m_pieces = true;
}

QTextBlockFormat CitedText::continuing(QTextBlockFormat format, const QTextBlock& before) {
  if (format.boolProperty(kContinuesBlock)) return format;
  format.setTextIndent(0);
  format.setTopMargin(0);
  format.setLayoutDirection(before.textDirection());
  format.setProperty(kContinuesBlock, true);
  return format;
}

void CitedText::resizeEvent(QResizeEvent* event) {
  TextRunsView::resizeEvent(event);
  // The pieces of a paragraph were split where its lines started at the old
  // width.
  if (m_pieces && event->size().width() != event->oldSize().width()) rebuild();
}

void CitedText::layOut(const QList<AnswerBlock>& blocks, qsizetype first) {
  prepareDocument();
  const qreal s = baseStyle().size * appliedTextScale();
  const qreal h = baseStyle().lineHeight.value_or(1.45);
  const QFontMetricsF metrics(font());
  const QTextBlockFormat paragraph = paragraphFormat(h);
  const auto formatOf = [&](qsizetype i) {
    const AnswerBlock& block = blocks[i];
    QTextBlockFormat format = paragraph;
    if (i + 1 < blocks.size()) format.setBottomMargin(0.72 * s);
    if (!block.isParagraph()) {
      const qreal width = block.number ? 1.55 * s + 0.8 * s : 0.34 * s + 0.9 * s;
      format.setLeftMargin(width);
      format.setTextIndent(-width);
      // A disc is taller than the line's ascent: the first block leaves room
      // above it, later ones draw it into the space after the block before.
      if (i == 0 && block.number)
        format.setTopMargin(std::max(0.0, std::ceil(1.55 * s / 2 + middleAboveBaseline(metrics) - metrics.ascent())));
    }
    return format;
  };

  m_lastRuns.clear();
  if (first == 0) {
    m_pieces = false;
    document()->clear();
    m_drawn.clear();
    m_starts.clear();
  }
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  if (first > 0) {
    // The blocks drawn from `first` on go, with the break before them; the
    // block before may have become the last, or stopped being it.
    if (first < m_drawn.size()) {
      cursor.setPosition(m_starts[first] - 1);
      cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
      m_drawn.resize(first);
      m_starts.resize(first);
    } else {
      cursor.movePosition(QTextCursor::End);
    }
    // The last piece of that block, when it is drawn in pieces.
    const QTextBlock before = cursor.block();
    const QTextBlockFormat format = formatOf(first - 1);
    cursor.setBlockFormat(before.blockFormat().boolProperty(kContinuesBlock) ? continuing(format, before.previous())
                                                                             : format);
  }
  for (qsizetype i = first; i < blocks.size(); ++i) {
    const AnswerBlock& block = blocks[i];
    if (i == 0) cursor.setBlockFormat(formatOf(i));
    else cursor.insertBlock(formatOf(i), QTextCharFormat());
    m_starts << cursor.position();
    m_drawn << block;
    if (!block.isParagraph()) {
      QTextCharFormat marker;
      marker.setObjectType(kMarkerObject);
      marker.setProperty(kMarkerNumber, block.number.value_or(0));
      marker.setProperty(kMarkerSize, s);
      marker.setProperty(kMarkerWidth, block.number ? 1.55 * s + 0.8 * s : 0.34 * s + 0.9 * s);
      cursor.insertText(QString(QChar::ObjectReplacementCharacter), marker);
    }
    m_lastRuns = runsOf(block, i, i + 1 == blocks.size() ? m_stepCut : -1);
    appendRuns(cursor, m_lastRuns);
  }
  if (blocks.isEmpty()) cursor.setBlockFormat(paragraph);
  cursor.endEditBlock();
}

QString CitedText::objectText(const QTextCharFormat& format) const {
  if (format.objectType() != kMarkerObject) return {};
  const int number = format.intProperty(kMarkerNumber);
  return number > 0 ? QString::number(number) + QStringLiteral(". ") : QStringLiteral("• ");
}

}  // namespace cartolan

#include "cited_text.moc"
