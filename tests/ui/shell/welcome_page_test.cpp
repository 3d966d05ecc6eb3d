// The window's first page: the quick guide and the legal documents are
// reached from it, and the documents are laid out from their blocks.
#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

#include "support/screen_kit.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/navigator.h"
#include "ui/kit/openable_card.h"
#include "ui/kit/panel.h"
#include "ui/kit/snack_bar.h"
#include "ui/shell/doc_view.h"
#include "ui/shell/legal_document.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::click;
using test::findAll;
using test::findByName;
using test::findByText;
using test::OpenerRecorder;
using test::showScreen;
using test::visibleTexts;
using test::waitUntil;

TEST(WelcomePage, OpensTheQuickGuideFromTheWindow) {
  MainWindow window;
  showScreen(&window);
  // In place before the click, so that it records what the click opens.
  OpenerRecorder opener;
  click(findByName(&window, QStringLiteral("quick-guide")));
  // An assertion rather than an expectation, because first() below needs a list that is not empty.
  ASSERT_TRUE(waitUntil([&] { return !opener.opened.isEmpty(); }));
  // toLocalFile() is empty for an address that is not a file, so this also checks the kind of URL.
  // Just the end is compared, as the folder before it depends on where the program lies.
  EXPECT_TRUE(opener.opened.first().toLocalFile().endsWith(QStringLiteral("/guide/Cartolan Quick Guide.pdf")));
}

TEST(WelcomePage, EachLegalDocumentOpensAsAPageUnderItsTitle) {
  const struct {
    LegalDocument document;
    QString heading;  // a level-2 heading of the text
  } documents[] = {{LegalDocument::terms, QStringLiteral("The AI models")},
                   {LegalDocument::privacy, QStringLiteral("What leaves it, and when")}};
  for (const auto& d : documents) {
    MainWindow window;
    showScreen(&window);
    // The one title names the button, stands in the app bar and must be missing from the text.
    const QString title = legalTitle(d.document);
    click(findByName(&window, QStringLiteral("legal:") + title));
    // The cast gives null when the click opened nothing or another kind of page, which the next
    // line reports.
    auto* page = qobject_cast<CardPage*>(window.navigator()->topPage());
    ASSERT_NE(page, nullptr) << title.toStdString();
    EXPECT_EQ(page->appBar()->title(), title);
    // value(0) gives null for an empty list, where first() would not be allowed.
    auto* view = findAll<DocView>(page).value(0);
    ASSERT_NE(view, nullptr);
    const QStringList texts = visibleTexts(view);
    EXPECT_TRUE(texts.contains(d.heading)) << texts.join(QStringLiteral(" | ")).toStdString();
    // The level-1 heading repeats the title, which the app bar shows already.
    EXPECT_EQ(findByText(view, title), nullptr);
    // Each table row is a card.
    EXPECT_FALSE(findAll<Panel>(view).isEmpty());
    // Back at depth 1, the document's page has been taken off and the first page is left.
    click(page->appBar()->backButton());
    EXPECT_EQ(window.navigator()->depth(), 1);
  }
}

TEST(DocView, LaysOutTablesAsLabelledCardsAndMarksRunsSafely) {
  // Two tables: one with a head and two rows, and after the blank line a single row with no line
  // of dashes under it. That makes 2 + 1 = 3 cards.
  const QList<DocBlock> blocks = docBlocks(QStringLiteral(
      "# Hidden title\n## Shown\n| Model | Use |\n|---|---|\n| Gemma | meaning |\n| Phi | |\n\n| Alone | row |"));
  DocView view(blocks);
  showScreen(&view, QSize(500, 600));
  EXPECT_EQ(findByText(&view, QStringLiteral("Hidden title")), nullptr);
  const QList<Panel*> cards = findAll<Panel>(&view);
  // Must hold before cards[0] to cards[2] are read.
  ASSERT_EQ(cards.size(), 3);
  // Labelled by the head; an empty cell is left out of its card.
  EXPECT_EQ(visibleTexts(cards[0]), (QStringList{QStringLiteral("Model"), QStringLiteral("Gemma"),
                                                  QStringLiteral("Use"), QStringLiteral("meaning")}));
  // The label "Use" goes with its empty cell, so no label stands without a value.
  EXPECT_EQ(visibleTexts(cards[1]), (QStringList{QStringLiteral("Model"), QStringLiteral("Phi")}));
  // A head alone is one card without labels.
  EXPECT_EQ(visibleTexts(cards[2]), (QStringList{QStringLiteral("Alone"), QStringLiteral("row")}));

  // Markup typed into the text has to come out as characters, both in plain text and between
  // backticks.
  const QString html = DocView::richTextOf(
      QStringLiteral("<b>x</b> **bold** [a\"b](https://e.org/?q=\"x\") `<i>`"));
  EXPECT_FALSE(html.contains(QStringLiteral("<b>x")));
  EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
  // A bare quote in the address would end the href attribute early, so it has to be written as an
  // entity.
  EXPECT_TRUE(html.contains(QStringLiteral("href=\"https://e.org/?q=&quot;x&quot;\"")));
  EXPECT_TRUE(html.contains(QStringLiteral("&lt;i&gt;")));
}

TEST(DocView, OpensLinksAndSaysWhenOneCannotBeOpened) {
  MainWindow window;
  showScreen(&window);
  // Made a child of the window's top page, so that the view lies inside the window whose snack
  // bars are read below.
  auto* view = new DocView(docBlocks(QStringLiteral("See <https://vantorel.app> now.")), window.navigator()->topPage());
  auto* label = findAll<QLabel>(view).value(0);
  ASSERT_NE(label, nullptr);
  {
    // The recorder lives for this block; after it the same link is expected to fail and to be
    // reported in the window.
    OpenerRecorder opener;
    // Emitted by hand, as the label does when a link in it is clicked.
    Q_EMIT label->linkActivated(QStringLiteral("https://vantorel.app"));
    ASSERT_TRUE(waitUntil([&] { return !opener.opened.isEmpty(); }));
    EXPECT_EQ(opener.opened.first(), QUrl(QStringLiteral("https://vantorel.app")));
  }
  Q_EMIT label->linkActivated(QStringLiteral("https://vantorel.app"));
  // The message may come after the signal returns, so it is waited for before its text is
  // compared.
  EXPECT_TRUE(waitUntil([&] { return window.snackBars()->currentText().has_value(); }));
  EXPECT_EQ(window.snackBars()->currentText(), QStringLiteral("Could not open https://vantorel.app"));
}

}  // namespace
}  // namespace cartolan
