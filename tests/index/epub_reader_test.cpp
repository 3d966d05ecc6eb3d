// EPUB: books written by pandoc and LibreOffice, and hand-made packages for
// reading order, paths, markup rules and the failures.
#include "index/epub_reader.h"

#include <gtest/gtest.h>

#include "index/reader_test_support.h"

#include "index/markup_text.h"
#include "index/office_reader.h"
#include "index/zip_builder.h"

using namespace cartolan;
using cartolan::test::makeZip;
using cartolan::test::xmlEntry;
using cartolan::test::ZipEntry;

namespace {

// Names the package as OEBPS/content.opf, so relative hrefs in these books start from OEBPS/.
const QString kContainer = QStringLiteral(
    "<container version='1.0' xmlns='urn:oasis:names:tc:opendocument:xmlns:container'><rootfiles>"
    "<rootfile full-path='OEBPS/content.opf' media-type='application/oebps-package+xml'/></rootfiles></container>");

// Builds the package document from raw XML pieces. Unless the caller passes its own metadata, the
// book has the title "Book" and the author "Writer"; an empty string leaves it with neither.
QString package(const QString& manifest, const QString& spine,
                const QString& metadata = "<dc:title>Book</dc:title><dc:creator>Writer</dc:creator>") {
  return "<package xmlns='http://www.idpf.org/2007/opf' xmlns:dc='http://purl.org/dc/elements/1.1/'><metadata>" +
         metadata + "</metadata><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>";
}

// Wraps a body in a full XHTML page. The head title and the style rule are there to be left out:
// no expected text below contains them, so each chapter also checks that the head is skipped. The
// body goes in unescaped, so a case can hold entities or odd markup.
QString chapter(const QString& body) {
  return "<?xml version='1.0' encoding='utf-8'?><html xmlns='http://www.w3.org/1999/xhtml'><head><title>Head "
         "title</title><style>p { color: red }</style></head><body>" + body + "</body></html>";
}

// Zips a book with the mimetype entry first, as the EPUB container format asks. Chapter names are
// full paths inside the zip, so a chapter beside the package needs its own OEBPS/ prefix.
QByteArray epub(const QString& opf, const QList<ZipEntry>& chapters) {
  QList<ZipEntry> entries = {{"mimetype", "application/epub+zip", true},
                             xmlEntry("META-INF/container.xml", kContainer),
                             xmlEntry("OEBPS/content.opf", opf)};
  entries += chapters;
  return makeZip(entries);
}

}  // namespace

TEST(EpubReader, ReadsBooksWrittenByPandocAndLibreOffice) {
  // Goes through the choice by extension rather than straight to extractEpub, so that route is
  // covered too.
  const auto pandoc = extractByExtension(cartolan::test::readerFixture("ebooks/voyage-pandoc.epub"), "epub");
  ASSERT_TRUE(pandoc);
  EXPECT_EQ(pandoc->text,
            "The Northern Voyage\n\nAstrid Holm\n\n"
            "Departure\n\nThe ship left the harbour at dawn & the gulls followed.\n\n"
            "Fog lay over the fjord; the café by the pier stayed open.\n\n"
            "Return\n\nThree weeks later the crew came home with salt in their hair.");
  EXPECT_EQ(pandoc->metadata.title(), "The Northern Voyage");
  EXPECT_EQ(pandoc->metadata.author(), "Astrid Holm");

  const auto libreOffice = extractByExtension(cartolan::test::readerFixture("ebooks/harbour-lo.epub"), "epub");
  ASSERT_TRUE(libreOffice);
  // LibreOffice writes the tab as no-break spaces, which the markup rule keeps.
  EXPECT_EQ(libreOffice->text,
            "Ships at the pier\n\nThe lighthouse keeper counted forty-two ships.\n\n"
            "Fog" + QString(15, QChar(0x00A0)) + " rolled in at dawn; the café stayed open.\n\nHarbour dues: 12 €.\n\n"
            "High water\n\nLast line of the report.");
  EXPECT_EQ(libreOffice->metadata.title(), "Harbour Report");
  EXPECT_EQ(libreOffice->metadata.author(), "Maria Lind");
}

TEST(EpubReader, FollowsTheSpineNotTheManifest) {
  // Only c3, c2 and dup give text. For the repeated id the later manifest item wins, and its path
  // folds to OEBPS/Text/one.xhtml. The frag item keeps "#part" in its path and so matches no
  // entry; were the fragment cut off, "one" would come before "two". References that are unknown,
  // empty or without an id, items without an href and files absent from the zip are passed over.
  const QString opf = package(
      "<item id='c1' href='Text/one.xhtml'/><item id='c2' href='../Text/two.xhtml'/>"
      "<item id='c3' href='/Top/three.xhtml'/><item id='frag' href='Text/one.xhtml#part'/>"
      "<item id='' href='Text/one.xhtml'/><item id='nohref'/><item id='dup' href='Text/missing.xhtml'/>"
      "<item id='dup' href='./Text/../Text/one.xhtml'/><item id='gone' href='Text/gone.xhtml'/>"
      "<item id='banner' href='Text/banner.xhtml'/>",
      "<itemref idref='c3'/><itemref idref='unknown'/><itemref idref='frag'/><itemref idref=''/>"
      "<itemref/><itemref idref='nohref'/><itemref idref='gone'/><itemref idref='banner'/>"
      "<itemref idref='c2'/><itemref idref='dup'/>");
  // The entries sit where the hrefs lead: "../Text/two.xhtml" climbs out of OEBPS, and
  // "/Top/three.xhtml" starts at the root of the zip. The banner page is found, but its accuracy
  // notice must not reach the text.
  const auto doc = extractEpub(epub(opf, {xmlEntry("OEBPS/Text/one.xhtml", chapter("<p>one</p>")),
                                          xmlEntry("Text/two.xhtml", chapter("<p>two</p>")),
                                          xmlEntry("Top/three.xhtml", chapter("<p>three</p>")),
                                          xmlEntry("OEBPS/Text/banner.xhtml",
                                                   chapter("<p>The text on this page is estimated to be only 87.45 %"
                                                           " accurate</p>"))}));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, "three\n\ntwo\n\none");
  EXPECT_EQ(doc->metadata.title(), "Book");
  EXPECT_EQ(doc->metadata.author(), "Writer");
}

TEST(EpubReader, ResolvesHrefsAgainstThePackageFolder) {
  struct Case {
    QString base, href, expected;
  };
  // A ".." at the root has nothing left to remove and is dropped. Empty segments count for
  // nothing: from "a/b/", "..//../c.xhtml" goes up twice and ends at "c.xhtml". Percent escapes
  // and fragments are kept as written.
  const QList<Case> cases = {
      {"OEBPS/", "../Text/ch1.xhtml", "Text/ch1.xhtml"},
      {"OEBPS/", "/Text/ch1.xhtml", "Text/ch1.xhtml"},
      {"OEBPS/", "Text/./ch1.xhtml", "OEBPS/Text/ch1.xhtml"},
      {"", "../../ch1.xhtml", "ch1.xhtml"},
      {"a/b/", "..//../c.xhtml", "c.xhtml"},
      {"OEBPS/", "ch%201.xhtml#x", "OEBPS/ch%201.xhtml#x"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveEpubPath(c.base, c.href), c.expected) << c.href.toStdString();
}

TEST(EpubReader, MissingContainerOrPackageGivesNone) {
  const QString opf = package("<item id='c' href='c.xhtml'/>", "<itemref idref='c'/>");
  const ZipEntry chapterEntry = xmlEntry("OEBPS/c.xhtml", chapter("<p>text</p>"));
  // The complete book is read first, so each refusal below can be put down to the one part that
  // was taken away or spoiled.
  EXPECT_TRUE(extractEpub(epub(opf, {chapterEntry})));
  EXPECT_FALSE(extractEpub("no zip"));
  EXPECT_FALSE(extractEpub(makeZip({xmlEntry("OEBPS/content.opf", opf), chapterEntry})));
  // A container that lists no package, then one whose package path is empty.
  EXPECT_FALSE(extractEpub(makeZip({xmlEntry("META-INF/container.xml", "<container><rootfiles/></container>"),
                                    xmlEntry("OEBPS/content.opf", opf), chapterEntry})));
  EXPECT_FALSE(extractEpub(makeZip({xmlEntry("META-INF/container.xml", "<container><rootfile full-path=''/></container>"),
                                    xmlEntry("OEBPS/content.opf", opf), chapterEntry})));
  // The container is sound here, but the package it names is not in the zip; in the next case the
  // package is there and its XML breaks off.
  EXPECT_FALSE(extractEpub(makeZip({xmlEntry("META-INF/container.xml", kContainer), chapterEntry})));
  EXPECT_FALSE(extractEpub(epub("<package><manifest>", {chapterEntry})));
  // No readable chapter and no metadata: nothing; metadata alone: a document without text.
  EXPECT_FALSE(extractEpub(epub(package("<item id='c' href='c.xhtml'/>", "<itemref idref='c'/>", ""), {})));
  // No spine and no chapters, yet the title alone is enough for a document. The blanks around it
  // are trimmed.
  const auto titleOnly = extractEpub(epub(package("", "", "<dc:title> T </dc:title>"), {}));
  ASSERT_TRUE(titleOnly);
  EXPECT_EQ(titleOnly->text, "");
  EXPECT_EQ(titleOnly->metadata.title(), "T");
}

// Every member under one folder: the container is looked for one level down
// when it is missing at the top, and only when exactly one folder holds one.
TEST(EpubReader, ABookPackedInsideAFolderIsReadFromThere) {
  // The second href starts with a slash, and its root is the folder that holds the book: it must
  // lead to book/OEBPS/Text/d.xhtml, not to the top of the zip.
  const QString opf = package("<item id='c' href='Text/c.xhtml'/><item id='d' href='/OEBPS/Text/d.xhtml'/>",
                              "<itemref idref='c'/><itemref idref='d'/>");
  // The container is the same as for an unpacked book, so its OEBPS/content.opf must also be taken
  // relative to book/.
  const QList<ZipEntry> inFolder = {{"book/mimetype", "application/epub+zip", true},
                                    xmlEntry("book/META-INF/container.xml", kContainer),
                                    xmlEntry("book/OEBPS/content.opf", opf),
                                    xmlEntry("book/OEBPS/Text/c.xhtml", chapter("<p>debian reference</p>")),
                                    xmlEntry("book/OEBPS/Text/d.xhtml", chapter("<p>rooted href</p>"))};
  const auto book = extractEpub(makeZip(inFolder));
  ASSERT_TRUE(book);
  EXPECT_EQ(book->text, "debian reference\n\nrooted href");
  EXPECT_EQ(book->metadata.title(), "Book");

  QList<ZipEntry> twoFolders = inFolder;
  // The other folder has a container but no package. It still makes the choice ambiguous, because
  // containers are counted, not readable books.
  twoFolders.append(xmlEntry("other/META-INF/container.xml", kContainer));
  EXPECT_FALSE(extractEpub(makeZip(twoFolders)));
  // Two levels down is too deep, even though this is the only container in the zip.
  EXPECT_FALSE(extractEpub(makeZip({xmlEntry("a/b/META-INF/container.xml", kContainer),
                                    xmlEntry("a/b/OEBPS/content.opf", opf)})));
  // A container at the top wins over one in a folder.
  QList<ZipEntry> both = inFolder;
  both.append(xmlEntry("META-INF/container.xml", kContainer));
  // This package lists only t.xhtml, so text from the book folder would show that the wrong
  // container was used.
  both.append(xmlEntry("OEBPS/content.opf", package("<item id='t' href='t.xhtml'/>", "<itemref idref='t'/>")));
  both.append(xmlEntry("OEBPS/t.xhtml", chapter("<p>top</p>")));
  const auto top = extractEpub(makeZip(both));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->text, "top");
}

TEST(MarkupText, WellFormedChapters) {
  struct Case {
    QString body, expected;
  };
  // Blocks are set apart by a blank line, and runs of white space inside one shrink to a single
  // space. Inline tags add nothing, so "in<span>line</span>" reads "inline". Scripts and CDATA are
  // dropped, and &nbsp;, which XML does not define, stays as written. A figure's caption follows
  // on the next line without a blank one.
  const QList<Case> cases = {
      {"<p>a</p><p>b</p>", "a\n\nb"},
      {"<p>one<br/>two</p>", "one\n\ntwo"},
      {"<p>x</p><script>var hidden = 1;</script><p>y</p>", "x\n\ny"},
      {"<p>fish &amp; chips&nbsp;now</p>", "fish & chips&nbsp;now"},
      {"<div>  spaced \t out  </div>\n\n\n\n<div>next</div>", "spaced out\n\nnext"},
      {"<p>in<span>line</span> <em>words</em></p>", "inline words"},
      {"<ul><li>first</li><li>second</li></ul>", "first\n\nsecond"},
      {"<h2>Title</h2><section><p><![CDATA[hidden]]>shown</p></section>", "Title\n\nshown"},
      {"<P>upper</P><svg:svg xmlns:svg='urn:svg'><svg:title>t</svg:title></svg:svg>", "upper\nt"},
      // Lists, definitions, tables and the parts of a page break words apart.
      {"<dl><dt>apt</dt><dd>installs packages</dd><dt>dpkg</dt><dd>unpacks them</dd></dl>",
       "apt\n\ninstalls packages\n\ndpkg\n\nunpacks them"},
      {"<table><caption>Sizes</caption><tr><th>Name</th><th>Size</th></tr><tr><td>base</td><td>12</td></tr></table>",
       "Sizes\n\nName\n\nSize\n\nbase\n\n12"},
      {"<header>Top</header><nav>Menu</nav><pre>code</pre><figure>pic<figcaption>Caption</figcaption></figure>"
       "<aside>Note</aside><blockquote>Quote</blockquote><h4>Four</h4><footer>End</footer>",
       "Top\n\nMenu\n\ncode\n\npic\nCaption\n\nNote\n\nQuote\n\nFour\n\nEnd"},
      {"<ol><li>one</li></ol>after<hr/>rule", "one\n\nafter\n\nrule"},
  };
  for (const Case& c : cases) EXPECT_EQ(textFromMarkup(chapter(c.body)), c.expected) << c.body.toStdString();
}

TEST(MarkupText, ChaptersThatAreNotXmlFallBackToLooseHtml) {
  // The unclosed br is not XML, which sends the page to the loose rules. There a br gives one line
  // break, where the XML route gives a blank line.
  EXPECT_EQ(textFromMarkup("<html><body><p>one<br>two</p></body></html>"), "one\ntwo");
  EXPECT_EQ(textFromMarkup("<p>fish &amp; chips&nbsp;now &amp;lt; then"), "fish & chips now < then");
}

TEST(MarkupText, LooseHtmlRules) {
  struct Case {
    QString html, expected;
  };
  // Tags are cut out by pattern here, so the results differ from the XML route: an inline tag
  // leaves a space ("a bold c"), and a script loses its tags but keeps its body. A "<" that no ">"
  // closes stays as text, and so does an unknown entity such as &copy;. Entities must be decoded
  // after the tags are removed, or &lt;p&gt; would vanish as a tag.
  const QList<Case> cases = {
      {"<P CLASS='x'>a</P><DIV>b</div>", "a\n\nb"},
      {"<title>Name</title>text", "Name\ntext"},
      {"a<b>bold</b>c", "a bold c"},
      {"x < y and <unclosed", "x < y and <unclosed"},
      {"&lt;p&gt; &quot;q&quot; &#39;s&#39; &apos;t&apos; &copy;", "<p> \"q\" 's' 't' &copy;"},
      {"a\u00A0\u00A0 \t b", "a b"},
      {"<script>var x = 1;</script>kept", "var x = 1; kept"},
      {"  line one  \n\n\n\n\n  line two \n", "line one\n\nline two"},
      {"<mbp:pagebreak/>end<hr>", "end"},
      {"<br/><brx>", ""},
      {"<dl><dt>apt</dt><dd>tool</dd></dl><TABLE><tr><td>a</td><TD>b</TD></tr></TABLE><thead>x</thead>",
       "apt\n\ntool\n\na\n\nb\n\nx"},
  };
  for (const Case& c : cases) EXPECT_EQ(textFromLooseHtml(c.html), c.expected) << c.html.toStdString();
}
