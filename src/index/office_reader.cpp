// DOCX, PPTX, XLSX and OpenDocument readers, and the dispatch by extension.
#include "index/office_reader.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

#include "data/text_cut.h"
#include "index/epub_reader.h"
#include "index/mobi_reader.h"
#include "index/rtf_reader.h"
#include "index/xml_member.h"
#include "index/xml_tree.h"
#include "index/zip_archive.h"

namespace cartolan {

namespace {

using ElementPtr = std::unique_ptr<XmlElement>;

// Each walk below keeps only the elements it looks at, and text only where it
// reads text, so that a large part costs a small tree (see XmlReadOptions).
// A walk that starts looking at another element must add it here.
XmlReadOptions keeping(std::initializer_list<const char16_t*> elements,
                       std::initializer_list<const char16_t*> textInside) {
  XmlReadOptions options;
  for (const char16_t* name : elements) options.elements.insert(QString::fromUtf16(name));
  for (const char16_t* name : textInside) options.textInside.insert(QString::fromUtf16(name));
  return options;
}

std::optional<ElementPtr> parseMember(const ZipArchive& archive, const QString& path, const XmlReadOptions& options) {
  return parseXmlMember(archive, path, options);
}

// Appends a block after a blank line unless it is the first, within the
// document's text budget; false once the budget is spent.
bool appendBlock(QString& text, const QString& block) { return appendBlockWithinBudget(text, block); }

// "docProps/core.xml" of the Office Open XML formats.
DocumentMetadata officeMetadata(const ZipArchive& archive) {
  static const XmlReadOptions kMetadata = keeping({u"dc:title", u"dc:creator"}, {u"dc:title", u"dc:creator"});
  const std::optional<ElementPtr> core = parseMember(archive, QStringLiteral("docProps/core.xml"), kMetadata);
  if (!core) return {};
  return DocumentMetadata(firstDescendantText(**core, u"dc:title"), firstDescendantText(**core, u"dc:creator"));
}

// File entries whose whole name matches `pattern`, ordered by the number in its
// first group, so that slide10 comes after slide9. Equal numbers keep archive order.
// A name that several entries carry is read once.
QStringList numberedParts(const ZipArchive& archive, const QRegularExpression& pattern) {
  std::vector<std::pair<qint64, QString>> parts;
  QSet<QString> seen;
  for (const QString& name : archive.fileNames()) {
    if (seen.contains(name)) continue;
    seen.insert(name);
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch()) continue;
    bool ok = false;
    const qint64 number = match.captured(1).toLongLong(&ok);
    parts.emplace_back(ok ? number : 0, name);
  }
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList names;
  for (const auto& part : parts) names.append(part.second);
  return names;
}

// What a workbook may still give: text cells, and text in UTF-16 units. A
// shared string counts each time a cell uses it.
struct CellBudget {
  int cells = kSpreadsheetCellBudget;
  qsizetype units = kExtractedTextBudget;

  bool spent() const { return cells <= 0 || units <= 0; }
};

// Rows of one sheet or table, and what the whole workbook may still give.
class SheetText {
 public:
  explicit SheetText(CellBudget* budgetLeft) : m_budgetLeft(budgetLeft) {}

  // Adds one cell's raw text; false once the budget is spent, which ends the row.
  bool addCell(const QString& raw) {
    if (m_budgetLeft->spent()) return false;
    const QString cell = raw.trimmed();
    if (cell.isEmpty()) return true;
    // The tab or line end after the cell counts too.
    const qsizetype room = m_budgetLeft->units - 1;
    m_row.append(leftWhole(cell, room));
    m_budgetLeft->units -= m_row.last().size() + 1;
    if (cell.size() > room) m_budgetLeft->units = 0;
    --m_budgetLeft->cells;
    return true;
  }

  void endRow() {
    if (!m_row.isEmpty()) m_rows += m_row.join(u'\t') + u'\n';
    m_row.clear();
  }

  // Appends the sheet, below its name, unless its rows gave nothing.
  void appendTo(QString& text, const QString& name) const {
    if (m_rows.isEmpty()) return;
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    if (!name.isEmpty()) text += name + QStringLiteral("\n\n");
    qsizetype end = m_rows.size();
    while (end > 0 && m_rows.at(end - 1).isSpace()) --end;
    text += QStringView(m_rows).left(end);
  }

 private:
  CellBudget* m_budgetLeft;
  QStringList m_row;
  QString m_rows;
};

std::optional<QString> xlsxCellText(const XmlElement& cell, const QStringList& sharedStrings) {
  const QString type = cell.attribute(u"t");
  if (type == u"s") {
    const XmlElement* v = cell.firstChild(u"v");
    if (!v) return std::nullopt;
    bool ok = false;
    const qint64 index = v->innerText().trimmed().toLongLong(&ok);
    if (!ok || index < 0 || index >= sharedStrings.size()) return std::nullopt;
    return sharedStrings.at(index);
  }
  if (type == u"str") {
    const XmlElement* v = cell.firstChild(u"v");
    return v ? std::optional(v->innerText()) : std::nullopt;
  }
  if (type == u"inlineStr") {
    const XmlElement* is = cell.firstChild(u"is");
    return is ? std::optional(is->innerText()) : std::nullopt;
  }
  return std::nullopt;  // numbers, booleans, dates and errors
}

// Runs of line breaks inside one block (a text box's paragraphs around a line
// break) become one, so that a block never holds a blank line of its own.
QString tidyBlock(const QString& block) {
  static const QRegularExpression kLineBreaks(QStringLiteral("\\s*\\n\\s*"));
  return block.trimmed().replace(kLineBreaks, QStringLiteral("\n"));
}

// The text of an OpenDocument paragraph or heading: its text, a tab for a tab,
// a space for a run of spaces, a line break for a line break and around each
// paragraph of a frame or text box anchored in it.
void appendOdfInline(const XmlElement& element, QString& out) {
  for (const XmlNode& child : element.children) {
    if (child.kind != XmlNode::Kind::Element) {
      out += child.text;
      continue;
    }
    const XmlElement& e = *child.element;
    if (e.name == u"text:tab") {
      out += u'\t';
    } else if (e.name == u"text:s") {
      out += u' ';
    } else if (e.name == u"text:line-break") {
      out += u'\n';
    } else if (e.name == u"office:annotation") {
      // A comment, with its author and date, is no part of the text.
    } else if (e.name == u"text:p" || e.name == u"text:h") {
      out += u'\n';
      appendOdfInline(e, out);
      out += u'\n';
    } else {
      appendOdfInline(e, out);
    }
  }
}

QString odfBlockText(const XmlElement& paragraph) {
  QString text;
  appendOdfInline(paragraph, text);
  return tidyBlock(text);
}

// Paragraphs and headings that are not inside another one; a frame's paragraph
// inside a paragraph is a line of the outer paragraph's block.
void collectOdfProse(const XmlElement& element, QString& text) {
  for (const XmlNode& child : element.children) {
    if (child.kind != XmlNode::Kind::Element) continue;
    const XmlElement& e = *child.element;
    if (e.name == u"text:p" || e.name == u"text:h") {
      const QString block = odfBlockText(e);
      if (!block.isEmpty()) appendBlock(text, block);
    } else if (e.name != u"text:tracked-changes") {  // what was deleted, and who changed what
      collectOdfProse(e, text);
    }
  }
}

// A spreadsheet cell's paragraphs, one per line.
QString odsCellText(const XmlElement& cell) {
  QStringList lines;
  for (const XmlNode& child : cell.children) {
    if (child.kind != XmlNode::Kind::Element) continue;
    const XmlElement& e = *child.element;
    if (e.name == u"text:p" || e.name == u"text:h") lines.append(odfBlockText(e));
  }
  return lines.isEmpty() ? cell.innerText() : lines.join(u'\n');
}

// A Word paragraph's own text: runs, tabs and breaks. Paragraphs nested in it
// (text boxes) are not part of it; they are handed back in `nested` to become
// blocks of their own after it. Of the alternatives a drawing is stored in,
// only one is read, so that a text box counts once.
void appendDocxRuns(const XmlElement& element, QString& out, std::vector<const XmlElement*>& nested) {
  for (const XmlNode& child : element.children) {
    if (child.kind != XmlNode::Kind::Element) continue;
    const XmlElement& e = *child.element;
    // Only runs' text counts: deleted text ("w:delText") and field
    // instructions ("w:instrText") stay out.
    if (e.name == u"w:t") {
      out += e.innerText();
    } else if (e.name == u"w:tab") {
      out += u'\t';
    } else if (e.name == u"w:br" || e.name == u"w:cr") {
      out += u'\n';
    } else if (e.name == u"w:noBreakHyphen") {
      out += u'\u2011';  // "e-mail", "555-0123": the hyphen is the element itself
    } else if (e.name == u"w:p") {
      nested.push_back(&e);
    } else if (e.name == u"mc:AlternateContent") {
      const XmlElement* chosen = e.firstChild(u"mc:Choice");
      if (!chosen) chosen = e.firstChild(u"mc:Fallback");
      if (chosen) appendDocxRuns(*chosen, out, nested);
    } else {
      appendDocxRuns(e, out, nested);
    }
  }
}

void collectDocxParagraph(const XmlElement& paragraph, QString& text) {
  QString block;
  std::vector<const XmlElement*> nested;
  appendDocxRuns(paragraph, block, nested);
  block = block.trimmed();
  if (!block.isEmpty()) appendBlock(text, block);
  for (const XmlElement* inner : nested) collectDocxParagraph(*inner, text);
}

// The paragraphs of a Word body, in document order, each read once.
void collectDocxBody(const XmlElement& element, QString& text) {
  for (const XmlNode& child : element.children) {
    if (child.kind != XmlNode::Kind::Element) continue;
    const XmlElement& e = *child.element;
    if (e.name == u"w:p") {
      collectDocxParagraph(e, text);
    } else if (e.name == u"mc:AlternateContent") {
      const XmlElement* chosen = e.firstChild(u"mc:Choice");
      if (!chosen) chosen = e.firstChild(u"mc:Fallback");
      if (chosen) collectDocxBody(*chosen, text);
    } else {
      collectDocxBody(e, text);
    }
  }
}

QString odsText(const XmlElement& content) {
  QString text;
  CellBudget budgetLeft;
  for (const XmlElement* table : content.descendants(u"table:table")) {
    SheetText sheet(&budgetLeft);
    for (const XmlElement* row : table->descendants(u"table:table-row")) {
      for (const XmlElement* cell : row->descendants(u"table:table-cell")) {
        if (cell->attribute(u"office:value-type") != u"string") continue;
        if (!sheet.addCell(odsCellText(*cell))) break;
      }
      sheet.endRow();
    }
    sheet.appendTo(text, table->attribute(u"table:name"));
  }
  return text;
}

}  // namespace

std::optional<ExtractedDocument> documentOrNone(QString text, DocumentMetadata metadata) {
  if (text.isEmpty() && metadata.isEmpty()) return std::nullopt;
  return ExtractedDocument{std::move(text), std::move(metadata)};
}

bool canExtract(const QString& ext) {
  static const QStringList kExtensions = {
      QStringLiteral("epub"), QStringLiteral("docx"), QStringLiteral("rtf"),  QStringLiteral("odt"),
      QStringLiteral("odp"),  QStringLiteral("odg"),  QStringLiteral("ods"),  QStringLiteral("pptx"),
      QStringLiteral("xlsx"), QStringLiteral("mobi")};
  return kExtensions.contains(ext);
}

namespace {

std::optional<ExtractedDocument> extractWhole(const QByteArray& bytes, const QString& ext) {
  if (ext == u"epub") return extractEpub(bytes);
  if (ext == u"docx") return extractDocx(bytes);
  if (ext == u"rtf") return extractRtf(bytes);
  if (ext == u"odt" || ext == u"odp" || ext == u"odg" || ext == u"ods") return extractOpenDocument(bytes, ext);
  if (ext == u"pptx") return extractPptx(bytes);
  if (ext == u"xlsx") return extractXlsx(bytes);
  if (ext == u"mobi") return extractMobi(bytes);
  return std::nullopt;
}

}  // namespace

std::optional<ExtractedDocument> extractByExtension(const QByteArray& bytes, const QString& ext) {
  std::optional<ExtractedDocument> document = extractWhole(bytes, ext);
  // Every reader stops near the budget; this holds it exactly for all of them.
  if (document) document->text = cutToBudget(std::move(document->text));
  return document;
}

std::optional<ExtractedDocument> extractDocx(const QByteArray& bytes) {
  const std::optional<ZipArchive> archive = ZipArchive::open(bytes);
  if (!archive) return std::nullopt;
  static const XmlReadOptions kBody = keeping({u"w:p", u"w:t", u"w:tab", u"w:br", u"w:cr", u"w:noBreakHyphen",
                                                u"mc:AlternateContent", u"mc:Choice", u"mc:Fallback"},
                                               {u"w:t"});
  const std::optional<ElementPtr> document = parseMember(*archive, QStringLiteral("word/document.xml"), kBody);
  if (!document) return std::nullopt;

  QString text;
  collectDocxBody(**document, text);
  return documentOrNone(std::move(text), officeMetadata(*archive));
}

std::optional<ExtractedDocument> extractPptx(const QByteArray& bytes) {
  const std::optional<ZipArchive> archive = ZipArchive::open(bytes);
  if (!archive) return std::nullopt;
  static const QRegularExpression kSlide(QStringLiteral("^ppt/slides/slide(\\d+)\\.xml$"));
  QString text;
  static const XmlReadOptions kSlideText = keeping({u"a:p", u"a:t", u"a:br"}, {u"a:t"});
  for (const QString& part : numberedParts(*archive, kSlide)) {
    if (text.size() >= kExtractedTextBudget) break;
    const std::optional<ElementPtr> slide = parseMember(*archive, part, kSlideText);
    if (!slide) continue;
    for (const XmlElement* paragraph : (*slide)->descendants(u"a:p")) {
      QString block;
      paragraph->forEachDescendant([&](const XmlElement& e) {
        if (e.name == u"a:t")
          block += e.innerText();
        else if (e.name == u"a:br")
          block += u'\n';
      });
      block = block.trimmed();
      if (!block.isEmpty()) appendBlock(text, block);
    }
  }
  return documentOrNone(std::move(text), officeMetadata(*archive));
}

std::optional<ExtractedDocument> extractXlsx(const QByteArray& bytes) {
  const std::optional<ZipArchive> archive = ZipArchive::open(bytes);
  if (!archive) return std::nullopt;

  QStringList sharedStrings;
  static const XmlReadOptions kShared = keeping({u"si"}, {u"si"});
  if (const auto shared = parseMember(*archive, QStringLiteral("xl/sharedStrings.xml"), kShared))
    for (const XmlElement* si : (*shared)->descendants(u"si")) sharedStrings.append(si->innerText());

  QStringList sheetNames;
  static const XmlReadOptions kWorkbook = keeping({u"sheet"}, {u"sheet"});
  if (const auto workbook = parseMember(*archive, QStringLiteral("xl/workbook.xml"), kWorkbook))
    for (const XmlElement* sheet : (*workbook)->descendants(u"sheet")) {
      const QString name = sheet->attribute(u"name");
      if (!name.isEmpty()) sheetNames.append(name);
    }

  static const QRegularExpression kSheet(QStringLiteral("^xl/worksheets/sheet(\\d+)\\.xml$"));
  static const XmlReadOptions kCells = keeping({u"row", u"c", u"v", u"is"}, {u"v", u"is"});
  QString text;
  CellBudget budgetLeft;
  const QStringList parts = numberedParts(*archive, kSheet);
  for (qsizetype j = 0; j < parts.size(); ++j) {
    if (budgetLeft.spent()) break;  // later sheets could add nothing
    const std::optional<ElementPtr> sheetXml = parseMember(*archive, parts.at(j), kCells);
    if (!sheetXml) continue;
    SheetText sheet(&budgetLeft);
    for (const XmlElement* row : (*sheetXml)->descendants(u"row")) {
      for (const XmlElement* cell : row->descendants(u"c")) {
        if (budgetLeft.spent()) break;
        const std::optional<QString> cellText = xlsxCellText(*cell, sharedStrings);
        if (cellText) sheet.addCell(*cellText);
      }
      sheet.endRow();
    }
    sheet.appendTo(text, j < sheetNames.size() ? sheetNames.at(j) : QString());
  }
  return documentOrNone(std::move(text), officeMetadata(*archive));
}

std::optional<ExtractedDocument> extractOpenDocument(const QByteArray& bytes, const QString& ext) {
  const std::optional<ZipArchive> archive = ZipArchive::open(bytes);
  if (!archive) return std::nullopt;
  static const XmlReadOptions kProse =
      keeping({u"text:p", u"text:h", u"text:tab", u"text:s", u"text:line-break", u"office:annotation",
               u"text:tracked-changes"},
              {u"text:p", u"text:h"});
  static const XmlReadOptions kTables =
      keeping({u"table:table", u"table:table-row", u"table:table-cell", u"text:p", u"text:h", u"text:tab", u"text:s",
               u"text:line-break", u"office:annotation"},
              {u"table:table-cell"});
  const std::optional<ElementPtr> content =
      parseMember(*archive, QStringLiteral("content.xml"), ext == u"ods" ? kTables : kProse);
  if (!content) return std::nullopt;

  QString text;
  if (ext == u"ods")
    text = odsText(**content);
  else
    collectOdfProse(**content, text);

  DocumentMetadata metadata;
  static const XmlReadOptions kMeta = keeping({u"dc:title", u"dc:creator", u"meta:initial-creator"},
                                              {u"dc:title", u"dc:creator", u"meta:initial-creator"});
  if (const auto meta = parseMember(*archive, QStringLiteral("meta.xml"), kMeta)) {
    QString author = firstDescendantText(**meta, u"dc:creator");
    if (author.isEmpty()) author = firstDescendantText(**meta, u"meta:initial-creator");
    metadata = DocumentMetadata(firstDescendantText(**meta, u"dc:title"), author);
  }
  return documentOrNone(std::move(text), metadata);
}

}  // namespace cartolan
