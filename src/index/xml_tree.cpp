// Builds the element tree iteratively from the stream reader's tokens.
#include "index/xml_tree.h"

#include <QXmlStreamEntityResolver>
#include <QXmlStreamReader>

#include <algorithm>

namespace cartolan {

namespace {

// Deeper trees are refused: walking them recursively would risk the stack, and
// no real office or e-book member comes anywhere near this.
constexpr int kMaxDepth = 1000;

// Entities that no DTD declares (HTML's "&nbsp;" in an XHTML chapter) are kept
// in the text as written instead of making the member unreadable. The reader
// parses the replacement again, so the ampersand goes in escaped.
class KeepAsWritten : public QXmlStreamEntityResolver {
 public:
  QString resolveUndeclaredEntity(const QString& name) override { return QStringLiteral("&amp;") + name + u';'; }
};

}  // namespace

QString XmlElement::attribute(QStringView qualifiedName) const {
  for (const auto& [key, value] : attributes)
    if (key == qualifiedName) return value;
  return {};
}

QStringView XmlElement::localName() const {
  const qsizetype colon = name.indexOf(u':');
  return colon < 0 ? QStringView(name) : QStringView(name).mid(colon + 1);
}

const XmlElement* XmlElement::firstChild(QStringView qualifiedName) const {
  for (const XmlNode& child : children)
    if (child.kind == XmlNode::Kind::Element && child.element->name == qualifiedName) return child.element.get();
  return nullptr;
}

const XmlElement* XmlElement::firstDescendant(QStringView qualifiedName) const {
  for (const XmlNode& child : children) {
    if (child.kind != XmlNode::Kind::Element) continue;
    if (child.element->name == qualifiedName) return child.element.get();
    if (const XmlElement* found = child.element->firstDescendant(qualifiedName)) return found;
  }
  return nullptr;
}

void XmlElement::forEachDescendant(const std::function<void(const XmlElement&)>& visit) const {
  for (const XmlNode& child : children) {
    if (child.kind != XmlNode::Kind::Element) continue;
    visit(*child.element);
    child.element->forEachDescendant(visit);
  }
}

std::vector<const XmlElement*> XmlElement::descendants(QStringView qualifiedName) const {
  std::vector<const XmlElement*> found;
  forEachDescendant([&](const XmlElement& e) {
    if (e.name == qualifiedName) found.push_back(&e);
  });
  return found;
}

void XmlElement::appendInnerText(QString& out) const {
  for (const XmlNode& child : children) {
    if (child.kind == XmlNode::Kind::Element)
      child.element->appendInnerText(out);
    else
      out += child.text;
  }
}

QString XmlElement::innerText() const {
  QString out;
  appendInnerText(out);
  return out;
}

QString firstDescendantText(const XmlElement& root, QStringView qualifiedName) {
  const XmlElement* e = root.firstDescendant(qualifiedName);
  return e ? e->innerText().trimmed() : QString();
}

// The sets name a handful of elements: comparing with each costs less than
// making a text of every element's name to look it up.
bool isNamed(const QSet<QString>& names, QStringView name) {
  for (const QString& candidate : names)
    if (candidate == name) return true;
  return false;
}

// Estimated bytes of memory per held node, beyond its texts at two bytes per
// unit: the node, its element, their allocations and vector slack.
constexpr qint64 kElementCost = 160;
constexpr qint64 kAttributeCost = 64;
constexpr qint64 kTextCost = 64;
// An element left out holds no memory, but reading it takes time: each one
// counts this much against the budget, so that a member of millions of empty
// elements is read for about two seconds at most, while the elements a real
// document part leaves out (a million in a long one) still fit.
constexpr qint64 kSkippedElementCost = 16;

struct XmlTreeBuilder::Parser {
  KeepAsWritten resolver;
  QXmlStreamReader reader;
  Parser() {
    reader.setNamespaceProcessing(false);
    reader.setEntityResolver(&resolver);
  }
};

XmlTreeBuilder::XmlTreeBuilder(XmlReadOptions options, qint64 treeBudget)
    : m_parser(std::make_unique<Parser>()), m_options(std::move(options)), m_budgetLeft(treeBudget) {}

XmlTreeBuilder::~XmlTreeBuilder() = default;

void XmlTreeBuilder::account(qint64 cost) {
  m_budgetLeft -= cost;
  if (m_budgetLeft < 0) m_full = true;
}

bool XmlTreeBuilder::feed(QStringView piece) {
  if (m_failed || m_full || m_ended) return false;
  if (!m_started) {
    // A byte-order mark survives UTF-8 decoding as U+FEFF; the reader would
    // take it for content before the prolog.
    if (piece.startsWith(QChar(0xFEFF))) piece = piece.mid(1);
    if (piece.isEmpty()) return true;
    m_started = true;
  }
  // Entities are declared only in a document type's internal subset, which the
  // reader would expand while reading it: refused before the reader sees it.
  const QString joined = m_lastFed + piece.left(8).toString();
  if (piece.contains(u"<!ENTITY") || joined.contains(u"<!ENTITY")) {
    m_failed = true;
    return false;
  }
  m_lastFed = piece.right(8).toString();
  const qsizetype lastMarkup = piece.lastIndexOf(u'<');
  m_textRun = lastMarkup < 0 ? m_textRun + piece.size() : piece.size() - lastMarkup - 1;
  if (m_textRun > kXmlMaxTextRun) {
    m_full = true;
    return false;
  }
  m_parser->reader.addData(piece.toString());
  readTokens();
  return !(m_failed || m_full || m_ended);
}

void XmlTreeBuilder::readTokens() {
  QXmlStreamReader& reader = m_parser->reader;
  while (!m_failed && !m_full) {
    switch (reader.readNext()) {
      case QXmlStreamReader::Invalid:
        if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) m_failed = true;
        return;  // otherwise: the next piece is needed
      case QXmlStreamReader::EndDocument:
        m_ended = true;
        return;
      case QXmlStreamReader::DTD:
        if (reader.text().contains(u'[') || !reader.entityDeclarations().isEmpty()) m_failed = true;
        break;
      case QXmlStreamReader::StartElement: {
        if (m_keptOpen.empty() && m_root) {  // a second root element
          m_failed = true;
          return;
        }
        if (int(m_keptOpen.size()) >= kMaxDepth) {
          m_failed = true;
          return;
        }
        const QStringView name = reader.qualifiedName();
        if (isNamed(m_options.textInside, name)) ++m_textParentsOpen;
        const bool keep = m_keptOpen.empty() || m_options.elements.isEmpty() || isNamed(m_options.elements, name);
        m_keptOpen.push_back(keep);
        if (!keep) {
          account(kSkippedElementCost);
          break;
        }
        auto element = std::make_unique<XmlElement>();
        element->name = name.toString();
        qint64 cost = kElementCost + 2 * name.size();
        for (const QXmlStreamAttribute& a : reader.attributes()) {
          element->attributes.append({a.qualifiedName().toString(), a.value().toString()});
          cost += kAttributeCost + 2 * (a.qualifiedName().size() + a.value().size());
        }
        XmlElement* raw = element.get();
        if (!m_root) {
          m_root = std::move(element);
        } else {
          XmlNode node;
          node.kind = XmlNode::Kind::Element;
          node.element = std::move(element);
          m_open.back()->children.push_back(std::move(node));
        }
        m_open.push_back(raw);
        account(cost);
        break;
      }
      case QXmlStreamReader::EndElement:
        if (isNamed(m_options.textInside, reader.qualifiedName())) --m_textParentsOpen;
        if (!m_keptOpen.empty()) {
          if (m_keptOpen.back()) m_open.pop_back();
          m_keptOpen.pop_back();
        }
        break;
      case QXmlStreamReader::Characters:
        if (!m_open.empty() && (m_options.textInside.isEmpty() || m_textParentsOpen > 0)) {
          XmlNode node;
          node.kind = reader.isCDATA() ? XmlNode::Kind::CData : XmlNode::Kind::Text;
          node.text = reader.text().toString();
          account(kTextCost + 2 * node.text.size());
          m_open.back()->children.push_back(std::move(node));
        }
        break;
      case QXmlStreamReader::EntityReference:
        // Reported only when the resolver above is bypassed; keep it as written.
        if (!m_open.empty() && (m_options.textInside.isEmpty() || m_textParentsOpen > 0)) {
          XmlNode node;
          node.text = u'&' + reader.name().toString() + u';';
          account(kTextCost + 2 * node.text.size());
          m_open.back()->children.push_back(std::move(node));
        }
        break;
      default:
        break;
    }
  }
}

std::optional<std::unique_ptr<XmlElement>> XmlTreeBuilder::finish() {
  if (m_failed || !m_root) return std::nullopt;
  // A tree cut at its budget keeps what was read; otherwise the root must
  // have been closed.
  if (!m_full && !m_keptOpen.empty()) return std::nullopt;
  m_open.clear();
  m_keptOpen.clear();
  return std::move(m_root);
}

std::optional<std::unique_ptr<XmlElement>> parseXml(const QString& text, const XmlReadOptions& options) {
  XmlTreeBuilder builder(options);
  // In pieces, as a member is parsed, so that the text-run limit and the tree
  // budget hold the same way for both.
  // A piece never ends between the two halves of a pair: the reader takes
  // each piece as UTF-8, which cannot hold half a character.
  constexpr qsizetype kPiece = 64 * 1024;
  for (qsizetype at = 0; at < text.size();) {
    qsizetype length = std::min(kPiece, text.size() - at);
    if (at + length < text.size() && text.at(at + length - 1).isHighSurrogate()) --length;
    if (!builder.feed(QStringView(text).mid(at, length))) break;
    at += length;
  }
  return builder.finish();
}

}  // namespace cartolan
