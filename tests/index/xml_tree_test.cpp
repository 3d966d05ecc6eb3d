// The element tree: what counts as parsed, names as written, inner text and entities.
#include "index/xml_tree.h"

#include <gtest/gtest.h>

#include "index/reader_test_support.h"

using namespace cartolan;

TEST(XmlTree, RefusesWhatIsNotOneWellFormedElement) {
  const QStringList bad = {"", "   \n ", "<a>", "<a></b>", "<a/><b/>", "text only", "<?xml version=\"1.0\"?>",
                           "<a>&unclosed</a>", "<a x='1' x='2'/>"};
  for (const QString& text : bad) EXPECT_FALSE(parseXml(text)) << text.toStdString();
  EXPECT_TRUE(parseXml(QString(QChar(0xFEFF)) + "<?xml version=\"1.0\"?><a/>"));
  EXPECT_TRUE(parseXml("<!-- lead --><a/>\n"));
}

TEST(XmlTree, NamesKeepTheirPrefixAndNamespacesAreNotResolved) {
  const auto root = parseXml(
      "<w:document xmlns:w='urn:w' xmlns:x='urn:w'><w:body><x:p>no</x:p><w:p w:rsid='7'>yes</w:p></w:body></w:document>");
  ASSERT_TRUE(root);
  const XmlElement* p = (*root)->firstDescendant(u"w:p");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->innerText(), "yes");
  EXPECT_EQ(p->attribute(u"w:rsid"), "7");
  EXPECT_EQ(p->attribute(u"rsid"), "");
  EXPECT_EQ(p->localName(), u"p");
  EXPECT_EQ((*root)->firstChild(u"w:p"), nullptr);
  EXPECT_EQ((*root)->descendants(u"x:p").size(), 1u);
}

TEST(XmlTree, InnerTextJoinsTextAndCDataInDocumentOrder) {
  const auto root = parseXml("<a>one<b>two<c><![CDATA[<three>]]></c></b><!-- no --><?pi no?>four</a>");
  ASSERT_TRUE(root);
  EXPECT_EQ((*root)->innerText(), "onetwo<three>four");
}

TEST(XmlTree, DecodesPredefinedEntitiesAndKeepsOthersAsWritten) {
  const auto root = parseXml("<a t='&lt;&amp;'>&lt;&gt;&amp;&quot;&apos;&#233;&#x1F600;&nbsp;&copy;</a>");
  ASSERT_TRUE(root);
  EXPECT_EQ((*root)->innerText(), QString::fromUtf16(u"<>&\"'é😀&nbsp;&copy;"));
  EXPECT_EQ((*root)->attribute(u"t"), "<&");
  // With an external DTD the reader reports such references instead.
  const auto xhtml = parseXml(
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">"
      "<html><p>a&nbsp;b</p></html>");
  ASSERT_TRUE(xhtml);
  EXPECT_EQ((*xhtml)->innerText(), "a&nbsp;b");
}

TEST(XmlTree, ExpandingDeclaredEntitiesIsBounded) {
  // The classic "billion laughs": the reader's own expansion limit refuses it.
  QString xml = "<!DOCTYPE a [<!ENTITY e0 \"haha\">";
  for (int i = 1; i < 10; ++i)
    xml += QString("<!ENTITY e%1 \"%2\">").arg(i).arg(QString("&e%1;").arg(i - 1).repeated(10));
  xml += "]><a>&e9;</a>";
  EXPECT_FALSE(parseXml(xml));
}

TEST(XmlTree, RefusesNestingTooDeepToWalk) {
  EXPECT_TRUE(parseXml(QString("<a>").repeated(900) + QString("</a>").repeated(900)));
  EXPECT_FALSE(parseXml(QString("<a>").repeated(5000) + QString("</a>").repeated(5000)));
}

// Entities are declared only in a document type's internal subset: any such
// subset is refused before the reader expands anything, however small; a
// document type without one (every XHTML chapter has one) still parses.
TEST(XmlTree, DocumentTypesThatCanDeclareEntitiesAreRefused) {
  const QStringList refused = {
      "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY e 'x'>]><a>no use</a>",
      "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>",
      "<!DOCTYPE a [<!ENTITY % p '<!ENTITY e \"x\">'> %p;]><a>&e;</a>",
  };
  for (const QString& text : refused) EXPECT_FALSE(parseXml(text)) << text.toStdString();
  EXPECT_TRUE(parseXml("<!DOCTYPE html><html><p>a</p></html>"));
  // A mark cut between two pieces is still seen.
  XmlTreeBuilder builder;
  builder.feed(u"<!DOCTYPE a [<!ENT");
  builder.feed(u"ITY e 'x'>]><a>&e;</a>");
  EXPECT_FALSE(builder.finish());
}

// A tree that would pass its budget stops there and keeps what was read; an
// element or text left out by the options costs nothing and hands its kept
// descendants and text to the nearest kept ancestor.
TEST(XmlTree, TreesStopAtTheirBudgetAndKeepOnlyWhatIsAsked) {
  QString many = "<r>";
  for (int i = 0; i < 1000; ++i) many += QStringLiteral("<p>%1</p>").arg(i);
  many += "</r>";
  XmlTreeBuilder small({}, 20000);
  for (qsizetype at = 0; at < many.size(); at += 100) small.feed(QStringView(many).mid(at, 100));
  EXPECT_TRUE(small.stoppedAtBudget());
  const auto cut = small.finish();
  ASSERT_TRUE(cut);
  const auto paragraphs = (*cut)->descendants(u"p");
  EXPECT_GT(paragraphs.size(), 10u);
  EXPECT_LT(paragraphs.size(), 200u);
  EXPECT_EQ(paragraphs.front()->innerText(), "0");

  XmlReadOptions options;
  options.elements = {QStringLiteral("w:p"), QStringLiteral("w:t")};
  options.textInside = {QStringLiteral("w:t")};
  const auto pruned = parseXml(
      "<w:document><w:body>noise<w:p><w:pPr><w:t>in props</w:t></w:pPr><w:r><w:t>a<w:x>b</w:x></w:t>"
      "<w:instrText>field</w:instrText></w:r></w:p></w:body></w:document>",
      options);
  ASSERT_TRUE(pruned);
  EXPECT_EQ((*pruned)->name, "w:document");
  ASSERT_EQ((*pruned)->children.size(), 1u) << "w:body is left out, its paragraph handed up";
  const XmlElement* p = (*pruned)->firstChild(u"w:p");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->descendants(u"w:t").size(), 2u);
  EXPECT_EQ(p->innerText(), "in propsab") << "text only inside w:t, in document order";
  EXPECT_EQ((*pruned)->descendants(u"w:x").size(), 0u);
}

// One enormous text node is never handed to the reader whole.
TEST(XmlTree, ATextRunPastTheLimitStopsTheParse) {
  XmlTreeBuilder builder;
  builder.feed(u"<a><b>kept</b><c>");
  const QString run(1024 * 1024, u'z');
  int fed = 0;
  while (builder.feed(run)) ++fed;
  EXPECT_TRUE(builder.stoppedAtBudget());
  EXPECT_EQ(fed, int(kXmlMaxTextRun / run.size()) - 1);
  const auto root = builder.finish();
  ASSERT_TRUE(root);
  EXPECT_EQ((*root)->firstDescendant(u"b")->innerText(), "kept");
}
