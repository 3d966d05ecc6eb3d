// The note editor's document and the rich-text delta: what other devices
// wrote survives, and the editor's own deltas read back unchanged.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <stdexcept>

#include "support/qt_printers.h"
#include "ui/library/note_delta.h"

namespace cartolan {
namespace {

// Loads the delta into a fresh document and serialises that document again, so whatever the
// document cannot carry is missing from the result.
QString roundTrip(const QString& delta) {
  QTextDocument document;
  fillFromDelta(document, delta);
  return deltaOf(document);
}

TEST(NoteDelta, NormalFormReadsBackUnchanged) {
  // Each case is already in the form deltaOf writes, because the comparison is exact text.
  // Neighbouring characters with equal attributes share one insert and attribute keys are in
  // alphabetical order. A final break without attributes joins a plain run before it, as in "
  // word\n", but stands alone after a formatted one, as after "all".
  const QString cases[] = {
      QStringLiteral(R"([{"insert":"abc\n"}])"),
      QStringLiteral(R"([{"insert":"a "},{"insert":"bold","attributes":{"bold":true}},{"insert":" word\n"}])"),
      QStringLiteral(R"([{"insert":"all","attributes":{"italic":true,"strike":true,"underline":true}},{"insert":"\n"}])"),
      QStringLiteral(R"([{"insert":"see "},{"insert":"here","attributes":{"link":"https://example.org/a?b=1"}},)"
                     R"({"insert":"\n"}])"),
      QStringLiteral(R"([{"insert":"one"},{"insert":"\n","attributes":{"list":"ordered"}},{"insert":"two"},)"
                     R"({"insert":"\n","attributes":{"list":"ordered"}},{"insert":"dot"},)"
                     R"({"insert":"\n","attributes":{"list":"bullet"}},{"insert":"mid"},)"
                     R"({"insert":"\n","attributes":{"align":"center"}},{"insert":"r"},)"
                     R"({"insert":"\n","attributes":{"align":"right"}},{"insert":"j"},)"
                     R"({"insert":"\n","attributes":{"align":"justify"}}])"),
      // Another device's attributes: a colour, a heading, a checklist, an
      // embed with its own attributes, an integer and a real.
      QStringLiteral(R"([{"insert":"red","attributes":{"bold":true,"color":"#e60000"}},)"
                     R"({"insert":"Title"},{"insert":"\n","attributes":{"header":1}},)"
                     R"({"insert":{"image":"https://example.org/p.png"},"attributes":{"width":"120"}},)"
                     R"({"insert":"todo"},{"insert":"\n","attributes":{"indent":2,"list":"checked"}},)"
                     R"({"insert":"size","attributes":{"size":1.5}},{"insert":"\n"}])"),
      // A note whose last line is empty, and a no-break space.
      QStringLiteral("[{\"insert\":\"a\u00a0b\\n\\n\"}]"),
  };
  for (const QString& delta : cases) EXPECT_EQ(roundTrip(delta).toStdString(), delta.toStdString());
}

// The delta holds three breaks, so the document has three blocks: "x y", the embed and an empty
// one. textOf gives the embed as U+FFFC and leaves out the last break, so the text ends in one
// "\n", not two. QTextDocument::toPlainText would turn the no-break space into an ordinary one,
// which is why textOf is checked for keeping it.
TEST(NoteDelta, DocumentTextHasNoFinalBreakAndKeepsNoBreakSpaces) {
  QTextDocument document;
  fillFromDelta(document, QStringLiteral("[{\"insert\":\"x\u00a0y\\n\"},{\"insert\":{\"image\":\"p\"}},"
                                         "{\"insert\":\"\\n\\n\"}]"));
  EXPECT_EQ(textOf(document), QStringLiteral("x\u00a0y\n\ufffc\n"));
  EXPECT_EQ(document.blockCount(), 3);
  // Filling must not count as an edit: otherwise a freshly opened note would look changed, and
  // undo could step back past its stored words.
  EXPECT_FALSE(document.isModified());
  EXPECT_FALSE(document.isUndoAvailable());
}

TEST(NoteDelta, KnownAttributesShowInTheDocument) {
  QTextDocument document;
  fillFromDelta(document, QStringLiteral(R"([{"insert":"b","attributes":{"bold":true}},{"insert":"one"},)"
                                         R"({"insert":"\n","attributes":{"list":"ordered","align":"center"}},)"
                                         R"({"insert":"two"},{"insert":"\n","attributes":{"list":"ordered"}}])"));
  const QTextBlock first = document.firstBlock();
  // The first fragment is only the bold "b"; "one" has another format and so forms a fragment of
  // its own.
  EXPECT_EQ(first.begin().fragment().charFormat().fontWeight(), QFont::Bold);
  EXPECT_EQ(first.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  // Fatal when null, because the list's format is read through this pointer below.
  ASSERT_NE(first.textList(), nullptr);
  // Consecutive ordered lines are one list, numbered on.
  EXPECT_EQ(first.next().textList(), first.textList());
  EXPECT_EQ(first.textList()->format().style(), QTextListFormat::ListDecimal);
}

TEST(NoteDelta, EditsKeepForeignAttributesOnTheirCharacters) {
  QTextDocument document;
  fillFromDelta(document, QStringLiteral(R"([{"insert":"red","attributes":{"color":"#e60000"}},{"insert":" plain"},)"
                                         R"({"insert":"\n","attributes":{"header":2}}])"));
  QTextCursor cursor(&document);
  // The end of the document lies before the last block's break, which is not a character of its
  // own here. The "!" therefore joins the plain run as " plain!", and the header stays on the
  // break that follows it.
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QStringLiteral("!"));
  EXPECT_EQ(deltaOf(document),
            QStringLiteral(R"([{"insert":"red","attributes":{"color":"#e60000"}},{"insert":" plain!"},)"
                           R"({"insert":"\n","attributes":{"header":2}}])"));
}

TEST(NoteDelta, SoftLineBreaksAreLines) {
  QTextDocument document;
  QTextCursor cursor(&document);
  // A line separator splits a line inside one block, so this document has a single block. Both
  // outputs still write "\n" for it, and the stored form does not tell a soft break from the end
  // of a paragraph.
  cursor.insertText(QStringLiteral("a") + QChar(QChar::LineSeparator) + QStringLiteral("b"));
  EXPECT_EQ(textOf(document), QStringLiteral("a\nb"));
  EXPECT_EQ(deltaOf(document), QStringLiteral(R"([{"insert":"a\nb\n"}])"));
}

TEST(NoteDelta, UnreadableDeltasThrowAndLeaveTheDocumentEmpty) {
  // Between them the cases cover text that is no JSON, a top level that is no array, operations
  // other than insert, an insert that is neither text nor an object, an element that is no object,
  // and attributes that are no object. The fourth starts with a good insert, so the document must
  // end empty even when the fault comes after readable words.
  const QString cases[] = {
      QStringLiteral("not json"),
      QStringLiteral(R"({"insert":"a"})"),
      QStringLiteral(R"([{"retain":3}])"),
      QStringLiteral(R"([{"insert":"a"},{"delete":1}])"),
      QStringLiteral(R"([{"insert":5}])"),
      QStringLiteral(R"(["a"])"),
      QStringLiteral(R"([{"insert":"a","attributes":3}])"),
  };
  for (const QString& delta : cases) {
    QTextDocument document;
    // The old words make the emptiness check mean something: a fill that threw without clearing
    // the document would leave them behind.
    document.setPlainText(QStringLiteral("old"));
    EXPECT_THROW(fillFromDelta(document, delta), std::invalid_argument) << delta.toStdString();
    EXPECT_TRUE(document.isEmpty()) << delta.toStdString();
  }
}

}  // namespace
}  // namespace cartolan
