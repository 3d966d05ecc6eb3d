// DOCX, PPTX, XLSX and OpenDocument: files written by LibreOffice, and
// hand-made archives for the cases no office program writes.
#include "index/office_reader.h"

#include <gtest/gtest.h>

#include "index/reader_test_support.h"

#include <QRegularExpression>

#include "index/zip_archive.h"
#include "index/zip_builder.h"

using namespace cartolan;
using cartolan::test::makeZip;
using cartolan::test::xmlEntry;
using cartolan::test::ZipEntry;

namespace {

// The blanks around the title check trimming, and the creator made only of blanks checks that such
// a value counts as no author.
const QString kCore = QStringLiteral(
    "<cp:coreProperties xmlns:cp='urn:cp' xmlns:dc='urn:dc'><dc:title> The Title </dc:title>"
    "<dc:creator>  </dc:creator></cp:coreProperties>");

// The inner text goes in as it is, so callers pass well-formed XML with the w prefix, the one
// declared here.
QString docxBody(const QString& inner) {
  return "<w:document xmlns:w='urn:w'><w:body>" + inner + "</w:body></w:document>";
}

QString slide(const QString& inner) { return "<p:sld xmlns:p='urn:p' xmlns:a='urn:a'><p:cSld>" + inner + "</p:cSld></p:sld>"; }

QString sheet(const QString& rows) { return "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"; }

// The text sits in the cell itself, so sheets built with this need no shared strings part.
QString inlineCell(const QString& text) { return "<c t='inlineStr'><is><t>" + text + "</t></is></c>"; }

QString odfContent(const QString& body) {
  return "<office:document-content xmlns:office='o' xmlns:text='t' xmlns:table='tb' xmlns:draw='d'>"
         "<office:body>" + body + "</office:body></office:document-content>";
}

}  // namespace

TEST(OfficeReader, ReadsFilesWrittenByLibreOffice) {
  struct Case {
    QString file, ext, text, title, author;
  };
  // The %1 is filled by arg() in each case below before the text is compared.
  const QString writerTail =
      "The lighthouse keeper counted forty-two ships.\n\n%1rolled in at dawn; the café stayed open.\n\n"
      "Harbour dues: 12 €.\n\n"
      "High water\n\nLast line of the report.";
  // The pairs of formats share their expected text, so a difference between the two readers shows
  // up here. In workbooks the sheet name is a paragraph of its own, cells are joined by tabs and
  // rows by single line breaks.
  const QList<Case> cases = {
      {"harbour.docx", "docx", "Ships at the pier\n\n" + writerTail.arg("Fog\t"), "Harbour Report", "Maria Lind"},
      {"harbour.odt", "odt", "Ships at the pier\n\n" + writerTail.arg("Fog\t"), "Harbour Report", "Maria Lind"},
      {"ships.xlsx", "xlsx", "Ships\n\nName\tPort\tTons\nAurora\tBergen\n\nCrew\n\nKeeper\tMaria", "Ship Register",
       "Olav Berg"},
      {"ships.ods", "ods", "Ships\n\nName\tPort\tTons\nAurora\tBergen\n\nCrew\n\nKeeper\tMaria", "Ship Register",
       "Olav Berg"},
      {"slides.pptx", "pptx", "Welcome to the harbour\n\nShips arrive at dawn\n\nNets dry at noon\n\nQuestions",
       "Harbour Talk", "Ines Dahl"},
      {"slides.odp", "odp", "Welcome to the harbour\n\nShips arrive at dawn\n\nNets dry at noon\n\nQuestions",
       "Harbour Talk", "Ines Dahl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const QByteArray bytes = cartolan::test::readerFixture("office/" + c.file);
    ASSERT_FALSE(bytes.isEmpty());
    const auto doc = extractByExtension(bytes, c.ext);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->text, c.text);
    EXPECT_EQ(doc->metadata.title(), c.title);
    EXPECT_EQ(doc->metadata.author(), c.author);
  }
}

TEST(OfficeReader, KnowsExactlyItsExtensions) {
  for (const char* ext : {"epub", "docx", "rtf", "odt", "odp", "odg", "ods", "pptx", "xlsx", "mobi"})
    EXPECT_TRUE(canExtract(ext)) << ext;
  // The match is exact: upper case, a leading dot and the older binary formats are all refused.
  for (const char* ext : {"doc", "xls", "ppt", "txt", "pdf", "DOCX", "", ".docx"}) EXPECT_FALSE(canExtract(ext)) << ext;
  const QByteArray docx = cartolan::test::readerFixture("office/harbour.docx");
  // The same bytes are read or refused by the extension alone; the content is not used to guess
  // the format.
  EXPECT_TRUE(extractByExtension(docx, "docx"));
  EXPECT_FALSE(extractByExtension(docx, "DOCX"));
  EXPECT_FALSE(extractByExtension(docx, "doc"));
}

TEST(OfficeReader, FilesThatAreNotReadableGiveNone) {
  // A valid archive holding nothing but core properties. It is used twice: a DOCX of this kind
  // gives none, a PPTX or XLSX gives a document with a title and empty text.
  const QByteArray titleOnly = makeZip({xmlEntry("docProps/core.xml", kCore)});
  const QByteArray badXml = makeZip({xmlEntry("word/document.xml", "<w:document><w:p>"), xmlEntry("docProps/core.xml", kCore)});
  // The XML is sound but its one paragraph is blank, and a DOCX without any text gives none.
  const QByteArray emptyDocx = makeZip({xmlEntry("word/document.xml", docxBody("<w:p><w:t>  </w:t></w:p>"))});
  for (const char* ext : {"docx", "pptx", "xlsx", "odt", "ods", "odp", "odg"}) {
    EXPECT_FALSE(extractByExtension(QByteArray("not a zip at all"), ext)) << ext;
    EXPECT_FALSE(extractByExtension(QByteArray(), ext)) << ext;
  }
  // A DOCX without its document is unreadable even with a title.
  EXPECT_FALSE(extractDocx(titleOnly));
  EXPECT_FALSE(extractDocx(badXml));
  EXPECT_FALSE(extractDocx(emptyDocx));
  EXPECT_FALSE(extractOpenDocument(makeZip({xmlEntry("meta.xml", "<m><dc:title>T</dc:title></m>")}), "odt"));
  // Here the required part is present but its tags do not match, which counts the same as a
  // missing part.
  EXPECT_FALSE(extractOpenDocument(makeZip({xmlEntry("content.xml", "<a><b></a>")}), "odt"));

  // Presentations and workbooks without slides or sheets still give their title.
  for (const auto& doc : {extractPptx(titleOnly), extractXlsx(titleOnly)}) {
    // Stops before the dereferences below, which need a document.
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->text, "");
    EXPECT_EQ(doc->metadata.title(), "The Title");
    EXPECT_FALSE(doc->metadata.author());  // blank becomes none
  }
}

TEST(OfficeReader, DocxParagraphsRunsTabsAndBreaks) {
  // By paragraph: runs join without a gap and a tab element becomes a tab; a blank paragraph is
  // dropped; w:br and w:cr become line breaks, the one at the end trimmed; a no-break hyphen
  // becomes U+2011 while a soft hyphen vanishes; deleted text and field instructions are skipped;
  // a text box becomes a paragraph after the one that holds it.
  const QString body = docxBody(
      "<w:p><w:r><w:t>one</w:t></w:r><w:r><w:tab/><w:t>two</w:t></w:r></w:p>"
      "<w:p><w:r><w:t xml:space='preserve'>  </w:t></w:r></w:p>"
      "<w:p><w:r><w:t>line</w:t><w:br/><w:t>next</w:t><w:cr/></w:r></w:p>"
      "<w:p><w:r><w:t>e</w:t><w:noBreakHyphen/><w:t>mail</w:t><w:softHyphen/><w:t>box</w:t></w:r></w:p>"
      "<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
      "<w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:t>kept</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>outer </w:t><w:pict><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p></w:txbxContent></w:pict></w:r></w:p>");
  const auto doc = extractDocx(makeZip({xmlEntry("word/document.xml", body), xmlEntry("docProps/core.xml", kCore)}));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, QString::fromUtf16(u"one\ttwo\n\nline\nnext\n\ne\u2011mailbox\n\nkept\n\nouter\n\nboxed"));
  EXPECT_EQ(doc->metadata.title(), "The Title");
}

// Word stores a text box twice: as a drawing and, for older readers, as a
// VML picture in the fallback of the same alternate content.
TEST(OfficeReader, DocxTextBoxIsReadOnceAfterItsAnchor) {
  // The same words go into both the choice and the fallback, so reading both would show as a
  // repeated paragraph.
  const auto textBox = [](const QString& words) {
    return "<w:txbxContent><w:p><w:r><w:t>" + words + "</w:t></w:r></w:p></w:txbxContent>";
  };
  // The box stands in the middle of a sentence. Its paragraph has to wait until the outer one
  // ends, so that "Institute " and "of Berlin" still join. The second alternate content has no
  // choice, so its fallback is the only copy and must be read. Prefixes such as mc and wps are not
  // declared in the wrapper, so the reader has to accept that too.
  const QString body = docxBody(
      "<w:p><w:r><w:t xml:space='preserve'>Institute </w:t></w:r><w:r><mc:AlternateContent>"
      "<mc:Choice Requires='wps'><w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:txbx>" +
      textBox("Freie Universität") +
      "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>"
      "<mc:Fallback><w:pict><v:shape><v:textbox>" + textBox("Freie Universität") +
      "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>"
      "<w:r><w:t xml:space='preserve'>of Berlin</w:t></w:r></w:p>"
      "<mc:AlternateContent><mc:Fallback><w:p><w:r><w:t>fallback only</w:t></w:r></w:p></mc:Fallback>"
      "</mc:AlternateContent><w:p><w:r><w:t>last</w:t></w:r></w:p>");
  const auto doc = extractDocx(makeZip({xmlEntry("word/document.xml", body)}));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, "Institute of Berlin\n\nFreie Universität\n\nfallback only\n\nlast") << doc->text.toStdString();
}

TEST(OfficeReader, PptxSlidesInNumberOrderAndLineBreaksKept) {
  const auto para = [](const QString& a, const QString& b) {
    return "<a:p><a:r><a:t>" + a + "</a:t></a:r><a:br/><a:r><a:t>" + b + "</a:t></a:r></a:p>";
  };
  // The entries are stored out of order, and sorting them as text would put slide10 before slide2.
  // The broken slide3 is skipped without losing the others. The .rels entry and the notes slide
  // hold readable text, so either would show in the result if the name match were looser.
  const QByteArray bytes = makeZip({
      xmlEntry("ppt/slides/slide2.xml", slide(para("two", "b"))),
      xmlEntry("ppt/slides/slide10.xml", slide(para("ten", "c"))),
      xmlEntry("ppt/slides/slide1.xml", slide(para("one", "a") + "<a:p><a:r><a:t> </a:t></a:r></a:p>")),
      xmlEntry("ppt/slides/slide3.xml", "<broken>"),
      xmlEntry("ppt/slides/_rels/slide4.xml.rels", slide(para("no", "no"))),
      xmlEntry("ppt/notesSlides/notesSlide1.xml", slide(para("notes", "no"))),
  });
  const auto doc = extractPptx(bytes);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, "one\na\n\ntwo\nb\n\nten\nc");
  // The archive has no core properties, so the slides are read and the metadata stays empty.
  EXPECT_TRUE(doc->metadata.isEmpty());
}

TEST(OfficeReader, XlsxCellKindsSharedStringsAndSheetNames) {
  // The second string is split into two runs, which must join to "first" and still count as one
  // entry, or the indexes after it would shift.
  const QString shared = "<sst><si><t>zero</t></si><si><r><t>fi</t></r><r><t>rst</t></r></si></sst>";
  const QString workbook = "<workbook><sheets><sheet name='Alpha'/><sheet name=''/><sheet name='Gamma'/></sheets></workbook>";
  // Only text survives. Shared indexes 0 and 1 give "zero" and "first"; -1, x, 2 (past the two
  // entries) and a cell without a value give nothing. Plain, numeric and boolean cells are
  // dropped, a formula gives its string result and not its source, and blank inline text is left
  // out. The second row holds just a number and so leaves no row.
  const QString first = sheet(
      "<row><c t='s'><v>0</v></c><c t='s'><v>1</v></c><c t='s'><v>-1</v></c><c t='s'><v>x</v></c>"
      "<c t='s'><v>2</v></c><c t='s'/><c><v>42</v></c><c t='n'><v>7</v></c><c t='b'><v>1</v></c>"
      "<c t='str'><f>A1</f><v>formula</v></c>" + inlineCell(" inline ") + inlineCell("  ") + "</row>"
      "<row><c><v>1</v></c></row>");
  const QString second = sheet("<row>" + inlineCell("second") + "</row>");
  // A sheet holding just a number adds nothing to the text.
  const QString third = sheet("<row><c><v>3</v></c></row>");
  const QByteArray bytes = makeZip({
      xmlEntry("xl/sharedStrings.xml", shared),
      xmlEntry("xl/workbook.xml", workbook),
      xmlEntry("xl/worksheets/sheet1.xml", first),
      xmlEntry("xl/worksheets/sheet2.xml", second),
      xmlEntry("xl/worksheets/sheet3.xml", third),
      xmlEntry("xl/worksheets/sheet4.xml", "<worksheet><row>"),
  });
  const auto doc = extractXlsx(bytes);
  ASSERT_TRUE(doc);
  // The second sheet part takes the third name: the empty name is left out of the list.
  EXPECT_EQ(doc->text, "Alpha\n\nzero\tfirst\tformula\tinline\n\nGamma\n\nsecond");

  // Without shared strings or a workbook the rest is still read, without names.
  const auto bare = extractXlsx(makeZip({xmlEntry("xl/sharedStrings.xml", "<sst>"), xmlEntry("xl/worksheets/sheet1.xml", first)}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->text, "formula\tinline");
}

TEST(OfficeReader, SpreadsheetsStopTakingCellsAtTheBudget) {
  // Builds four cells to a row, numbered from 0. The inner limit cuts the last row short when the
  // count is no multiple of four: 19,999 cells end in a row of three, a19996 to a19998.
  const auto rows = [](int count, const QString& prefix) {
    QString out;
    for (int i = 0; i < count; i += 4) {
      out += "<row>";
      for (int j = i; j < std::min(count, i + 4); ++j) out += inlineCell(prefix + QString::number(j));
      out += "</row>";
    }
    return out;
  };
  // 19,999 cells in the first sheet leave one for the second.
  const auto doc = extractXlsx(makeZip({
      xmlEntry("xl/worksheets/sheet1.xml", sheet(rows(19999, "a"))),
      xmlEntry("xl/worksheets/sheet2.xml", sheet(rows(5, "b"))),
      xmlEntry("xl/worksheets/sheet3.xml", sheet(rows(5, "c"))),
  }));
  ASSERT_TRUE(doc);
  // One cell of the second sheet fits and none of the third. No workbook part is given, so no
  // sheet names come between the cells.
  EXPECT_TRUE(doc->text.endsWith("a19996\ta19997\ta19998\n\nb0")) << doc->text.right(40).toStdString();
  // Counts the gaps between cells. A tab or a single line break is one gap; the blank line between
  // the sheets is two line breaks, so one is taken off for it. 20,000 cells have 19,999 gaps.
  EXPECT_EQ(doc->text.count(u'\t') + doc->text.count(u'\n') - doc->text.count("\n\n"), 19999);

  // One sheet of 25,000 cells gives 20,000 of them.
  const auto big = extractXlsx(makeZip({xmlEntry("xl/worksheets/sheet1.xml", sheet(rows(25000, "x")))}));
  ASSERT_TRUE(big);
  // With a single unnamed sheet every separator is one character, so the split gives exactly one
  // piece per cell.
  EXPECT_EQ(big->text.split(QRegularExpression("[\t\n]")).size(), kSpreadsheetCellBudget);
  EXPECT_TRUE(big->text.endsWith("x19999"));

  // The same budget holds in OpenDocument spreadsheets.
  QString table = "<office:spreadsheet><table:table table:name='T'>";
  // 5,001 rows of four cells make 20,004, four more than the budget allows.
  for (int i = 0; i < 5001; ++i) {
    table += "<table:table-row>";
    for (int j = 0; j < 4; ++j) table += "<table:table-cell office:value-type='string'><text:p>c</text:p></table:table-cell>";
    table += "</table:table-row>";
  }
  table += "</table:table></office:spreadsheet>";
  const auto ods = extractOpenDocument(makeZip({xmlEntry("content.xml", odfContent(table))}), "ods");
  ASSERT_TRUE(ods);
  // Each cell is a single c and the table name T has none, so counting that letter counts the
  // cells.
  EXPECT_EQ(ods->text.count(u'c'), kSpreadsheetCellBudget);
}

TEST(OfficeReader, OpenDocumentProseAndSpreadsheetRules) {
  // Paragraphs inside a table cell or list item become ordinary paragraphs. The framed one does
  // not: it becomes a line of the paragraph that anchors it, giving outer, framed and end on three
  // lines. The blank paragraph at the end is dropped.
  const QString prose = odfContent(
      "<office:text><text:h>Head</text:h><text:p>a<text:s/>b</text:p>"
      "<table:table><table:table-row><table:table-cell><text:p>cell one</text:p><text:p>cell two</text:p>"
      "</table:table-cell></table:table-row></table:table>"
      "<text:p>outer <draw:frame><draw:text-box><text:p>framed</text:p></draw:text-box></draw:frame>end</text:p>"
      "<text:list><text:list-item><text:p>item</text:p></text:list-item></text:list><text:p>   </text:p></office:text>");
  const QString meta = "<office:document-meta><office:meta><meta:initial-creator>First Author</meta:initial-creator>"
                       "<dc:title>Prose</dc:title></office:meta></office:document-meta>";
  // The three extensions share the prose rules, so one content part must read the same under each
  // of them.
  for (const char* ext : {"odt", "odp", "odg"}) {
    const auto doc = extractOpenDocument(makeZip({xmlEntry("content.xml", prose), xmlEntry("meta.xml", meta)}), ext);
    ASSERT_TRUE(doc) << ext;
    EXPECT_EQ(doc->text, "Head\n\na b\n\ncell one\n\ncell two\n\nouter\nframed\nend\n\nitem");
    EXPECT_EQ(doc->metadata.title(), "Prose");
    EXPECT_EQ(doc->metadata.author(), "First Author");  // from the initial creator when dc:creator is absent
  }

  // The float cell is dropped although it carries display text. Two paragraphs in one cell are
  // joined by a line break, a covered cell is skipped, and a cell repeated three times is taken
  // once. A table without a name still gives its text, and a table without text does not even give
  // its name.
  const QString spreadsheet = odfContent(
      "<office:spreadsheet><table:table table:name='Sheet'><table:table-row>"
      "<table:table-cell office:value-type='float' office:value='3'><text:p>three</text:p></table:table-cell>"
      "<table:table-cell office:value-type='string'><text:p>two</text:p><text:p>lines</text:p></table:table-cell>"
      "<table:covered-table-cell office:value-type='string'><text:p>covered</text:p></table:covered-table-cell>"
      "<table:table-cell table:number-columns-repeated='3' office:value-type='string'><text:p>rep</text:p></table:table-cell>"
      "</table:table-row><table:table-row><table:table-cell/></table:table-row></table:table>"
      "<table:table table:name=''><table:table-row><table:table-cell office:value-type='string'><text:p>unnamed</text:p>"
      "</table:table-cell></table:table-row></table:table>"
      "<table:table table:name='Empty'><table:table-row><table:table-cell/></table:table-row></table:table>"
      "</office:spreadsheet>");
  const auto ods = extractOpenDocument(makeZip({xmlEntry("content.xml", spreadsheet)}), "ods");
  ASSERT_TRUE(ods);
  EXPECT_EQ(ods->text, "Sheet\n\ntwo\nlines\trep\n\nunnamed");
}

// Tabs, runs of spaces and line breaks are elements of their own; paragraphs
// of a frame or text box anchored in a paragraph are lines of it. Comments and
// deleted text are not.
TEST(OfficeReader, OpenDocumentTabsSpacesBreaksAndFramesSeparateWords) {
  // The space element asks for three spaces but one appears in the result. The tracked deletion
  // and the annotation hold paragraphs of their own, so they must be skipped as whole elements,
  // with the author names and date inside them. "Census" and " data" then join across the
  // annotation.
  const QString prose = odfContent(
      "<office:text><text:p>relay-type<text:tab/>third-party<text:s text:c='3'/>tools</text:p>"
      "<text:p>Population<text:line-break/>in millions</text:p>"
      "<text:tracked-changes><text:changed-region><text:deletion><office:change-info><dc:creator>Editor</dc:creator>"
      "</office:change-info><text:p>deleted words</text:p></text:deletion></text:changed-region></text:tracked-changes>"
      "<text:p>Census<office:annotation><dc:creator>Jane</dc:creator><dc:date>2020-01-01T10:00:00</dc:date>"
      "<text:p>check this</text:p></office:annotation><office:annotation-end/> data</text:p>"
      "<text:p><draw:frame><draw:text-box><text:p>Institute</text:p><text:p>Freie <text:span>Universität</text:span>"
      "</text:p></draw:text-box></draw:frame>Berlin</text:p></office:text>");
  const auto odt = extractOpenDocument(makeZip({xmlEntry("content.xml", prose)}), "odt");
  ASSERT_TRUE(odt);
  EXPECT_EQ(odt->text, "relay-type\tthird-party tools\n\nPopulation\nin millions\n\nCensus data\n\nInstitute\nFreie "
                       "Universität\nBerlin");

  // The annotation comes before the cell's own paragraph and must not be taken for its text. A tab
  // element inside a cell stays a tab, so "a" and "b" come out looking like two cells.
  const QString spreadsheet = odfContent(
      "<office:spreadsheet><table:table table:name='Census'><table:table-row>"
      "<table:table-cell office:value-type='string'><text:p>Population</text:p><text:p>in millions</text:p>"
      "</table:table-cell><table:table-cell office:value-type='string'><office:annotation><dc:creator>Jane</dc:creator>"
      "<text:p>a note</text:p></office:annotation><text:p>a<text:tab/>b</text:p>"
      "</table:table-cell></table:table-row></table:table></office:spreadsheet>");
  const auto ods = extractOpenDocument(makeZip({xmlEntry("content.xml", spreadsheet)}), "ods");
  ASSERT_TRUE(ods);
  EXPECT_EQ(ods->text, "Census\n\nPopulation\nin millions\ta\tb");
}

// A member that would inflate past the cap is treated as missing: a required
// one makes the file unreadable, an optional one is passed over.
TEST(OfficeReader, ZipBombMembersCountAsMissing) {
  // One byte over the largest size a member may have, the smallest size that must be refused.
  const QByteArray huge(ZipArchive::kMaxMemberSize + 1, ' ');
  // The readable title does not help here, because the document part is the required one.
  EXPECT_FALSE(extractDocx(makeZip({{"word/document.xml", huge}, xmlEntry("docProps/core.xml", kCore)})));
  // The sheet's cell is inline, so it can be read without the refused shared strings.
  const auto doc = extractXlsx(makeZip({{"xl/sharedStrings.xml", huge},
                                        xmlEntry("xl/worksheets/sheet1.xml", sheet("<row>" + inlineCell("safe") + "</row>"))}));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, "safe");
}

// A ZIP may give one name to many entries; a slide or sheet named so is read
// once, so that one small part cannot be read a thousand times.
TEST(OfficeReader, APartNamedByManyEntriesIsReadOnce) {
  const QString para = "<a:p><a:r><a:t>Hello</a:t></a:r></a:p>";
  // The entries are built under different names and renamed in the finished bytes. The names have
  // equal length, so the sizes and offsets stored in the archive stay right, and the replacement
  // covers every place where a name is written.
  QByteArray pptx = makeZip({xmlEntry("ppt/slides/slide1.xml", slide(para)), xmlEntry("ppt/slides/slideX.xml", slide(para)),
                             xmlEntry("ppt/slides/slideY.xml", slide(para))});
  pptx.replace("slideX.xml", "slide1.xml").replace("slideY.xml", "slide1.xml");
  const auto slides = extractPptx(pptx);
  ASSERT_TRUE(slides);
  // Three entries now share one name, and reading each of them would give the word three times.
  EXPECT_EQ(slides->text, "Hello");

  const QString rows = sheet("<row>" + inlineCell("cell") + "</row>");
  QByteArray xlsx = makeZip({xmlEntry("xl/worksheets/sheet1.xml", rows), xmlEntry("xl/worksheets/sheetX.xml", rows)});
  // The same renaming for worksheets, which have to follow the rule as slides do.
  xlsx.replace("sheetX.xml", "sheet1.xml");
  const auto sheets = extractXlsx(xlsx);
  ASSERT_TRUE(sheets);
  EXPECT_EQ(sheets->text, "cell");
}
