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
