// Both rules end the same way: collapse blank runs, trim every line.
#include "index/markup_text.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "index/xml_tree.h"

namespace cartolan {

namespace {

QString collapseBlankLines(const QString& text) {
  static const QRegularExpression kBlankRun(QStringLiteral("\n{3,}"));
  return QString(text).replace(kBlankRun, QStringLiteral("\n\n"));
}

QString trimEveryLine(const QString& text) {
  QStringList lines = text.split(u'\n');
  for (QString& line : lines) line = line.trimmed();
  return lines.join(u'\n');
}

// Elements that stand on lines of their own: paragraphs, headings, list items
// and definitions, table cells, and the sections of a page. Without a break
// the words on either side of them would run together.
bool isBlockElement(const QString& name) {
  static const QSet<QString> kBlocks = {
      QStringLiteral("p"),       QStringLiteral("div"),    QStringLiteral("br"),      QStringLiteral("h1"),
      QStringLiteral("h2"),      QStringLiteral("h3"),     QStringLiteral("h4"),      QStringLiteral("h5"),
      QStringLiteral("h6"),      QStringLiteral("li"),     QStringLiteral("tr"),      QStringLiteral("blockquote"),
      QStringLiteral("section"), QStringLiteral("article"), QStringLiteral("dl"),     QStringLiteral("dt"),
      QStringLiteral("dd"),      QStringLiteral("td"),     QStringLiteral("th"),      QStringLiteral("ul"),
      QStringLiteral("ol"),      QStringLiteral("table"),  QStringLiteral("caption"), QStringLiteral("pre"),
      QStringLiteral("figure"),  QStringLiteral("figcaption"), QStringLiteral("nav"), QStringLiteral("header"),
      QStringLiteral("footer"),  QStringLiteral("aside"),  QStringLiteral("hr")};
  return kBlocks.contains(name);
}

void writeMarkup(const XmlElement& element, QString& out) {
  const QString name = element.localName().toString().toLower();
  if (name == u"script" || name == u"style" || name == u"head") return;
  const bool block = isBlockElement(name);
  if (block) out += u'\n';
  for (const XmlNode& child : element.children) {
    if (child.kind == XmlNode::Kind::Element)
      writeMarkup(*child.element, out);
    else if (child.kind == XmlNode::Kind::Text)
      out += child.text;
  }
  if (block) out += u'\n';
}

}  // namespace

QString decodeEntities(const QString& text) {
  QString out = text;
  out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
  out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  out.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
  out.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
  return out;
}

QString textFromLooseHtml(const QString& html) {
  static const QRegularExpression kBlockTag(
      QStringLiteral("</?\\s*(p|div|br|h[1-6]|li|tr|blockquote|section|article|title|dl|dt|dd|td|th|ul|ol|table|"
                     "caption|pre|figure|figcaption|nav|header|footer|aside|hr)\\b[^>]*>"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression kAnyTag(QStringLiteral("<[^>]*>"));
  static const QRegularExpression kSpaces(QStringLiteral("[ \\t\\x{00A0}]+"));
  QString text = html;
  text.replace(kBlockTag, QStringLiteral("\n"));
  text.replace(kAnyTag, QStringLiteral(" "));
  text = decodeEntities(text);
  text.replace(kSpaces, QStringLiteral(" "));
  return collapseBlankLines(trimEveryLine(text)).trimmed();
}

QString textFromMarkup(const QString& markup) {
  const auto root = parseXml(markup);
  if (!root) return textFromLooseHtml(markup);
  static const QRegularExpression kSpaces(QStringLiteral("[ \\t]+"));
  QString text;
  writeMarkup(**root, text);
  text.replace(kSpaces, QStringLiteral(" "));
  return collapseBlankLines(trimEveryLine(collapseBlankLines(text))).trimmed();
}

}  // namespace cartolan
