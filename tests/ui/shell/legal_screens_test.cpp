// The legal pages and the licences: a document laid out on its own page (or
// why it could not be read), the licence groups in their order, the licences
// page and the texts of one package.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "data/licence_registry.h"
#include "data/user_error.h"
#include "support/screen_kit.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/navigator.h"
#include "ui/kit/panel.h"
#include "ui/kit/title_row.h"
#include "ui/shell/doc_view.h"
#include "ui/shell/legal_screen.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::click;
using test::findAll;
using test::findByName;
using test::findByText;
using test::showScreen;
using test::visibleTexts;

// Joins the texts on show into one line, which the assertions below print when they fail, so that
// the log tells what the screen held instead of the expected label.
std::string texts(QWidget* root) { return visibleTexts(root).join(QStringLiteral(" | ")).toStdString(); }

// Builds a registry entry whose text comes from a closure. The closure holds its own copy of the
// string, so `text()` still works after the arguments of this call are gone.
LicenceEntry entry(QStringList names, QString text = QStringLiteral("Some licence.")) {
  return LicenceEntry{std::move(names), [text] { return text; }};
}

// Takes the names in list order, so that one comparison checks both which groups exist and how
// they are sorted.
QStringList namesOf(const QList<LicenceGroup>& groups) {
  QStringList names;
  for (const LicenceGroup& group : groups) names << group.name;
  return names;
}

// A Markdown file of the test's own, for a legal page to read.
QString writeDocument(const QTemporaryDir& dir, const QString& markdown) {
  // The file lies inside the directory of the caller, who has to keep that object alive until the
  // screen has read the file: the directory is deleted with it.
  const QString path = dir.filePath(QStringLiteral("doc.md"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  // No explicit close is needed: the QFile goes out of scope at the return, which flushes and
  // closes it before a screen opens the same path.
  file.write(markdown.toUtf8());
  return path;
}

// The document holds one of each thing checked here: a level-one heading equal to the page's
// title, bold text, a link, and a table of two columns and two rows.
TEST(LegalScreen, LaysOutTheDocumentUnderItsTitleWithoutTheLevelOneHeading) {
  QTemporaryDir dir;
  const QString path = writeDocument(
      dir, QStringLiteral("# Terms of use\n\nRead **this** and [the terms](https://ai.google.dev/gemma/terms).\n\n"
                          "| Model | Use |\n|---|---|\n| Gemma | meaning |\n| Phi | answers |\n"));
  LegalScreen screen(LegalDocument::terms, path);
  showScreen(&screen);
  EXPECT_EQ(findAll<AppBar>(&screen).value(0)->title(), QStringLiteral("Terms of use"));
  // `value(0)` gives a null pointer for an empty list, so a page without a view ends at the
  // assertion and not in an out-of-range access.
  DocView* view = findAll<DocView>(&screen).value(0);
  ASSERT_NE(view, nullptr);
  // The search starts at the view and not at the screen, because the app bar shows the same words
  // and would be found too.
  EXPECT_EQ(findByText(view, QStringLiteral("Terms of use")), nullptr) << "only the app bar names it";
  // A head and two rows: two cards, each cell under its column's name.
  const QList<Panel*> cards = findAll<Panel>(&screen);
  // The count is asserted before the cards are indexed below, and a mismatch prints all the texts
  // of the page.
  ASSERT_EQ(cards.size(), 2) << texts(&screen);
  // The whole list is compared, so the order counts as well: column name, cell, next column name,
  // next cell. The head row gives no card of its own; its names come back in each card.
  EXPECT_EQ(visibleTexts(cards[0]), (QStringList{QStringLiteral("Model"), QStringLiteral("Gemma"),
                                                  QStringLiteral("Use"), QStringLiteral("meaning")}));
  EXPECT_EQ(visibleTexts(cards[1]), (QStringList{QStringLiteral("Model"), QStringLiteral("Phi"),
                                                  QStringLiteral("Use"), QStringLiteral("answers")}));
  // The link is named as one for assistive technology and in its tooltip.
  QLabel* paragraph = findAll<QLabel>(&screen, [](QLabel* l) { return l->text().contains(QStringLiteral("href")); })
                          .value(0);
  // The paragraph is the label whose rich text has an `href` in it, which is how the link of the
  // document appears once it is laid out.
  ASSERT_NE(paragraph, nullptr);
  // The accessible name is plain text: the bold marks and the anchor are gone, and the address is
  // spelled out behind the words of the link, before the full stop of the sentence.
  EXPECT_EQ(paragraph->accessibleName(),
            QStringLiteral("Read this and the terms, link to https://ai.google.dev/gemma/terms."));
  // The tooltip is the `title` attribute of the anchor itself. It holds the link's words and
  // address, not the sentence around them.
  EXPECT_TRUE(paragraph->text().contains(QStringLiteral("title=\"the terms, link to https://ai.google.dev/gemma/terms\"")));
  EXPECT_TRUE(paragraph->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
}

TEST(LegalScreen, AnAssetThatCannotBeReadSaysSoAndWhereTheTextIsPublished) {
  // The path has the form of a Qt resource, but nothing lies under that name, so the read fails
  // while the title, which comes from the kind of document, is still there.
  LegalScreen screen(LegalDocument::privacy, QStringLiteral(":/docs/legal/MISSING.md"));
  showScreen(&screen);
  EXPECT_EQ(findAll<AppBar>(&screen).value(0)->title(), QStringLiteral("Privacy policy"));
  auto* failure = findByName<QLabel>(&screen, QStringLiteral("legal-failure"));
  ASSERT_NE(failure, nullptr) << texts(&screen);
  // The message is checked at its beginning and its end. The reason given in between comes from
  // the failed read and may vary with the system or the Qt build.
  EXPECT_TRUE(failure->text().startsWith(QStringLiteral("This document could not be read from the app: ")));
  EXPECT_TRUE(failure->text().endsWith(QStringLiteral(". It is also published on vantorel.app.")))
      << failure->text().toStdString();
  // The failure text stands in place of the document: there must be no empty view beside it.
  EXPECT_TRUE(findAll<DocView>(&screen).isEmpty());
}

TEST(LegalScreen, BothDocumentsOfTheProgramAreReadable) {
  // No path is given here, so each screen reads the document the program itself brings along. The
  // screens are not shown either, which means that the constructor alone has to read and lay out
  // the text.
  for (const LegalDocument document : {LegalDocument::terms, LegalDocument::privacy}) {
    LegalScreen screen(document);
    EXPECT_EQ(findByName(&screen, QStringLiteral("legal-failure")), nullptr) << legalTitle(document).toStdString();
    EXPECT_EQ(findAll<DocView>(&screen).size(), 1);
  }
}

TEST(GroupLicences, PinnedNamesFirstThenTheOthersWhateverTheirCase) {
  // The entries are out of order on purpose, and the one with two names comes before the one that
  // names only the second of them.
  const QList<LicenceEntry> entries = {
      entry({QStringLiteral("cherry")}),
      entry({QStringLiteral("Atkinson Hyperlegible Mono")}),
      entry({QStringLiteral("Banana"), QStringLiteral("apple")}, QStringLiteral("shared")),
      entry({QStringLiteral("EmbeddingGemma 300M (Meaning search)")}),
      entry({QStringLiteral("apple")}, QStringLiteral("apple's own")),
  };
  // The names that are not pinned are sorted without regard to case. A plain comparison of
  // characters would put "Banana" before "apple", since a capital B (66) is lower than a small a
  // (97).
  const QList<LicenceGroup> groups = groupLicences(entries);
  // Phi and Qwen are missing: the other two pinned names keep their order.
  EXPECT_EQ(namesOf(groups), (QStringList{QStringLiteral("EmbeddingGemma 300M (Meaning search)"),
                                          QStringLiteral("Atkinson Hyperlegible Mono"), QStringLiteral("apple"),
                                          QStringLiteral("Banana"), QStringLiteral("cherry")}));
  // An entry naming two packages is in both groups; entries keep registry order.
  ASSERT_EQ(groups[2].entries.size(), 2);
  // The shared entry is third in the input and the package's own is fifth, so within the group the
  // shared one comes first.
  EXPECT_EQ(groups[2].entries[0].text(), QStringLiteral("shared"));
  EXPECT_EQ(groups[2].entries[1].text(), QStringLiteral("apple's own"));
  // Index 3 is "Banana", which only the shared entry names. Being in the group of "apple" as well
  // does not take the entry away from this one.
  ASSERT_EQ(groups[3].entries.size(), 1);
  EXPECT_EQ(groups[3].entries[0].text(), QStringLiteral("shared"));
  EXPECT_TRUE(groupLicences({}).isEmpty());
}

TEST(LicencesScreen, ListsTheGroupsWithTheirCountsAndOpensTheirTexts) {
  // A real window is needed because a click on a row opens the next page through its navigator.
  MainWindow window;
  showScreen(&window);
  const QList<LicenceEntry> entries = {
      entry({QStringLiteral("zlib")}, QStringLiteral("zlib licence")),
      entry({QStringLiteral("Qt")}, QStringLiteral("                 THE TITLE\n\nFirst text.\n  1. an item\n  2. another")),
      entry({QStringLiteral("Qt")}, QStringLiteral("Second text.")),
      entry({QStringLiteral("Qt")}, QStringLiteral("Third text.")),
  };
  // The entries are captured by value twice: once for the factory that makes the page and once for
  // the loader the screen calls, so neither depends on the local list.
  window.navigator()->open(Route::page(QStringLiteral("licences"), [entries] {
    return new LicencesScreen(QStringLiteral("Cartolan Desktop 0.9.6 (14)"), [entries] { return entries; });
  }));
  Page* page = window.navigator()->topPage();
  ASSERT_NE(qobject_cast<LicencesScreen*>(page), nullptr);
  EXPECT_EQ(findAll<AppBar>(page).value(0)->title(), QStringLiteral("Licences and notices"));
  for (const QString& line :
       {QStringLiteral("Cartolan"), QStringLiteral("Cartolan Desktop 0.9.6 (14)"),
        QStringLiteral("Gemma is provided under and subject to the Gemma Terms of Use found at ai.google.dev/gemma/terms."),
        QStringLiteral("Terms and licences")})
    EXPECT_NE(findByText(page, line), nullptr) << line.toStdString() << " in " << texts(page);

  // Each row is found by its object name, which is "licence:" followed by the name of the group.
  auto* qt = findByName<RowButton>(page, QStringLiteral("licence:Qt"));
  auto* zlib = findByName<RowButton>(page, QStringLiteral("licence:zlib"));
  ASSERT_TRUE(qt && zlib) << texts(page);
  // Three of the four entries name this package, so its row has a count under the name. The other
  // package has a single entry and its subtitle stays hidden.
  EXPECT_TRUE(qt->row()->subtitleLabel()->isVisible());
  EXPECT_EQ(qt->row()->subtitleLabel()->text(), QStringLiteral("3 licences"));
  EXPECT_FALSE(zlib->row()->subtitleLabel()->isVisible()) << "one licence has no count";

  // The page opens within the click: the top page is read right after it, without waiting.
  click(qt);
  auto* text = qobject_cast<LicenceTextScreen*>(window.navigator()->topPage());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(findAll<AppBar>(text).value(0)->title(), QStringLiteral("Qt"));
  // The first block of the text is indented with many spaces, as licence titles often are. It is
  // found here without them and centred instead.
  QLabel* title = findByText<QLabel>(text, QStringLiteral("THE TITLE"));
  ASSERT_NE(title, nullptr) << texts(text);
  EXPECT_TRUE(title->alignment().testFlag(Qt::AlignHCenter));
  // The items lose their two spaces of indent, but the line breaks inside the block stay, so the
  // list is still one item to a line.
  EXPECT_NE(findByText(text, QStringLiteral("First text.\n1. an item\n2. another")), nullptr) << texts(text);
  EXPECT_NE(findByText(text, QStringLiteral("Third text.")), nullptr);
  // Dividers are frames told apart by their `role` property. Three entries have two gaps between
  // them, hence 2 and not 3.
  EXPECT_EQ(findAll<QFrame>(text, [](QFrame* f) { return f->property("role").toString() == "divider"; }).size(), 2)
      << "a divider between each two entries";
}

TEST(LicencesScreen, ARegistryThatFailsSaysSoUnderTheHeaderCard) {
  // The loader throws where it should return the list. The screen has to catch this itself and put
  // the message of the error behind its own words.
  LicencesScreen screen(QStringLiteral("v"), []() -> QList<LicenceEntry> {
    throw UserError(QStringLiteral("the registry is gone"));
  });
  EXPECT_NE(findByText(&screen, QStringLiteral("The licences could not be read: the registry is gone")), nullptr)
      << texts(&screen);
  EXPECT_NE(findByText(&screen, QStringLiteral("Cartolan")), nullptr);
  // The heading belongs to the list, so it is left out when there is no list to show, while the
  // header card above it stays.
  EXPECT_EQ(findByText(&screen, QStringLiteral("Terms and licences")), nullptr);
}

}  // namespace
}  // namespace cartolan
