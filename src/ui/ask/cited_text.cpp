#include "ui/ask/cited_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextObjectInterface>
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

}  // namespace

CitedText::CitedText(const QString& text, CitationAction citation, const TextStyle& style, FindRanges ranges,
                     QWidget* parent)
    : TextRunsView(style, parent), m_text(text), m_citation(std::move(citation)), m_ranges(std::move(ranges)) {
  setObjectName(QStringLiteral("cited-text"));
  document()->documentLayout()->registerHandler(kMarkerObject, new MarkerObject(this));
  connect(this, &TextRunsView::linkActivated, this, [this](const QString& label) {
    if (m_citation) m_citation(label);
  });
  rebuild();
}

void CitedText::setAnswerText(const QString& text) {
  m_text = text;
  const QList<AnswerBlock> blocks = answerBlocks(m_text);
  qsizetype same = 0;
  while (same < blocks.size() && same < m_drawn.size() && blocks[same] == m_drawn[same]) ++same;
  if (same == blocks.size() && same == m_drawn.size()) return;  // the same blocks: nothing moves
  layOut(blocks, same);
}

void CitedText::rebuild() { layOut(answerBlocks(m_text), 0); }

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

  if (first == 0) {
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
    cursor.setBlockFormat(formatOf(first - 1));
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
    QList<TextRun> runs = textRuns(block.text);
    if (m_ranges) {
      const FindController::BlockRanges found = m_ranges(i);
      runs = highlightRuns(runs, found.ranges, found.current);
    }
    appendRuns(cursor, runs);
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
