// A small element tree over QXmlStreamReader for the XML members of office and
// e-book files. Names are qualified names exactly as written ("w:p",
// "dc:title"); namespaces are never resolved, so lookups match the prefix too.
#pragma once

#include <QList>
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

// Parses `text`. None when it is blank, not well-formed, nested deeper than the
// tree keeps, or has no single root element. The five predefined entities and
// character references are decoded; any other entity reference stays in the
// text as written ("&nbsp;").
std::optional<std::unique_ptr<XmlElement>> parseXml(const QString& text);

// Convenience: trimmed inner text of the first descendant named so; empty when none.
QString firstDescendantText(const XmlElement& root, QStringView qualifiedName);

}  // namespace cartolan
