// Builds the element tree iteratively from the stream reader's tokens.
#include "index/xml_tree.h"

#include <QXmlStreamEntityResolver>
#include <QXmlStreamReader>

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

std::optional<std::unique_ptr<XmlElement>> parseXml(const QString& text) {
  QStringView view(text);
  // A byte-order mark survives UTF-8 decoding as U+FEFF; the reader would
  // take it for content before the prolog.
  if (view.startsWith(QChar(0xFEFF))) view = view.mid(1);
  if (view.trimmed().isEmpty()) return std::nullopt;

  KeepAsWritten resolver;
  QXmlStreamReader reader(view.toString());
  reader.setNamespaceProcessing(false);
  reader.setEntityResolver(&resolver);

  std::unique_ptr<XmlElement> root;
  std::vector<XmlElement*> open;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement: {
        if (open.empty() && root) return std::nullopt;  // a second root element
        if (int(open.size()) >= kMaxDepth) return std::nullopt;
        auto element = std::make_unique<XmlElement>();
        element->name = reader.qualifiedName().toString();
        for (const QXmlStreamAttribute& a : reader.attributes())
          element->attributes.append({a.qualifiedName().toString(), a.value().toString()});
        XmlElement* raw = element.get();
        if (open.empty()) {
          root = std::move(element);
        } else {
          XmlNode node;
          node.kind = XmlNode::Kind::Element;
          node.element = std::move(element);
          open.back()->children.push_back(std::move(node));
        }
        open.push_back(raw);
        break;
      }
      case QXmlStreamReader::EndElement:
        if (!open.empty()) open.pop_back();
        break;
      case QXmlStreamReader::Characters:
        if (!open.empty()) {
          XmlNode node;
          node.kind = reader.isCDATA() ? XmlNode::Kind::CData : XmlNode::Kind::Text;
          node.text = reader.text().toString();
          open.back()->children.push_back(std::move(node));
        }
        break;
      case QXmlStreamReader::EntityReference:
        // Reported only when the resolver above is bypassed; keep it as written.
        if (!open.empty()) {
          XmlNode node;
          node.text = u'&' + reader.name().toString() + u';';
          open.back()->children.push_back(std::move(node));
        }
        break;
      default:
        break;
    }
  }
  if (reader.hasError() || !root) return std::nullopt;
  return root;
}

}  // namespace cartolan
