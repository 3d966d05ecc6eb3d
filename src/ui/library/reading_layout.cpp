/*
 * Lays out a text document as one column of items, each a block or table directly under the root
 * frame. rebuild remakes the items after a document change and gives a block not laid out yet an
 * estimated height, which layOut or, failing that, draw replaces by the measured one. Item tops
 * are summed on demand from those heights, and painting, hit tests and rectangles all read them,
 * so whatever changes a height marks the tops dirty. Positions inside an item are relative to its
 * top, so items can move without being laid out again. One reserve block stands in for text that
 * is not in the document yet.
 */
#include "ui/library/reading_layout.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace cartolan {

namespace {

// What an average line of prose is made of, for the first guesses of a
// font's characters per line.
const QString kSample = QStringLiteral("The keeper wrote of the weather, the ships and the light over the harbour.");
// Word wrapping leaves the end of most lines short of the column.
constexpr qreal kWrapLoss = 0.92;
// An extent beyond real coordinates: the clip when the paint context brings none, and the starting
// distance in hitTable, which the first cell looked at undercuts.
constexpr qreal kEverything = 1e9;

// A length of 1 means the block holds nothing but its separator. A document needs such blocks
// around its tables, and they would show as blank lines if they took room. `next` must already
// stand one step after the block.
bool isEmptyBesideTable(const QTextBlock& block, bool afterTable, const QTextFrame::iterator& next) {
  if (block.length() != 1) return false;
  return afterTable || (!next.atEnd() && qobject_cast<QTextTable*>(next.currentFrame()));
}

// Asking for the property first tells a padding set to 0, which is kept, from one not set, which
// falls back to the table's own padding.
qreal paddingOf(const QTextTableCellFormat& cell, QTextFormat::Property property, qreal fallback) {
  return cell.hasProperty(property) ? cell.doubleProperty(property) : fallback;
}

// Each style except none comes out as a solid strip in the brush; dashes or double lines are not
// drawn.
void fillBorder(QPainter* painter, const QRectF& rect, qreal width, const QBrush& brush,
                QTextFrameFormat::BorderStyle style) {
  if (width <= 0 || style == QTextFrameFormat::BorderStyle_None || rect.isEmpty()) return;
  painter->fillRect(rect, brush);
}

// The layout's lines go, and with them whatever it has shaped.
void forget(QTextLayout* layout) {
  // Ending a layout in which no line was created leaves a line count of 0, which drawing, hit
  // tests and blockBoundingRect read as not laid out.
  layout->setCacheEnabled(false);
  layout->beginLayout();
  layout->endLayout();
}

// The layout keeps its lines and lets its shaped glyphs go: a layout that
// keeps no cache frees them when drawn, and drawn clipped to a strip above its
// first line it paints nothing.
void releaseGlyphs(QTextLayout* layout, QPainter* painter) {
  layout->setCacheEnabled(false);
  if (layout->lineCount() == 0) return;
  // For a layout at y 40 the clip covers 38 to 39, so it meets no line.
  layout->draw(painter, QPointF(), {}, QRectF(0, layout->position().y() - 2, 1, 1));
}

}  // namespace

ReadingLayout::ReadingLayout(QTextDocument* document) : QAbstractTextDocumentLayout(document) {
  // Makes this object the handler for inline pictures, so that drawing a line with a picture in it
  // comes back to drawObject below.
  registerHandler(QTextFormat::ImageObject, this);
}

// ---------------------------------------------------------------------------
// The column of items.

qreal ReadingLayout::columnLeft() const { return document()->documentMargin(); }

// Takes the page width, else the text width, else 600, less the document margin on both sides: a
// page of 640 with a margin of 20 gives 600. The result is at least 1, so divisions and line
// widths stay valid.
qreal ReadingLayout::columnWidth() const {
  qreal page = document()->pageSize().width();
  if (page <= 0) page = document()->textWidth();
  if (page <= 0) page = 600;
  return std::max<qreal>(1, page - 2 * document()->documentMargin());
}

void ReadingLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
  // The same blocks at another width or in another default font (the page
  // size or the default font set): what was laid out no longer holds.
  const bool relayout = from == 0 && charsRemoved == 0 && charsAdded == document()->characterCount();
  // Setting the same width and font again keeps everything laid out. The check for items lets the
  // first call through, when there is nothing to keep yet.
  if (relayout) {
    const QString fontKey = document()->defaultFont().key();
    if (columnWidth() == m_learntWidth && fontKey == m_defaultFont && !m_items.isEmpty()) {
      report();
      return;
    }
    m_defaultFont = fontKey;
    // The old lines are dropped while m_items still tells which blocks have them; rebuild then
    // starts these blocks from estimates.
    for (const Item& item : std::as_const(m_items))
      if (item.laid && !item.frame && item.block.layout()) forget(item.block.layout());
    // The glyphs went with the lines, so rebuild must find none to carry over.
    m_keeping.clear();
  }
  // A change that covers the whole text (a new text) keeps nothing either.
  const bool whole = relayout || (from == 0 && charsAdded >= document()->characterCount() - 1);
  // The keys are format indices: a new text may use the same numbers for other formats, and a new
  // default font changes the fonts behind them.
  if (whole) m_metrics.clear();
  // Character and break counts depend on neither width nor font, so they outlive a relayout and
  // only a new text clears them.
  if (whole && !relayout) m_shapes.clear();
  rebuild(from, from + charsAdded, whole);
  report();
}

// Collects the items, drops what is known of those the change touched, then gives each one a
// height: remembered or estimated for a block, measured for a table. Blocks are recognised from
// one build to the next by fragment index, because their positions and item numbers shift with
// every insertion before them.
void ReadingLayout::rebuild(int dirtyFrom, int dirtyTo, bool all) {
  const qreal width = columnWidth();
  if (all || width != m_learntWidth) {
    m_known.clear();
    m_tables.clear();
    m_tableHeights.clear();
    // Characters per line hold for one width only. At an unchanged width they are kept, since they
    // are stored by font and another font has its own entry.
    if (width != m_learntWidth) m_learnt.clear();
    m_learntWidth = width;
    // The reserve's passages are estimated again, with what is learnt now,
    // as the blocks in the document are.
    m_reserveLearnt = m_learnt;
    all = true;
  }

  // The blocks whose layouts keep their glyphs, by fragment index (a block
  // that is gone is only a number here).
  QSet<int> keeping;
  for (const int i : std::as_const(m_keeping)) keeping.insert(m_items[i].block.fragmentIndex());
  m_keeping.clear();

  QList<Item> items;
  items.reserve(m_items.size() + 16);
  QTextFrame* root = document()->rootFrame();
  bool afterTable = false;
  for (QTextFrame::iterator it = root->begin(); !it.atEnd(); ++it) {
    Item item;
    if (QTextFrame* frame = it.currentFrame()) {
      item.frame = frame;
      // The frame's start character stands one before its first inner position. Counting from
      // there leaves no gap between items, which itemOf relies on.
      item.first = frame->firstPosition() - 1;
      // A frame that is not a table takes no room and is neither laid out nor drawn.
      item.empty = !qobject_cast<QTextTable*>(frame);
      afterTable = true;
    } else {
      item.block = it.currentBlock();
      item.first = item.block.position();
      QTextFrame::iterator next = it;
      ++next;
      // Only an empty block counts as the reserve; once text goes into it, it is treated like any
      // other block even if the property stays.
      item.reserve = item.block.length() == 1 && item.block.blockFormat().hasProperty(kReserveProperty);
      item.empty = item.reserve ? m_pending.isEmpty() : isEmptyBesideTable(item.block, afterTable, next);
      afterTable = false;
    }
    items.append(item);
  }

  // What the change touched is laid out again.
  const auto touched = [&](int first, int last) { return all || (first <= dirtyTo && last >= dirtyFrom); };
  // Both ends count as touched. A block passes the position after its end as `last`, so a change
  // from 100 to 120 also touches the block that ends at 100 and the one that starts at 120.
  for (Item& item : items) {
    if (item.frame) {
      if (item.empty) continue;
      // With its height gone, the table is laid out again in the loop below.
      if (touched(item.first, item.frame->lastPosition() + 1)) m_tableHeights.remove(item.frame);
    } else if (item.reserve) {
      // The reserve gets its height from the pending passages, so anything remembered from when
      // the block held text must go.
      m_known.remove(item.block.fragmentIndex());
      m_shapes.remove(item.block.fragmentIndex());
    } else if (!all && touched(item.first, item.first + item.block.length())) {
      const auto known = m_known.constFind(item.block.fragmentIndex());
      m_shapes.remove(item.block.fragmentIndex());
      if (known == m_known.constEnd()) continue;
      // The lines belong to the old text and must not be drawn or measured again; the block starts
      // over from an estimate.
      if (known->laid && item.block.layout()) {
        forget(item.block.layout());
        keeping.remove(item.block.fragmentIndex());
      }
      m_known.erase(known);
    }
  }

  // As the stock layout does: the margin between two neighbouring blocks is
  // the larger of the two; a block gets none next to a table or at the top
  // of its flow, and a table keeps its own.
  const int count = int(items.size());
  int previous = -1;  // the last item that takes room
  for (int i = 0; i < count; ++i) {
    Item& item = items[i];
    if (item.empty) continue;
    if (item.frame) {
      // The cast holds because frames other than tables were marked empty and skipped just above.
      auto* table = static_cast<QTextTable*>(item.frame);
      auto found = m_tableHeights.constFind(item.frame);
      // Tables get no estimate: a new or changed one is laid out right here, wherever it stands.
      // It is laid out from y 0, so its boxes are relative to the item's top.
      if (found == m_tableHeights.constEnd())
        found = m_tableHeights.insert(item.frame, std::ceil(layOutTable(table, columnLeft(), width, 0)));
      item.content = *found;
      item.laid = true;
    } else if (item.reserve) {
      // Never laid out: it stands at the height of what it holds.
      const QTextBlockFormat format = item.block.blockFormat();
      // Marking it laid keeps layOutItem away from it, while its height still comes from an
      // estimate.
      item.content = reserveHeight(item.block, width);
      item.laid = true;
      item.gap = previous >= 0 && !items[previous].frame ? std::max(items[previous].after, format.topMargin()) : 0;
      item.after = format.bottomMargin();
    } else {
      auto known = m_known.find(item.block.fragmentIndex());
      // A block seen for the first time enters with its estimate and `laid` false. An estimate of
      // -1 marks a picture block, which the last loop measures before any top is summed.
      if (known == m_known.end()) {
        const QTextBlockFormat format = item.block.blockFormat();
        known = m_known.insert(item.block.fragmentIndex(),
                               Known{format.topMargin(), format.bottomMargin(), estimate(item.block, format, width), false});
      }
      item.content = known->content;
      item.laid = known->laid;
      // With 12 below the previous block and 8 above this one the gap is 12, not 20. The pass
      // below then clears the previous block's `after`, so the margin is not counted twice.
      item.gap = previous >= 0 && !items[previous].frame ? std::max(items[previous].after, known->top) : 0;
      // Until the next item is seen: its bottom margin, kept here.
      item.after = known->bottom;
    }
    previous = i;
  }
  // A block's bottom margin counts only at the end of the text (before a
  // block it went into that block's gap; before a table it is dropped).
  int next = -1;
  // Walking backwards makes the last item that takes room the one that still has no `next`, so it
  // alone keeps its bottom margin among the blocks.
  for (int i = count - 1; i >= 0; --i) {
    Item& item = items[i];
    if (item.empty) continue;
    if (!item.frame && next >= 0) item.after = 0;
    next = i;
  }
  m_items = std::move(items);
  m_topsDirty = true;

  // What still stands laid out keeps its glyphs; a layout that does not
  // (its block changed or the text is new) lets them go with its lines.
  if (!keeping.isEmpty()) {
    for (int i = 0; i < count; ++i) {
      Item& item = m_items[i];
      if (item.frame || item.reserve || !keeping.contains(item.block.fragmentIndex())) continue;
      if (item.laid) {
        item.block.layout()->setCacheEnabled(true);
        item.glyphs = true;
        m_keeping.append(i);
      } else if (item.block.layout()) {
        forget(item.block.layout());
      }
    }
  }

  // Blocks holding pictures are short and their estimate says little: they
  // are laid out at once.
  for (int i = 0; i < m_items.size(); ++i)
    if (!m_items[i].laid && !m_items[i].empty && m_items[i].content < 0) layOutItem(i);
}

// Gives n items n + 1 tops, the last being where the column ends. With a margin of 10, one item of
// 40 and one of 30 with a gap of 12, the tops are 10, 50 and 92. The gap lies inside the item,
// below its top, and an empty item shares its top with the next one.
void ReadingLayout::ensureTops() const {
  if (!m_topsDirty) return;
  m_tops.resize(m_items.size() + 1);
  qreal y = document()->documentMargin();
  for (int i = 0; i < m_items.size(); ++i) {
    m_tops[i] = y;
    const Item& item = m_items[i];
    if (!item.empty) y += item.gap + item.content + item.after;
  }
  m_tops[m_items.size()] = y;
  m_topsDirty = false;
}

// The block format index fills the upper 32 bits of the key and the character format index the
// lower; the unsigned cast keeps a negative index from spilling into the upper half. The reference
// points into the hash and holds only until the next insertion, so copy it if another block's
// metrics are fetched meanwhile.
const ReadingLayout::Metrics& ReadingLayout::metricsOf(const QTextBlock& block) const {
  const qint64 key = (qint64(block.blockFormatIndex()) << 32) | quint32(block.charFormatIndex());
  auto found = m_metrics.find(key);
  if (found != m_metrics.end()) return *found;
  return *m_metrics.insert(key, metricsOf(block.charFormat().font(), block.blockFormat()));
}

ReadingLayout::Metrics ReadingLayout::metricsOf(const QFont& font, const QTextBlockFormat& format) const {
  const QFontMetricsF metrics(font);
  Metrics made;
  // Rounded up before the line spacing applies, as layOutBlock does with a real line. An ascent of
  // 14.2 and a descent of 3.9 give 18.1 as natural height and 19 here, which a line height of 150
  // percent turns into 28.5.
  const qreal raw = std::ceil(metrics.ascent() + metrics.descent() + std::max<qreal>(0, metrics.leading()));
  made.lineHeight = format.lineHeight(raw, 1.0);
  made.natural = metrics.ascent() + metrics.descent() + std::max<qreal>(0, metrics.leading());
  made.fontKey = font.key();
  // Measuring the sample shapes it: once per font for the whole program.
  static QHash<QString, qreal> widths;
  auto width = widths.constFind(made.fontKey);
  if (width == widths.constEnd())
    width = widths.insert(made.fontKey, std::max<qreal>(1, metrics.horizontalAdvance(kSample) / kSample.size()));
  made.charWidth = *width;
  return made;
}

// A column of 600 with characters 8 wide gives 75 a line, 69 after the wrap loss. 700 characters
// then need 11 lines, 2 breaks make it 13, and at a line height of 24 the estimate is 312. Once
// laid-out text of the same font has been seen, its average replaces the 69.
qreal ReadingLayout::estimateText(int characters, int breaks, const Metrics& metrics, qreal width) const {
  qreal perLine = std::max<qreal>(1, width) / metrics.charWidth * kWrapLoss;
  // The reserve reads a snapshot of the averages, so its height does not shift each time a block
  // is laid out and teaches a new value.
  const QHash<QString, QPair<qreal, int>>& learntNow = m_fromReserve ? m_reserveLearnt : m_learnt;
  const auto learnt = learntNow.constFind(metrics.fontKey);
  if (learnt != learntNow.constEnd() && learnt->second > 0) perLine = learnt->first / learnt->second;
  perLine = std::max<qreal>(1, perLine);
  // Each line break starts a line of its own.
  const int lines = std::max(1, int(std::ceil(characters / perLine))) + breaks;
  return std::ceil(lines * metrics.lineHeight);
}

// Only stores the passages. The reserve's height is worked out in rebuild, so a document change
// has to follow before the new list shows in the tops.
void ReadingLayout::setReserve(QVector<Pending> pending, qreal labelGap, const QTextBlockFormat& labelBlock,
                               const QTextCharFormat& labelChars, bool added) {
  m_pending = std::move(pending);
  m_labelGap = labelGap;
  m_labelBlock = labelBlock;
  m_labelChars = labelChars;
  // When passages only leave the reserve the old snapshot stays, and the estimates of the
  // remaining ones do not move.
  if (added) m_reserveLearnt = m_learnt;
}

// Three passages of 100, 60 and 80 without labels, in a format with margins of 12 and 8, stand at
// 240 + 2 * 12 = 264.
qreal ReadingLayout::reserveHeight(const QTextBlock& block, qreal column) {
  if (m_pending.isEmpty()) return 0;
  // As the passages will stand: each its text, a label under it where it has
  // one, the larger margin between each two.
  const QTextBlockFormat format = block.blockFormat();
  const Metrics& metrics = metricsOf(block);
  const qreal width = column - format.leftMargin() - format.rightMargin();
  // While this is set estimateText uses the snapshot; the former value is put back below so that
  // ordinary blocks follow the live averages again.
  const bool fromReserve = std::exchange(m_fromReserve, true);
  std::optional<Metrics> label;
  qreal height = 0;
  for (const Pending& passage : m_pending) {
    height += estimateText(passage.characters, passage.breaks, metrics, width);
    if (passage.labelCharacters <= 0) continue;
    // All labels share one format, so their metrics are made once, at the first label. This
    // overload returns a copy and adds nothing to m_metrics, which keeps the reference `metrics`
    // valid.
    if (!label) label = metricsOf(m_labelChars.font(), m_labelBlock);
    height += std::max(m_labelBlock.topMargin(), m_labelGap) +
              estimateText(passage.labelCharacters, 0, *label,
                           column - m_labelBlock.leftMargin() - m_labelBlock.rightMargin());
  }
  m_fromReserve = fromReserve;
  return height + (m_pending.size() - 1) * std::max(format.topMargin(), format.bottomMargin());
}

// Returns -1 for a block with an inline object. rebuild takes a negative height as the order to
// lay the block out at once.
qreal ReadingLayout::estimate(const QTextBlock& block, const QTextBlockFormat& format, qreal column) {
  // What the text is made of does not change with the width: read once.
  auto shape = m_shapes.find(block.fragmentIndex());
  if (shape == m_shapes.end()) {
    Shape made;
    const QString text = block.text();
    for (const QChar c : text) {
      const char16_t u = c.unicode();
      if (u == QChar::ObjectReplacementCharacter) made.picture = true;
      else if (u == QChar::LineSeparator) ++made.breaks;
    }
    // The separators are left out here because estimateText adds one whole line for each of them.
    made.characters = int(text.size()) - made.breaks;
    shape = m_shapes.insert(block.fragmentIndex(), made);
  }
  // A picture's height is not in its characters.
  if (shape->picture) return -1;
  return estimateText(shape->characters, shape->breaks, metricsOf(block),
                      column - format.leftMargin() - format.rightMargin());
}

// Characters per line, as the laid-out passages of a font show them: the
// guesses for the rest follow.
void ReadingLayout::learn(const QTextBlock& block) {
  const QTextLayout* layout = block.layout();
  const int lines = layout ? layout->lineCount() : 0;
  // The last line is rarely full and is not counted, so fewer than three lines would leave at most
  // one to learn from.
  if (lines < 3) return;
  const QString text = block.text();
  // A forced break cuts a line short and a picture takes room without being text; both would spoil
  // the average.
  if (text.contains(QChar(QChar::LineSeparator)) || text.contains(QChar(QChar::ObjectReplacementCharacter))) return;
  const QTextLine last = layout->lineAt(lines - 1);
  // The start of the last line equals the characters in all lines before it: if the fourth line
  // starts at 207, the average is 207 / 3 = 69.
  const qreal perLine = qreal(last.textStart()) / (lines - 1);
  QPair<qreal, int>& seen = m_learnt[metricsOf(block).fontKey];
  // The latest passages count most: a few dozen are plenty.
  if (seen.second >= 32) {
    // Scaling the sum along with the count leaves the average as it was: 2208 / 32 and 2139 / 31
    // are both 69. The new passage then weighs one part in 32.
    seen.first *= 31.0 / 32.0;
    seen.second = 31;
  }
  seen.first += perLine;
  ++seen.second;
}

// ---------------------------------------------------------------------------
// Laying out.

void ReadingLayout::layOutItem(int index) {
  // Replaces the estimate by the measured height and records it in m_known, from where the next
  // rebuild takes it over. The tops of the items below may move, so callers have to run ensureTops
  // before they read m_tops again. A second call for the same item does nothing.
  Item& item = m_items[index];
  if (item.empty || item.laid) return;
  if (item.frame) {
    item.content = std::ceil(layOutTable(static_cast<QTextTable*>(item.frame), columnLeft(), columnWidth(), 0));
    m_tableHeights.insert(item.frame, item.content);
  } else {
    const QTextBlockFormat format = item.block.blockFormat();
    // Whole pixels: the items' tops stay whole, and so does every scroll that
    // keeps one of them in place.
    item.content = std::ceil(layOutBlock(item.block, columnLeft() + format.leftMargin(),
                                         columnWidth() - format.leftMargin() - format.rightMargin(), item.gap));
    Known& known = m_known[item.block.fragmentIndex()];
    known.top = format.topMargin();
    known.bottom = format.bottomMargin();
    known.content = item.content;
    known.laid = true;
    learn(item.block);
  }
  item.laid = true;
  m_topsDirty = true;
  keep(index);
}

void ReadingLayout::keep(int index) {
  Item& item = m_items[index];
  // The `glyphs` flag keeps an item from entering m_keeping twice. Tables stay out of the list, so
  // keepGlyphs does not release the glyphs of their cells.
  if (item.glyphs || item.frame || item.empty || item.reserve || !item.laid || !item.block.layout()) return;
  item.block.layout()->setCacheEnabled(true);
  item.glyphs = true;
  m_keeping.append(index);
}

// Bounds the memory held for shaped text: items outside the strip lose their glyphs but keep lines
// and height, so nothing moves, and painting them later shapes them again.
void ReadingLayout::keepGlyphs(qreal top, qreal bottom) {
  if (m_keeping.isEmpty()) return;
  ensureTops();
  std::optional<QImage> canvas;
  std::optional<QPainter> painter;
  QList<int> kept;
  for (const int i : std::as_const(m_keeping)) {
    Item& item = m_items[i];
    // An item reaches from its own top to the next one's; one that merely touches the strip is
    // kept too.
    if (m_tops[i + 1] >= top && m_tops[i] <= bottom) {
      kept.append(i);
      continue;
    }
    // Releasing needs a painter to draw with, so a one-pixel canvas is made, and only when the
    // first item has to let go.
    if (!painter) {
      canvas.emplace(1, 1, QImage::Format_ARGB32_Premultiplied);
      painter.emplace(&*canvas);
    }
    releaseGlyphs(item.block.layout(), &*painter);
    // With the flag cleared, layOut can take the item up again when it comes back into view.
    item.glyphs = false;
  }
  m_keeping = std::move(kept);
}

// Returns the height of the lines alone. The caller adds margins and passes in `y` the offset from
// the item's top, which at the top level is the gap.
qreal ReadingLayout::layOutBlock(const QTextBlock& block, qreal x, qreal width, qreal y) {
  QTextLayout* layout = block.layout();
  const QTextBlockFormat format = block.blockFormat();
  QTextOption option = document()->defaultTextOption();
  option.setTextDirection(block.textDirection());
  option.setTabs(format.tabPositions());
  // Without an alignment of its own the block keeps the one from the document's default text
  // option.
  if (format.hasProperty(QTextFormat::BlockAlignment)) option.setAlignment(format.alignment());
  layout->setTextOption(option);
  // The shaped glyphs are kept for painting: without them every paint shapes
  // the text again.
  layout->setCacheEnabled(true);
  // The layout stands at the block's place (relative to its item's top), its
  // lines relative to it, as the text edit expects of a block's layout.
  layout->setPosition(QPointF(x, y));
  layout->beginLayout();
  qreal height = 0;
  for (;;) {
    QTextLine line = layout->createLine();
    if (!line.isValid()) break;
    line.setLeadingIncluded(true);
    line.setLineWidth(std::max<qreal>(1, width));
    line.setPosition(QPointF(0, height));
    // Lines advance by the rounded height with the format's spacing applied, the same step the
    // estimates count in.
    height += format.lineHeight(std::ceil(line.ascent() + line.descent() + line.leading()), 1.0);
  }
  layout->endLayout();
  return height;
}

// Stacks the blocks and tables of one cell from `y` down and returns the y below them. The first
// block's top margin is dropped, and the last one's bottom margin counts if no table or empty
// block-sized gap replaces it as the last thing seen. A nested table goes through layOutTable,
// which calls back here for its cells.
qreal ReadingLayout::layOutFlow(QTextFrame::iterator it, qreal x, qreal width, qreal y) {
  std::optional<QTextBlockFormat> above;  // the block just above, while it is one
  bool afterTable = false;
  for (; !it.atEnd(); ++it) {
    if (QTextFrame* frame = it.currentFrame()) {
      // A table breaks the run of blocks, so neither the margin above it nor the one below it is
      // taken from a neighbouring block.
      above.reset();
      if (auto* table = qobject_cast<QTextTable*>(frame)) y = layOutTable(table, x, width, y);
      afterTable = true;
      continue;
    }
    const QTextBlock block = it.currentBlock();
    QTextFrame::iterator next = it;
    ++next;
    const bool empty = isEmptyBesideTable(block, afterTable, next);
    afterTable = false;
    if (empty) {
      // Lines from an earlier layout would still be drawn and hit; without lines the block is
      // passed over.
      block.layout()->clearLayout();
      continue;
    }
    const QTextBlockFormat format = block.blockFormat();
    if (above) y += std::max(above->bottomMargin(), format.topMargin());
    y += layOutBlock(block, x + format.leftMargin(), width - format.leftMargin() - format.rightMargin(), y);
    above = format;
  }
  if (above) y += above->bottomMargin();
  return y;
}

// Sets the column widths first, then the rows from top to bottom, and stores the boxes for drawing
// and hit tests. Coordinates stay relative to the top-level item, also for a nested table. Returns
// the y below the table's bottom margin.
qreal ReadingLayout::layOutTable(QTextTable* table, qreal x, qreal width, qreal y) {
  const QTextTableFormat format = table->format();
  const qreal border = format.border();
  const qreal spacing = format.cellSpacing();
  const qreal left = x + format.leftMargin();
  qreal tableWidth = std::max<qreal>(1, width - format.leftMargin() - format.rightMargin());
  const QTextLength length = format.width();
  // A fixed width gives way to a narrower column, while a percentage is taken of the room left
  // between the table's margins.
  if (length.type() == QTextLength::FixedLength) tableWidth = std::min(tableWidth, length.rawValue());
  else if (length.type() == QTextLength::PercentageLength) tableWidth = tableWidth * length.rawValue() / 100;

  const int rows = table->rows();
  const int columns = table->columns();
  // Spacing stands before, between and after the columns: a width of 600 with a border of 1, a
  // spacing of 4 and 2 columns leaves 600 - 2 - 12 = 586 for the cells.
  const qreal inner = std::max<qreal>(0, tableWidth - 2 * border - (columns + 1) * spacing);
  const QList<QTextLength> constraints = format.columnWidthConstraints();
  // -1 marks a column without a fixed or percentage width. Such columns share what is left
  // equally: beside a fixed 40 in 586, a single one gets 546. They get 0 when the others use up
  // the room.
  QVector<qreal> widths(columns, -1);
  qreal taken = 0;
  int variable = 0;
  for (int c = 0; c < columns; ++c) {
    const QTextLength constraint = c < constraints.size() ? constraints[c] : QTextLength();
    if (constraint.type() == QTextLength::FixedLength) widths[c] = constraint.rawValue();
    else if (constraint.type() == QTextLength::PercentageLength) widths[c] = inner * constraint.rawValue() / 100;
    if (widths[c] >= 0) taken += widths[c];
    else ++variable;
  }
  for (qreal& w : widths)
    if (w < 0) w = std::max<qreal>(0, inner - taken) / std::max(1, variable);
  QVector<qreal> lefts(columns);
  qreal at = left + border + spacing;
  for (int c = 0; c < columns; ++c) {
    lefts[c] = at;
    at += widths[c] + spacing;
  }

  TableBox box;
  box.cells.resize(rows * columns);
  const qreal top = y + format.topMargin();
  qreal rowTop = top + border + spacing;
  const qreal padding = format.cellPadding();
  for (int r = 0; r < rows; ++r) {
    qreal rowHeight = 0;
    for (int c = 0; c < columns; ++c) {
      const QTextTableCell cell = table->cellAt(r, c);
      // A spanning cell is returned for every slot it covers; only its top left slot is handled,
      // so it is laid out once.
      if (!cell.isValid() || cell.row() != r || cell.column() != c) continue;
      const QTextTableCellFormat f = cell.format().toTableCellFormat();
      qreal cellWidth = 0;
      // A span takes in the spacing between its columns: 100 and 150 with a spacing of 4 make 254.
      for (int s = c; s < std::min(columns, c + cell.columnSpan()); ++s) cellWidth += widths[s] + (s > c ? spacing : 0);
      const qreal leftPad = paddingOf(f, QTextFormat::TableCellLeftPadding, padding);
      const qreal rightPad = paddingOf(f, QTextFormat::TableCellRightPadding, padding);
      const qreal topPad = paddingOf(f, QTextFormat::TableCellTopPadding, padding);
      const qreal bottomPad = paddingOf(f, QTextFormat::TableCellBottomPadding, padding);
      const qreal contentLeft = lefts[c] + f.leftBorder() + leftPad;
      const qreal contentWidth = cellWidth - f.leftBorder() - leftPad - rightPad - f.rightBorder();
      const qreal bottom = layOutFlow(cell.begin(), contentLeft, contentWidth, rowTop + f.topBorder() + topPad);
      // `bottom` already includes the top border and padding, because the flow started below them;
      // only the lower ones are added. A cell spanning several rows does not stretch its first
      // row.
      if (cell.rowSpan() == 1) rowHeight = std::max(rowHeight, bottom - rowTop + bottomPad + f.bottomBorder());
      box.cells[r * columns + c] = QRectF(lefts[c], rowTop, cellWidth, 0);
    }
    // The row's height is known only after its last cell. Slots covered by a span get it too, but
    // their width stays 0, so hitTable passes over them.
    for (int c = 0; c < columns; ++c) box.cells[r * columns + c].setHeight(rowHeight);
    rowTop += rowHeight + spacing;
  }
  // rowTop has already moved past the spacing under the last row, so only the border is added. One
  // row of 50 with a spacing of 4 and a border of 1 gives 1 + 4 + 50 + 4 + 1 = 60.
  box.box = QRectF(left, top, tableWidth, rowTop - top + border);
  m_tables.insert(table, box);
  return rowTop + border + format.bottomMargin();
}

// Measures the items in the strip from `top` to `bottom` and returns true when a height differed
// from its estimate, which means that what lies below has moved.
bool ReadingLayout::layOut(qreal top, qreal bottom) {
  ensureTops();
  if (m_items.isEmpty()) return false;
  bool changed = false;
  int i = itemAt(top);
  // From here `y` adds up the heights as they are measured, since m_tops is stale after the first
  // item laid out. Where items turn out shorter than estimated, the loop goes on to further ones
  // until the strip is full.
  qreal y = m_tops[i];
  for (; i < m_items.size() && y <= bottom; ++i) {
    Item& item = m_items[i];
    if (!item.laid && !item.empty) {
      const qreal before = item.content;
      layOutItem(i);
      changed = changed || item.content != before;
    } else if (!item.glyphs) {
      keep(i);
    }
    if (!item.empty) y += item.gap + item.content + item.after;
  }
  // If all estimates were right the size stands and a repaint is enough. The tops were clean at
  // the start, so dirty ones show that something was laid out.
  if (changed) report();
  else if (m_topsDirty) Q_EMIT update();
  return changed;
}

void ReadingLayout::report() {
  const QSizeF size = documentSize();
  if (size != m_reported) {
    // Stored before the signal, so that a receiver whose reaction leads back here finds the size
    // already reported.
    m_reported = size;
    Q_EMIT documentSizeChanged(size);
  }
  Q_EMIT update();
}

// ---------------------------------------------------------------------------
// Queries.

int ReadingLayout::itemAt(qreal y) const {
  // Finds the last item whose top is not below `y`. With tops of 10 and 50, a y of 60 gives item
  // 1, and a y of 5 is clamped to item 0. A y past the end gives the last item; -1 means there are
  // no items.
  ensureTops();
  if (m_items.isEmpty()) return -1;
  const auto end = m_tops.cbegin() + m_items.size();
  const int index = int(std::upper_bound(m_tops.cbegin(), end, y) - m_tops.cbegin()) - 1;
  return std::clamp(index, 0, int(m_items.size()) - 1);
}

// Unlike itemAt, this passes over an item that starts above `y` and reaches below it. Empty items
// are skipped, and -1 means that none starts from there on.
int ReadingLayout::firstItemFrom(qreal y) const {
  ensureTops();
  const auto end = m_tops.cbegin() + m_items.size();
  for (int i = int(std::lower_bound(m_tops.cbegin(), end, y) - m_tops.cbegin()); i < m_items.size(); ++i)
    if (!m_items[i].empty) return i;
  return -1;
}

// The items are sorted by first position, so the one before the first larger start holds the
// position. A position inside a table, however deep, leads to the table's item. The result is -1
// before the first item.
int ReadingLayout::itemOf(int position) const {
  const auto found = std::upper_bound(m_items.cbegin(), m_items.cend(), position,
                                      [](int p, const Item& item) { return p < item.first; });
  return int(found - m_items.cbegin()) - 1;
}

qreal ReadingLayout::itemTop(int index) const {
  ensureTops();
  return m_tops.value(index);
}

// For a block inside a table this answers for the whole table.
bool ReadingLayout::isLaidOut(const QTextBlock& block) const {
  const int i = itemOf(block.position());
  return i >= 0 && m_items[i].laid;
}

QSizeF ReadingLayout::documentSize() const {
  ensureTops();
  qreal page = document()->pageSize().width();
  if (page <= 0) page = columnWidth() + 2 * document()->documentMargin();
  // The last top already includes the upper margin, so only the lower one is added: an end at 92
  // with a margin of 10 gives 102.
  return QSizeF(page, m_tops.value(m_items.size(), 0) + document()->documentMargin());
}

QRectF ReadingLayout::blockBoundingRect(const QTextBlock& block) const {
  if (!block.isValid() || block.document() != document()) return {};
  ensureTops();
  const int i = itemOf(block.position());
  if (i < 0) return {};
  const Item& item = m_items[i];
  const qreal top = m_tops[i];
  const QTextLayout* layout = block.layout();
  // The layout's position is relative to the item, for a block in a table cell as well, so adding
  // the item's top is enough in both cases.
  if (item.laid && layout && layout->lineCount() > 0)
    return layout->boundingRect().translated(layout->position()).translated(0, top);
  // Holds for a top-level block that still stands at its estimate, and for the reserve, which has
  // no lines. Other blocks without lines get a rectangle of no size at their item's top.
  if (item.block == block && !item.empty) {
    // As the laid-out block will be: its last line counts its own height, not
    // the line spacing after it.
    const QTextBlockFormat format = block.blockFormat();
    const Metrics& metrics = metricsOf(block);
    return QRectF(columnLeft() + format.leftMargin(), top + item.gap,
                  columnWidth() - format.leftMargin() - format.rightMargin(),
                  std::max<qreal>(0, item.content - metrics.lineHeight + metrics.natural));
  }
  return QRectF(columnLeft(), top, 0, 0);
}

QRectF ReadingLayout::frameBoundingRect(QTextFrame* frame) const {
  if (!frame) return {};
  if (frame == document()->rootFrame()) return QRectF(QPointF(0, 0), documentSize());
  const auto found = m_tables.constFind(frame);
  if (found == m_tables.constEnd()) return {};
  // A nested table leads to the outermost table's item, which is also what its box is measured
  // from.
  const int i = itemOf(frame->firstPosition());
  return i < 0 ? QRectF() : found->box.translated(0, itemTop(i));
}

// ---------------------------------------------------------------------------
// Drawing.

void ReadingLayout::draw(QPainter* painter, const PaintContext& context) {
  ensureTops();
  if (m_items.isEmpty()) return;
  const QRectF clip = context.clip.isValid() ? context.clip : QRectF(0, 0, kEverything, kEverything);
  bool laidNow = false;
  painter->save();
  painter->setPen(context.palette.color(QPalette::Text));
  // Starts at the item the clip's top falls into, which may have begun above it.
  for (int i = itemAt(clip.top()); i < m_items.size(); ++i) {
    // An item's top does not depend on its own layout: the first item below
    // the clip ends the drawing without being laid out.
    if (m_tops[i] > clip.bottom()) break;
    if (!m_items[i].laid && !m_items[i].empty) {
      // The list lays out what it shows before it paints; this is only a
      // fallback.
      layOutItem(i);
      laidNow = true;
      // The new height moves the items below, and the next turn of the loop compares their tops
      // with the clip.
      ensureTops();
    }
    const Item& item = m_items[i];
    if (item.empty) continue;
    const QPointF offset(0, m_tops[i]);
    if (item.frame) drawTable(painter, context, static_cast<QTextTable*>(item.frame), offset);
    else drawBlock(painter, context, item.block, offset);
  }
  painter->restore();
  // The size signal waits until painting is over, since a receiver may change the view's geometry.
  // With `this` as context the call is dropped if the layout is gone by then.
  if (laidNow) QTimer::singleShot(0, this, [this] { report(); });
}

void ReadingLayout::drawBlock(QPainter* painter, const PaintContext& context, const QTextBlock& block,
                              QPointF offset) const {
  QTextLayout* layout = block.layout();
  if (!layout || layout->lineCount() == 0) return;
  const int start = block.position();
  const int end = start + block.length();
  QList<QTextLayout::FormatRange> ranges;
  for (const Selection& selection : context.selections) {
    const int from = selection.cursor.selectionStart();
    const int to = selection.cursor.selectionEnd();
    // Selections that miss the block are passed over. The others are cut to it and counted from
    // its start: 90 to 130 on a block at 100 of length 21 becomes start 0, length 21.
    if (from >= to || to <= start || from >= end) continue;
    QTextLayout::FormatRange range;
    range.start = std::max(from, start) - start;
    range.length = std::min(to, end) - start - range.start;
    range.format = selection.format;
    ranges.append(range);
  }
  layout->draw(painter, offset, ranges, context.clip);
  // The cursor belongs to the one block whose range holds it; a position of -1, which means no
  // cursor, matches none.
  if (context.cursorPosition >= start && context.cursorPosition < end)
    layout->drawCursor(painter, offset, context.cursorPosition - start, 1);
}

// The offset goes unchanged into nested tables because all positions in an item share the item's
// top as origin. Frames other than tables are passed over, as in layOutFlow.
void ReadingLayout::drawFlow(QPainter* painter, const PaintContext& context, QTextFrame::iterator it,
                             QPointF offset) const {
  for (; !it.atEnd(); ++it) {
    if (auto* table = qobject_cast<QTextTable*>(it.currentFrame())) drawTable(painter, context, table, offset);
    else if (!it.currentFrame()) drawBlock(painter, context, it.currentBlock(), offset);
  }
}

void ReadingLayout::drawTable(QPainter* painter, const PaintContext& context, QTextTable* table,
                              QPointF offset) const {
  const auto found = m_tables.constFind(table);
  if (found == m_tables.constEnd()) return;
  const int columns = table->columns();
  for (int r = 0; r < table->rows(); ++r) {
    for (int c = 0; c < columns; ++c) {
      const QTextTableCell cell = table->cellAt(r, c);
      if (!cell.isValid() || cell.row() != r || cell.column() != c) continue;
      const QRectF rect = found->cells.value(r * columns + c).translated(offset);
      const QTextTableCellFormat f = cell.format().toTableCellFormat();
      // The background goes first, then the borders over it, then the content. Borders lie inside
      // the cell's rectangle, and the top and bottom ones, drawn last across the full width, cover
      // the corners.
      if (f.background().style() != Qt::NoBrush) painter->fillRect(rect, f.background());
      fillBorder(painter, QRectF(rect.left(), rect.top(), f.leftBorder(), rect.height()), f.leftBorder(),
                 f.leftBorderBrush(), f.leftBorderStyle());
      fillBorder(painter, QRectF(rect.right() - f.rightBorder(), rect.top(), f.rightBorder(), rect.height()),
                 f.rightBorder(), f.rightBorderBrush(), f.rightBorderStyle());
      fillBorder(painter, QRectF(rect.left(), rect.top(), rect.width(), f.topBorder()), f.topBorder(),
                 f.topBorderBrush(), f.topBorderStyle());
      fillBorder(painter, QRectF(rect.left(), rect.bottom() - f.bottomBorder(), rect.width(), f.bottomBorder()),
                 f.bottomBorder(), f.bottomBorderBrush(), f.bottomBorderStyle());
      drawFlow(painter, context, cell.begin(), offset);
    }
  }
}

// ---------------------------------------------------------------------------
// Hit tests.

int ReadingLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
  // Turns a point into a document position by going from item to cell to line. An exact test gives
  // -1 where there is no text; a fuzzy one settles for a position nearby.
  ensureTops();
  if (m_items.isEmpty()) return -1;
  const bool exact = accuracy == Qt::ExactHit;
  if (exact && (point.y() < m_tops.first() || point.y() >= m_tops[m_items.size()])) return -1;
  int i = itemAt(point.y());
  while (i > 0 && m_items[i].empty) --i;
  const Item& item = m_items[i];
  // The step upwards over empty items can still end on an empty first one.
  if (item.empty) return exact ? -1 : item.first;
  // Without lines the item's start is the closest position that can be told.
  if (!item.laid) return exact ? -1 : item.first;
  const QPointF local(point.x(), point.y() - m_tops[i]);
  if (item.frame) return hitTable(static_cast<QTextTable*>(item.frame), local, accuracy);
  return hitBlock(item.block, local, accuracy);
}

int ReadingLayout::hitBlock(const QTextBlock& block, QPointF point, Qt::HitTestAccuracy accuracy) const {
  const QTextLayout* layout = block.layout();
  const int lines = layout ? layout->lineCount() : 0;
  if (lines == 0) return accuracy == Qt::ExactHit ? -1 : block.position();
  point -= layout->position();
  for (int l = 0; l < lines; ++l) {
    const QTextLine line = layout->lineAt(l);
    // A line reaches down to the next one's top, so the space between lines belongs to the line
    // above. The last line ends at its own height, yet a fuzzy test below it still takes it.
    const qreal bottom = l + 1 < lines ? layout->lineAt(l + 1).y() : line.y() + line.height();
    if (point.y() >= bottom && l + 1 < lines) continue;
    if (accuracy == Qt::ExactHit) {
      // An exact hit must lie on the text itself: the empty rest of a short line does not count.
      const QRectF text = line.naturalTextRect();
      if (point.y() < line.y() || point.y() > line.y() + line.height() || point.x() < text.left() ||
          point.x() > text.right())
        return -1;
    }
    return block.position() +
           line.xToCursor(point.x(), accuracy == Qt::ExactHit ? QTextLine::CursorOnCharacter
                                                              : QTextLine::CursorBetweenCharacters);
  }
  return accuracy == Qt::ExactHit ? -1 : block.position();
}

int ReadingLayout::hitFlow(QTextFrame::iterator it, QPointF point, Qt::HitTestAccuracy accuracy) const {
  // Remembers the end of the last block or table above the point, so that a fuzzy test below a
  // cell's content lands at the end of that content.
  int fallback = -1;
  for (; !it.atEnd(); ++it) {
    QRectF extent;
    auto* table = qobject_cast<QTextTable*>(it.currentFrame());
    if (table) {
      extent = m_tables.value(table).box;
    } else if (!it.currentFrame()) {
      const QTextLayout* layout = it.currentBlock().layout();
      if (!layout || layout->lineCount() == 0) continue;
      extent = layout->boundingRect().translated(layout->position());
    } else {
      continue;
    }
    if (point.y() >= extent.bottom()) {
      // One less than the length leaves the position before the block's separator, still inside
      // the block.
      fallback = table ? table->lastPosition() : it.currentBlock().position() + it.currentBlock().length() - 1;
      continue;
    }
    // A point in the gap above an element misses in an exact test, while a fuzzy one goes to the
    // element below the gap.
    if (accuracy == Qt::ExactHit && point.y() < extent.top()) return -1;
    return table ? hitTable(table, point, accuracy) : hitBlock(it.currentBlock(), point, accuracy);
  }
  return accuracy == Qt::ExactHit ? -1 : fallback;
}

// Picks the cell closest to the point, adding the horizontal and vertical distances: 3 to the left
// and 4 above make 7, and 0 means inside. A fuzzy test on a border or in the spacing therefore
// still finds a cell, while an exact one misses.
int ReadingLayout::hitTable(QTextTable* table, QPointF point, Qt::HitTestAccuracy accuracy) const {
  const auto found = m_tables.constFind(table);
  if (found == m_tables.constEnd()) return accuracy == Qt::ExactHit ? -1 : table->firstPosition();
  const int columns = table->columns();
  int best = -1;
  qreal bestDistance = kEverything;
  for (int index = 0; index < found->cells.size(); ++index) {
    const QRectF rect = found->cells[index];
    if (rect.isEmpty()) continue;
    const qreal dx = point.x() < rect.left() ? rect.left() - point.x() : std::max<qreal>(0, point.x() - rect.right());
    const qreal dy = point.y() < rect.top() ? rect.top() - point.y() : std::max<qreal>(0, point.y() - rect.bottom());
    const qreal distance = dx + dy;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = index;
    }
  }
  if (best < 0 || (accuracy == Qt::ExactHit && bestDistance > 0)) return accuracy == Qt::ExactHit ? -1 : table->firstPosition();
  // The boxes are stored row by row, so with 3 columns index 7 is row 2, column 1.
  const QTextTableCell cell = table->cellAt(best / columns, best % columns);
  return hitFlow(cell.begin(), point, accuracy);
}

// ---------------------------------------------------------------------------
// Pictures.

QSizeF ReadingLayout::intrinsicSize(QTextDocument* document, int, const QTextFormat& format) {
  const QTextImageFormat image = format.toImageFormat();
  // A size given in the format wins when both sides are set, and the picture need not be looked up
  // to lay out the line.
  if (image.width() > 0 && image.height() > 0) return QSizeF(image.width(), image.height());
  const QVariant resource = document->resource(QTextDocument::ImageResource, QUrl(image.name()));
  const QImage picture = resource.value<QImage>();
  return picture.isNull() ? QSizeF() : picture.deviceIndependentSize();
}

void ReadingLayout::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                               const QTextFormat& format) {
  const QVariant resource =
      document->resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name()));
  const QImage picture = resource.value<QImage>();
  // The picture is scaled to the rectangle the line reserved for it; a missing one leaves that
  // room blank.
  if (!picture.isNull()) painter->drawImage(rect, picture);
}

void ReadingLayout::resizeInlineObject(QTextInlineObject item, int position, const QTextFormat& format) {
  const QSizeF size = intrinsicSize(document(), position, format);
  item.setWidth(size.width());
  const QTextCharFormat chars = format.toCharFormat();
  if (chars.verticalAlignment() == QTextCharFormat::AlignMiddle) {
    // Centred on the middle of the text's x-height, as the stock layout does.
    const qreal halfX = QFontMetricsF(chars.font()).xHeight() / 2;
    // A picture 40 high in a font with an x-height of 8 has a halfX of 4: ascent 22 and descent
    // 18, together still 40.
    item.setAscent((size.height() + halfX) / 2);
    item.setDescent((size.height() - halfX) / 2);
  } else {
    // Otherwise the picture stands on the baseline, and its full height counts towards the line's
    // ascent.
    item.setAscent(size.height());
    item.setDescent(0);
  }
}

}  // namespace cartolan
