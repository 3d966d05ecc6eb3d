// The layout of the reader's document: a column of items (the blocks and
// tables of the document's root frame), each laid out only when asked for,
// with an estimated height until then. A long file's passages cost nothing to
// lay out until they come near the view; their heights are guessed from their
// length and the characters per line seen in the passages already laid out.
//
// What it lays out, in the document's own formats and as the stock layout
// places them: blocks (alignment, line height; between two blocks the larger
// of their margins, none beside a table), tables of fixed, percentage or
// variable columns (cell padding, borders, background) and images drawn from
// the document's image resources at the size their format gives. Empty
// blocks beside a table take no room. Floats, lists, page breaks and block
// backgrounds are not drawn: the reader uses none.
//
// Text that is not in the document yet (the passages far below the view) can
// stand in one empty block marked with kReserveProperty: it takes the room
// the pending passages would, each estimated as if it were there, and draws
// nothing. Passages moved from the reserve into the document inside
// beginFromReserve()/endFromReserve() are estimated as the reserve estimated
// them, so the column keeps its height.
//
// Geometry is in document coordinates (0 at the top of the document, as the
// list's scroll bar counts). Every query is cheap and lays nothing out: a
// block not yet laid out answers with its estimated place. Tables are laid out
// as soon as they are made (they are small); blocks by layOut().
#pragma once

#include <QAbstractTextDocumentLayout>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextObjectInterface>
#include <QVector>

class QTextTable;

namespace cartolan {

class ReadingLayout : public QAbstractTextDocumentLayout, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)
 public:
  // Installed by the caller with QTextDocument::setDocumentLayout.
  explicit ReadingLayout(QTextDocument* document);

  // The block format property that marks the reserve block.
  static constexpr int kReserveProperty = QTextFormat::UserProperty + 1;
  // A passage not in the document yet: its characters and line breaks (as
  // the block it will be), and the characters of the page label under it
  // (0: none), `labelGap` below the passage.
  struct Pending {
    int characters = 0;
    int breaks = 0;
    int labelCharacters = 0;
  };
  // What the reserve block stands for, and the formats of the label blocks
  // under passages. `added`: new passages came into it, estimated from now on
  // with what is learnt now (the ones it held keep their estimates).
  void setReserve(QVector<Pending> pending, qreal labelGap, const QTextBlockFormat& labelBlock,
                  const QTextCharFormat& labelChars, bool added);
  // Blocks added from now until endFromReserve() are estimated as the reserve
  // estimated them.
  void beginFromReserve() { m_fromReserve = true; }
  void endFromReserve() { m_fromReserve = false; }

  void draw(QPainter* painter, const PaintContext& context) override;
  int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
  int pageCount() const override { return 1; }
  QSizeF documentSize() const override;
  QRectF frameBoundingRect(QTextFrame* frame) const override;
  QRectF blockBoundingRect(const QTextBlock& block) const override;

  // Images: the size their format gives (else the image's own), drawn from
  // the document's image resource of their name.
  QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                  const QTextFormat& format) override;

  // Lays out every item that meets the band from `top` to `bottom`, the band
  // following the heights as they change. True when any height changed.
  bool layOut(qreal top, qreal bottom);
  // Whether the item holding the block is laid out.
  bool isLaidOut(const QTextBlock& block) const;
  // Laid-out blocks keep their shaped glyphs for painting while they stay
  // near the view: those wholly outside the band from `top` to `bottom` let
  // them go (they keep their lines, and shape again when painted).
  void keepGlyphs(qreal top, qreal bottom);

  // The items: the one at a height (clamped to the column), the first that
  // begins at or below a height (-1: none), the one holding a document
  // position, and an item's top.
  int itemAt(qreal y) const;
  int firstItemFrom(qreal y) const;
  int itemOf(int position) const;
  qreal itemTop(int index) const;
  // Whether an item is the reserve block.
  bool isReserve(int index) const { return index >= 0 && index < m_items.size() && m_items[index].reserve; }
  // The first document position of an item.
  int itemFirst(int index) const { return index >= 0 && index < m_items.size() ? m_items[index].first : -1; }

 protected:
  void documentChanged(int from, int charsRemoved, int charsAdded) override;
  void resizeInlineObject(QTextInlineObject item, int position, const QTextFormat& format) override;

 private:
  struct Item {
    QTextBlock block;             // a block of the root frame, or invalid for a table
    QTextFrame* frame = nullptr;  // a table of the root frame
    int first = 0;                // the first document position it holds
    qreal gap = 0;                // room above its content (margins)
    qreal content = 0;            // its content's height, laid out or estimated
    qreal after = 0;              // room below its content
    bool laid = false;
    bool empty = false;  // an empty block beside a table: no room
    bool reserve = false;  // the reserve block
    bool glyphs = false;   // its layout keeps its shaped glyphs
  };
  // A table's geometry, relative to the top of the item that holds it.
  struct TableBox {
    QRectF box;            // the border box, without the table's margins
    QVector<QRectF> cells;  // row by row, each cell's border box
  };
  struct Metrics {
    qreal lineHeight = 0;  // the height of one line, the block's line height applied
    qreal natural = 0;     // the font's own height of a line
    qreal charWidth = 0;   // the average advance of a character
    QString fontKey;
  };

  void rebuild(int dirtyFrom, int dirtyTo, bool all);
  void ensureTops() const;
  qreal columnLeft() const;
  qreal columnWidth() const;
  // The block's content height from its length; -1 for a block holding a
  // picture (it is laid out instead).
  qreal estimate(const QTextBlock& block, const QTextBlockFormat& format, qreal column);
  const Metrics& metricsOf(const QTextBlock& block) const;
  Metrics metricsOf(const QFont& font, const QTextBlockFormat& format) const;
  // Lines of text times the line height, with the characters per line learnt
  // for the font (as the reserve saw them, while adding from it).
  qreal estimateText(int characters, int breaks, const Metrics& metrics, qreal width) const;
  qreal reserveHeight(const QTextBlock& block, qreal column);
  void layOutItem(int index);
  // The item's layout keeps its shaped glyphs from now on.
  void keep(int index);
  qreal layOutBlock(const QTextBlock& block, qreal x, qreal width, qreal y);
  qreal layOutFlow(QTextFrame::iterator it, qreal x, qreal width, qreal y);
  qreal layOutTable(QTextTable* table, qreal x, qreal width, qreal y);
  void learn(const QTextBlock& block);
  void drawBlock(QPainter* painter, const PaintContext& context, const QTextBlock& block, QPointF offset) const;
  void drawFlow(QPainter* painter, const PaintContext& context, QTextFrame::iterator it, QPointF offset) const;
  void drawTable(QPainter* painter, const PaintContext& context, QTextTable* table, QPointF offset) const;
  int hitBlock(const QTextBlock& block, QPointF point, Qt::HitTestAccuracy accuracy) const;
  int hitFlow(QTextFrame::iterator it, QPointF point, Qt::HitTestAccuracy accuracy) const;
  int hitTable(QTextTable* table, QPointF point, Qt::HitTestAccuracy accuracy) const;
  void report();

  QList<Item> m_items;
  QList<int> m_keeping;  // the items whose layouts keep their glyphs
  mutable QVector<qreal> m_tops;  // each item's top, then the column's bottom
  mutable bool m_topsDirty = true;
  // What is known of a root block, by its fragment index, until a change
  // touches it: its margins and its content's height, laid out or estimated.
  struct Known {
    qreal top = 0;
    qreal bottom = 0;
    qreal content = 0;
    bool laid = false;
  };
  QHash<int, Known> m_known;
  // What a root block's text is made of, by fragment index, until a change
  // touches it (a new width keeps it).
  struct Shape {
    int characters = 0;
    int breaks = 0;  // line separators
    bool picture = false;
  };
  QHash<int, Shape> m_shapes;
  QHash<QTextFrame*, TableBox> m_tables;       // laid-out tables, nested ones too
  QHash<QTextFrame*, qreal> m_tableHeights;    // laid-out root tables' heights with their margins
  mutable QHash<int, Metrics> m_metrics;       // by block format and char format
  QHash<QString, QPair<qreal, int>> m_learnt;  // characters per line seen, by font: sum and count
  qreal m_learntWidth = -1;
  // The reserve: its passages, their label's formats, and the characters per
  // line learnt when it was estimated.
  QVector<Pending> m_pending;
  qreal m_labelGap = 0;
  QTextBlockFormat m_labelBlock;
  QTextCharFormat m_labelChars;
  QHash<QString, QPair<qreal, int>> m_reserveLearnt;
  bool m_fromReserve = false;
  QString m_defaultFont;
  QSizeF m_reported;
};

}  // namespace cartolan
