// Note bodies: what the stored form reads back as, and what is written, so
// that other devices and the note editor read the same body.
#include <gtest/gtest.h>

#include <optional>

#include "model/rich_note.h"

namespace cartolan {
namespace {

// Checks RichNote as a converter between three things: the stored text, the plain text and an
// optional delta that carries formatting. Stored text is either the plain text itself or a JSON
// object with a version, the delta and the plain text. Parsing falls back to the whole stored text
// when that object is not well formed, so nothing a user typed is lost. The delta is compared as
// text throughout, since it has to pass through reading and writing unchanged.
const QString kFormatted =
    QStringLiteral(R"([{"insert":"Hi","attributes":{"bold":true}},{"insert":" there\n"}])");

TEST(RichNote, ParsesStoredBodies) {
  // The raw literals hold \n as two characters, a JSON escape, while the expected plain text below
  // has a real line break: parsing must decode the plain text but leave the escapes inside the
  // delta alone.
  const QString v1 = QStringLiteral(R"({"cartolan_note":1,"delta":)") + kFormatted +
                     QStringLiteral(R"(,"plain":"Hi there\n"})");
  // Another writer's spacing and key order: the delta comes back character for character.
  const QString spaced =
      QStringLiteral("{ \"plain\" : \"p\\u00e9 \\\"q\\\"\" ,\n \"delta\" : [ {\"attributes\": {\"italic\": true},"
                     " \"insert\": \"p\"} ], \"cartolan_note\" : 1 }");
  const QString notJson = QStringLiteral("{this is not json");
  const QString versionAsText = QStringLiteral(R"({"cartolan_note":"1","delta":[],"plain":"x"})");
  // Three outcomes are covered. Versions 0 and 1 give the plain text and the delta; a higher
  // version gives its plain text only; a malformed object gives back the stored text whole, with
  // no delta. The version 100000000000000000000 is too large for 64 bits and must still count as a
  // higher one, not wrap round or make the object malformed.
  const struct {
    const char* name;
    QString stored;
    QString plain;
    std::optional<QString> delta;
  } cases[] = {
      {"empty", QString(), QString(), std::nullopt},
      {"plain text", QStringLiteral("Buy milk\n{not json}"), QStringLiteral("Buy milk\n{not json}"), std::nullopt},
      {"leading space before a brace is plain", QStringLiteral(" {\"a\":1}"), QStringLiteral(" {\"a\":1}"),
       std::nullopt},
      {"version 1", v1, QStringLiteral("Hi there\n"), kFormatted},
      {"version 0 still carries its delta",
       QStringLiteral(R"({"cartolan_note":0,"delta":[],"plain":"z"})"), QStringLiteral("z"), QStringLiteral("[]")},
      {"other spacing and order", spaced, QStringLiteral("p\u00e9 \"q\""),
       QStringLiteral("[ {\"attributes\": {\"italic\": true}, \"insert\": \"p\"} ]")},
      {"a later version gives the plain text alone",
       QStringLiteral(R"({"cartolan_note":2,"delta":[],"plain":"from the future"})"),
       QStringLiteral("from the future"), std::nullopt},
      {"a version far above 1", QStringLiteral(R"({"cartolan_note":100000000000000000000,"delta":[],"plain":"y"})"),
       QStringLiteral("y"), std::nullopt},
      {"version written as text", versionAsText, versionAsText, std::nullopt},
      {"invalid JSON", notJson, notJson, std::nullopt},
      {"an empty object", QStringLiteral("{}"), QStringLiteral("{}"), std::nullopt},
      {"delta not a list", QStringLiteral(R"({"cartolan_note":1,"delta":{},"plain":"x"})"),
       QStringLiteral(R"({"cartolan_note":1,"delta":{},"plain":"x"})"), std::nullopt},
      {"plain missing", QStringLiteral(R"({"cartolan_note":1,"delta":[]})"),
       QStringLiteral(R"({"cartolan_note":1,"delta":[]})"), std::nullopt},
      {"plain not a text", QStringLiteral(R"({"cartolan_note":1,"delta":[],"plain":7})"),
       QStringLiteral(R"({"cartolan_note":1,"delta":[],"plain":7})"), std::nullopt},
      {"trailing text after the object", QStringLiteral(R"({"cartolan_note":1,"delta":[],"plain":"x"} tail)"),
       QStringLiteral(R"({"cartolan_note":1,"delta":[],"plain":"x"} tail)"), std::nullopt},
  };
  for (const auto& c : cases) {
    const RichNote note = RichNote::parse(c.stored);
    EXPECT_EQ(note.plain(), c.plain) << c.name;
    // Compares optionals, so a delta that is absent differs from an empty list: version 0 must
    // give "[]", not nothing.
    EXPECT_EQ(note.delta(), c.delta) << c.name;
  }
}

// Without a delta there is no JSON wrapper, even for text that starts with a brace. Such text
// reads back as itself because it lacks the wrapper's fields. Spaces and the \r\n line ending are
// kept too.
TEST(RichNote, PlainTextEncodesAsItself) {
  for (const QString& typed : {QString(), QStringLiteral("  two  spaces  "), QStringLiteral("{\"looks\":\"like json\"}"),
                               QStringLiteral("Gr\u00fc\u00dfe \U0001F600\r\nline")}) {
    EXPECT_EQ(RichNote(typed).encode(), typed);
  }
}

TEST(RichNote, EncodesTheCompactFormWithoutTouchingTheDelta) {
  // Integers beyond a double's precision and the editor's key order must survive.
  const QString delta = QStringLiteral(
      R"([{"insert":{"image":"a.png"},"attributes":{"width":12345678901234567891,"alt":"x"}},{"insert":"\n"}])");
  // Quotes, the backslash, the tab, the line break and the control character have to be escaped in
  // JSON; the emoji is written as it is.
  const QString plain = QStringLiteral("Quote \"this\"\\ and\ttab\n\u0001 \U0001F600");
  const RichNote note(plain, delta);
  // The expected text fixes the key order and the lack of spaces as well as the escapes. The emoji
  // is in an ordinary literal because a raw one would keep \U0001F600 as typed.
  EXPECT_EQ(note.encode(), QStringLiteral(R"({"cartolan_note":1,"delta":)") + delta +
                               QStringLiteral(R"(,"plain":"Quote \"this\"\\ and\ttab\n\u0001 )") +
                               QStringLiteral("\U0001F600\"}"));
  EXPECT_EQ(RichNote::parse(note.encode()), note);
}

// A delta counts as formatting only if it is a list in which an insert has a non-empty attributes
// object. Anything else, invalid JSON included, is dropped without an error, and the note is then
// stored as plain text.
TEST(RichNote, EditorKeepsTheDeltaOnlyWhenFormattingWasApplied) {
  const struct {
    const char* name;
    QString delta;
    bool kept;
  } cases[] = {
      {"bold run", kFormatted, true},
      {"no attributes", QStringLiteral(R"([{"insert":"plain\n"}])"), false},
      {"empty attributes", QStringLiteral(R"([{"insert":"a","attributes":{}}])"), false},
      {"attributes not an object", QStringLiteral(R"([{"insert":"a","attributes":true}])"), false},
      {"not a list", QStringLiteral(R"({"attributes":{"bold":true}})"), false},
      {"not JSON", QStringLiteral("[{"), false},
  };
  for (const auto& c : cases) {
    const RichNote note = RichNote::fromEditor(QStringLiteral("a"), c.delta);
    EXPECT_EQ(note.delta().has_value(), c.kept) << c.name;
    if (c.kept) {
      // A kept delta is the editor's own text, not a rewritten form of it.
      EXPECT_EQ(*note.delta(), c.delta) << c.name;
    }
  }
}

// The plain text alone decides: the second note is empty although its delta holds "Hi there".
// White space of any of these kinds counts as blank, and a parsed note follows the same rule as
// one built directly.
TEST(RichNote, EmptyMeansBlankPlainText) {
  EXPECT_TRUE(RichNote(QStringLiteral(" \n\t ")).isEmpty());
  EXPECT_TRUE(RichNote(QString(), kFormatted).isEmpty());
  EXPECT_FALSE(RichNote(QStringLiteral(" x ")).isEmpty());
  EXPECT_TRUE(RichNote::parse(QStringLiteral(R"({"cartolan_note":1,"delta":[],"plain":"  "})")).isEmpty());
}

}  // namespace
}  // namespace cartolan
