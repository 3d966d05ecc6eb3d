// The licences of the libraries built into the program, and how a plain-text
// licence is cut into the paragraphs the licence pages show.
#include <gtest/gtest.h>

#include <QStringList>

#include "data/licence_registry.h"
#include "data/user_error.h"
#include "support/qt_printers.h"

namespace cartolan {

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// LicenceParagraph and outside the unnamed one below. A failed comparison then shows text, indent
// and centring.
void PrintTo(const LicenceParagraph& p, std::ostream* out) {
  *out << "{" << p.text.toStdString() << ", " << p.indent << ", " << p.centred << "}";
}

namespace {

TEST(Licences, TheProgramsLibrariesAreRegisteredWithReadableTexts) {
  // The registry is one shared instance, so entries left by another test would join the list
  // compared below.
  LicenceRegistry::instance().clear();
  registerLibraryLicences();
  const QList<LicenceEntry> entries = LicenceRegistry::instance().entries();
  QStringList names;
  for (const LicenceEntry& e : entries) names << e.names;
  EXPECT_EQ(names,
            (QStringList{QStringLiteral("Qt"), QStringLiteral("QCoro"), QStringLiteral("SQLite"),
                         QStringLiteral("llama.cpp"), QStringLiteral("ggml"), QStringLiteral("ONNX Runtime"),
                         QStringLiteral("libsodium"), QStringLiteral("QtKeychain"), QStringLiteral("libzip"),
                         QStringLiteral("zlib"), QStringLiteral("libheif"),
                         QStringLiteral("libpng"), QStringLiteral("LibTIFF")}));
  for (const LicenceEntry& e : entries) {
    // A text that comes back empty or as a single lump fails here, with the library's names in the
    // message.
    const QList<LicenceParagraph> paragraphs = licenceParagraphs(e.text());
    EXPECT_GE(paragraphs.size(), 2) << e.names.join(u',').toStdString();
  }
  LicenceRegistry::instance().clear();
}

TEST(LicenceParagraphs, SplitAtBlankLinesWithTitlesListsAndIndents) {
  // Deeply indented title lines keep their line break, while ordinary lines are joined by a space
  // unless the next one starts with a list marker. A line holding only spaces and a tab ends a
  // paragraph. The first line sets the indent: four spaces or one tab give 2, and the ten spaces
  // on a later line neither deepen nor centre it.
  const QList<LicenceParagraph> paragraphs = licenceParagraphs(QStringLiteral(
      "                   GNU LICENSE\r\n                 Version 3\r\n\r\n"
      "Permission is granted\nto anyone:\n1. keep this;\n(b) and that;\n- or this.\n \t \n"
      "    Indented twice\n  and joined.\n\n\n\tA tab is four.\n          Ten spaces centre it."));
  const QList<LicenceParagraph> expected = {
      {QStringLiteral("GNU LICENSE\nVersion 3"), 0, true},
      {QStringLiteral("Permission is granted to anyone:\n1. keep this;\n(b) and that;\n- or this."), 0, false},
      {QStringLiteral("Indented twice and joined."), 2, false},
      {QStringLiteral("A tab is four. Ten spaces centre it."), 2, false},
  };
  EXPECT_EQ(paragraphs, expected);
  EXPECT_TRUE(licenceParagraphs(QStringLiteral("\n \n")).isEmpty());
}

TEST(Licences, AMissingTextFailsWithItsName) {
  try {
    // FAIL is reached only when the call returns; the message must name the file without its
    // resource path.
    resourceLicenceText(QStringLiteral(":/licences/none.txt"));
    FAIL() << "no failure";
  } catch (const UserError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("The licence text none.txt is missing from this program."));
  }
}

}  // namespace
}  // namespace cartolan
