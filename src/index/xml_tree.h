// A small element tree over QXmlStreamReader for the XML members of office and
// e-book files. Names are qualified names exactly as written ("w:p",
// "dc:title"); namespaces are never resolved, so lookups match the prefix too.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cartolan {

class XmlElement;

struct XmlNode {
  enum class Kind { Element, Text, CData };
  Kind kind = Kind::Text;
  QString text;                      // Text and CData
  std::unique_ptr<XmlElement> element;  // Element
};

class XmlElement {
 public:
  QString name;  // qualified name as written
  QList<std::pair<QString, QString>> attributes;  // qualified name, value
  std::vector<XmlNode> children;

  // The value of the attribute with this qualified name; empty when missing.
  QString attribute(QStringView qualifiedName) const;

  // The name without its prefix.
  QStringView localName() const;

  // The first direct child element with this name, or null.
  const XmlElement* firstChild(QStringView qualifiedName) const;

  // The first element with this name among all descendants in document order, or null.
  const XmlElement* firstDescendant(QStringView qualifiedName) const;

  // Every descendant element with this name, in document order (outer before inner).
  std::vector<const XmlElement*> descendants(QStringView qualifiedName) const;

  // Calls `visit` for every descendant element in document order.
  void forEachDescendant(const std::function<void(const XmlElement&)>& visit) const;

  // The texts of all text and CDATA nodes below this element, joined.
  QString innerText() const;

 private:
  void appendInnerText(QString& out) const;
};

// What a parse keeps. Both sets empty keep the whole tree.
struct XmlReadOptions {
  // When not empty, only elements with these qualified names (and the root) are
  // kept; an element left out hands its kept descendants to its parent, so
  // lookups among descendants and the document order of what is kept do not
  // change. Readers that need only a few elements keep their tree small so.
  QSet<QString> elements;
  // When not empty, text and CDATA are kept only inside an element (kept or
  // not) with one of these qualified names.
  QSet<QString> textInside;
};

// What one parsed tree may hold, in bytes of the process's memory as estimated
// from its elements, attributes and texts. A held element costs some 45 bytes
// per byte of its XML, so a member of a few megabytes of empty elements would
// otherwise need gigabytes; 64 MiB holds the text of any real document part
// once readers keep only the elements they need. Elements left out count a
// little too, for the time they take to read. Past it the parse stops and the
// tree keeps what was read up to there.
inline constexpr qint64 kXmlTreeBudget = qint64(64) * 1024 * 1024;
// The longest run of text without markup that is fed to the parser: it holds a
// run whole before handing it over, so one enormous text node would cost twice
// its size at once. Past it the parse stops as at the tree budget.
inline constexpr qsizetype kXmlMaxTextRun = 8 * 1024 * 1024;

// Builds a tree from a document handed over in pieces, so that a member can
// be parsed as it inflates and the parse can stop early. The five predefined
// entities and character references are decoded; any other entity reference
// stays in the text as written ("&nbsp;"). A document type with an internal
// subset, or any entity declaration, is refused: no declared entity is ever
// expanded.
class XmlTreeBuilder {
 public:
  explicit XmlTreeBuilder(XmlReadOptions options = {}, qint64 treeBudget = kXmlTreeBudget);
  ~XmlTreeBuilder();
  XmlTreeBuilder(const XmlTreeBuilder&) = delete;
  XmlTreeBuilder& operator=(const XmlTreeBuilder&) = delete;

  // Parses the next piece of the document's text. False once nothing more is
  // wanted: the document ended, was refused, or the tree is full.
  bool feed(QStringView piece);

  // The tree once the text has ended: none when the text was blank, not
  // well-formed, refused, nested deeper than the tree keeps, or had no single
  // root element. A tree that stopped at its budget is the part read so far.
  std::optional<std::unique_ptr<XmlElement>> finish();

  // The text ends here although the document goes on (its reading was cut
  // short): the tree keeps what was read, as at the tree budget.
  void stopHere() { m_full = true; }

  // True when the parse stopped at the tree budget, the longest text run or
  // stopHere().
  bool stoppedAtBudget() const { return m_full; }

 private:
  void readTokens();
  void account(qint64 cost);

  struct Parser;
  std::unique_ptr<Parser> m_parser;
  XmlReadOptions m_options;
  qint64 m_budgetLeft;
  std::unique_ptr<XmlElement> m_root;
  std::vector<XmlElement*> m_open;  // kept elements still open, innermost last
  std::vector<bool> m_keptOpen;     // for every open element: whether it was kept
  int m_textParentsOpen = 0;        // open elements named in textInside
  qsizetype m_textRun = 0;          // characters fed since the last "<"
  QString m_lastFed;                // the end of the previous piece, for marks cut in two
  bool m_started = false;           // anything but white space and a mark fed yet
  bool m_failed = false;
  bool m_full = false;
  bool m_ended = false;
};

// Parses `text` whole, as XmlTreeBuilder does.
std::optional<std::unique_ptr<XmlElement>> parseXml(const QString& text, const XmlReadOptions& options = {});

// Convenience: trimmed inner text of the first descendant named so; empty when none.
QString firstDescendantText(const XmlElement& root, QStringView qualifiedName);

}  // namespace cartolan
