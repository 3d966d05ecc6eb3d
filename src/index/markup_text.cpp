// Both rules end the same way: collapse blank runs, trim every line.
#include "index/markup_text.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

#include "index/xml_tree.h"

namespace cartolan {

namespace {

// Every line trimmed, runs of three or more line ends made two, the whole
// trimmed: in one pass, without a list of lines, so that a chapter of a few
// million line ends costs no more than its text.
QString trimLinesAndCollapse(QStringView text) {
  QString out;
  out.reserve(text.size());
  qsizetype lineEnds = 0;  // since the last line with text
  qsizetype start = 0;
  for (;;) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    const QStringView line = text.sliced(start, end - start).trimmed();
    if (!line.isEmpty()) {
      if (!out.isEmpty()) out += QStringView(u"\n\n").left(std::min<qsizetype>(lineEnds, 2));
      out += line;
      lineEnds = 0;
    }
    if (end == text.size()) break;
    ++lineEnds;
    start = end + 1;
  }
  return out;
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
  return trimLinesAndCollapse(text);
}

QString textFromMarkupTree(const XmlElement& root) {
  static const QRegularExpression kSpaces(QStringLiteral("[ \\t]+"));
  QString text;
  writeMarkup(root, text);
  text.replace(kSpaces, QStringLiteral(" "));
  return trimLinesAndCollapse(text);
}

QString textFromMarkup(const QString& markup) {
  const auto root = parseXml(markup);
  if (!root) return textFromLooseHtml(markup);
  return textFromMarkupTree(**root);
}

}  // namespace cartolan
