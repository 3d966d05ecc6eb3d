// The search screen's sources pane over a real library file and the stand-in
// service on 127.0.0.1: the type chips and the summary, file cards with their
// facts, badges and actions, work cards with their passages, saving a source
// through to the saved-items route, notes on citations, the online notices,
// and the rows kept when only the answer moves on.
#include "ui/ask/sources_pane.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScrollBar>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocument>
#include <QTest>
#include <QTextEdit>
#include <QTextTable>
#include <QVBoxLayout>
#include <QToolButton>

#include "data/note_repository.h"
#include "index/chunk_repository.h"
#include "index/document_source.h"
#include "index/pass_a_indexer.h"
#include "index/pass_b_indexer.h"
#include "index/tesseract_ocr_service.h"
#include "runner/window_placement.h"
#include "support/fixtures.h"
#include "support/given_token.h"
#include "support/library_fixture.h"
#include "support/recording_speaker.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/search_screen_fixture.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/stand_in_sync.h"
#include "ui/ask/answer_ask.h"
#include "ui/ask/found_text.h"
#include "ui/ask/search_screen.h"
#include "ui/ask/search_tab_bar.h"
#include "ui/ask/speak_button.h"
#include "ui/kit/chip_strip.h"
#include "ui/kit/group_label.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/library/file_detail_screen.h"
#include "ui/library/note_editor_screen.h"
#include "ui/library/reader_screen.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::findAll;
using test::findByName;
using test::StandInReply;
using test::StandInRequest;
using test::waitUntil;

// The number, counted from 0, makes the texts differ while the word stands once in each: the first
// reads "Passage 0 about the harbour and its tides." The word "tides" is in all of them too, which
// later questions use.
QStringList passagesAbout(const QString& word, int count) {
  QStringList texts;
  for (int i = 0; i < count; ++i) texts << QStringLiteral("Passage %1 about the %2 and its tides.").arg(i).arg(word);
  return texts;
}

// The search screen inside a window, over a library of three files of three
// types holding twelve passages about harbours.
class SourcesPaneTest : public test::SearchScreenFixture {
 protected:
  // The height matters to the scrolling test, which needs a list taller than the window. The test
  // of many types sets a narrower width itself.
  SourcesPaneTest() : SearchScreenFixture(QSize(620, 900)) {}

  // Five, four and three passages make the twelve that the summary counts. The time scale does not
  // change what currentDuration reports: a later test still reads 4000 ms.
  void SetUp() override {
    window.snackBars()->setTimeScale(0.01);
    // Three folders deep, so that the card has something to shorten, and with a page count, which
    // the log and the report lack.
    atlas = library.addFile({.name = "Atlas.pdf", .dir = "Maps/Coast/North", .passages = passagesAbout("harbour", 5),
                             .pages = 12});
    log = library.addFile({.name = "Harbour log.txt", .passages = passagesAbout("harbour", 4)});
    // The quick-read state is what puts the "first pages only" badge on this file's card.
    report = library.addFile({.name = "Report.docx", .state = test::IndexState::quickRead,
                              .passages = passagesAbout("harbour", 3)});
  }

  // Without a token the screen is opened with none, which is enough for local searches. The
  // saved-items test passes the token of a paired account.
  SearchScreen* open(QSet<QString> sources, Speaker* speaker = nullptr, std::optional<QString> token = std::nullopt) {
    SearchScreenArguments arguments;
    arguments.searchScope = SearchScope(std::move(sources));
    arguments.speaker = speaker;
    return openScreen(std::move(arguments), {}, std::move(token));
  }
  // Runs the question and shows the sources.
  static void ask(SearchScreen* screen, const QString& question) {
    // The qualified name is needed: this method hides the fixture's own one, and a bare call would
    // call itself without end.
    SearchScreenFixture::ask(screen, question);
    screen->choosePane(ResultPane::sources);
  }
  static QString textOf(QWidget* root, const QString& name) {
    QWidget* found = findByName(root, name);
    if (!found) return QStringLiteral("<none>");
    if (auto* text = qobject_cast<FoundText*>(found)) return text->text();
    return test::visibleTextOf(found);
  }

  qint64 atlas = 0, log = 0, report = 0;
};

TEST_F(SourcesPaneTest, TypeChipsCycleAndAllClearsWithoutRunningAgain) {
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  SourcesPane* pane = screen->sourcesPane();
  ASSERT_TRUE(pane->isVisible());

  // The summary.
  auto* heading = findByName<GroupLabel>(pane, "summary-heading");
  ASSERT_TRUE(heading);
  // summaryHeading gives "3 files"; the label shows it in capitals, so tests on the widget compare
  // capitals and tests on the function do not.
  EXPECT_EQ(heading->text(), "3 FILES");
  const QString figures = findByName<QLabel>(pane, "summary-figures")->text();
  // The time taken differs from run to run, so only the two ends of the line are compared.
  EXPECT_TRUE(figures.startsWith("12 passages · ")) << figures.toStdString();
  EXPECT_TRUE(figures.endsWith("ms")) << figures.toStdString();
  EXPECT_FALSE(figures.contains("reading the question"));
  EXPECT_FALSE(findByName(pane, "summary-broadened"));

  // Chips in text order, after "All".
  QStringList labels;
  // Object names are compared because they stay the same while the text changes: the chip named
  // "extchip:pdf" reads "− pdf" once the type is shut out.
  for (QAbstractButton* chip : findAll<QAbstractButton>(findByName(pane, "type-chips"))) labels << chip->objectName();
  EXPECT_EQ(labels, (QStringList{"extchip:All", "extchip:docx", "extchip:pdf", "extchip:txt"}));

  // Looked up again at each call, so the test holds no pointer to a chip that a redraw may have
  // replaced.
  const auto chip = [&](const QString& label) { return findByName<QAbstractButton>(pane, "extchip:" + label); };
  // Kept to show at the end of the narrowing that the run number did not move.
  const quint64 runs = screen->runNumber();
  // One click per row, and each row starts from the state the row before left. Of three files, the
  // first click leaves the one PDF, the second leaves the two others, and the third brings back
  // all three.
  const struct {
    QSet<QString> only, notTypes;
    QString label;
    int cards;
  } steps[] = {
      {{"pdf"}, {}, "pdf", 1},
      {{}, {"pdf"}, QString::fromUtf8("− pdf"), 2},
      {{}, {}, "pdf", 3},
  };
  for (const auto& step : steps) {
    test::click(chip("pdf"));
    // Both sets are compared together, so a type that stayed in the one while entering the other
    // would not pass.
    ASSERT_TRUE(waitUntil([&] { return screen->onlyTypes() == step.only && screen->notTypes() == step.notTypes; }));
    EXPECT_EQ(chip("pdf")->text(), step.label);
    EXPECT_EQ(screen->visible().size(), step.cards);
    EXPECT_EQ(pane->state().order.size(), step.cards);
    // The tab, the heading and the cards count the same files.
    EXPECT_EQ(screen->tabBar()->sourcesTab()->text(), QStringLiteral("Sources · %1").arg(step.cards));
    // With nothing hidden the heading gives one number. With some hidden it gives both, for
    // example "1 OF 3 FILES" after the first click.
    EXPECT_EQ(findByName<GroupLabel>(pane, "summary-heading")->text(),
              step.cards == 3 ? QStringLiteral("3 FILES") : QStringLiteral("%1 OF 3 FILES").arg(step.cards));
  }

  // "All" clears every narrowing at once.
  test::click(chip("pdf"));
  // The first click on txt adds it to the wanted types beside pdf, the second moves it to the
  // unwanted ones. That leaves pdf wanted and txt unwanted, so "All" has something to clear in
  // both sets.
  test::click(chip("txt"));
  test::click(chip("txt"));
  ASSERT_TRUE(waitUntil([&] { return screen->notTypes() == QSet<QString>{"txt"}; }));
  EXPECT_EQ(screen->onlyTypes(), QSet<QString>{"pdf"});
  test::click(chip("All"));
  ASSERT_TRUE(waitUntil([&] { return screen->onlyTypes().isEmpty() && screen->notTypes().isEmpty(); }));
  EXPECT_EQ(screen->visible().size(), 3);
  EXPECT_EQ(screen->runNumber(), runs);  // narrowing never searches again
  // The narrowing survives a run.
  test::click(chip("pdf"));
  ask(screen, "harbour tides");
  EXPECT_EQ(screen->onlyTypes(), QSet<QString>{"pdf"});
  // The plain label, without the minus sign, shows that pdf is still the wanted type and not the
  // excluded one.
  EXPECT_EQ(findByName<QAbstractButton>(pane, "extchip:pdf")->text(), "pdf");
}

TEST_F(SourcesPaneTest, ManyTypesInTheNarrowestWindowScrollSidewaysAndStayWhole) {
  // Eleven types beside the pdf, txt and docx of the fixture make fourteen, and "All" makes
  // fifteen chips.
  const QStringList more = {"csv", "epub", "html", "md", "odt", "pptx", "rtf", "xlsx", "json", "xml", "tex"};
  for (const QString& extension : more) library.addFile({.name = "Chart." + extension, .passages = passagesAbout("harbour", 1)});
  // Resized before the screen opens, so the strip is laid out at this width from the start.
  window.resize(kMinimumWindowWidth, 900);
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  SourcesPane* pane = screen->sourcesPane();
  ASSERT_TRUE(pane->isVisible());
  auto* strip = findByName<ChipStrip>(pane, "type-chips");
  ASSERT_TRUE(strip);
  const QList<QAbstractButton*> chips = findAll<QAbstractButton>(strip);
  ASSERT_EQ(chips.size(), 15);  // "All" and fourteen types
  // Lets the pending layout events run. Positions and widths read before that could be those of an
  // earlier layout.
  QApplication::processEvents();
  EXPECT_LE(strip->width(), pane->width());
  // Starts at -1 so that a first chip at x = 0 passes the strict comparison below.
  int end = -1;
  for (QAbstractButton* chip : chips) {
    SCOPED_TRACE(chip->objectName().toStdString());
    EXPECT_GE(chip->width(), chip->sizeHint().width());
    EXPECT_GE(chip->height(), chip->sizeHint().height());
    EXPECT_GT(chip->x(), end);  // side by side, never over each other
    // QRect::right is x + width - 1, the last column inside the chip. A chip from 0 with width 40
    // ends at 39, so the next one may start at 40 and touch it, but not at 39.
    end = chip->geometry().right();
  }
  // They need more than the window, so the strip scrolls to the last one.
  QScrollArea* area = strip->scrollArea();
  ASSERT_GT(area->horizontalScrollBar()->maximum(), 0);
  area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
  QAbstractButton* last = chips.last();
  // The chip's place is worked out in the viewport's coordinates, so the check sees what the
  // scrolling has brought into view and not where the chip lies in the strip.
  const QRect shown(last->mapTo(area->viewport(), QPoint(0, 0)), last->size());
  EXPECT_TRUE(area->viewport()->rect().contains(shown)) << shown.x() << " " << shown.width();
  // A chip off to the side still narrows.
  const QString type = last->text();
  test::click(last);
  // The first click on a chip makes its type the only wanted one. The type was read from the text
  // before the click, while the label was still the bare extension.
  ASSERT_TRUE(waitUntil([&] { return screen->onlyTypes() == QSet<QString>{type}; }));
}

TEST_F(SourcesPaneTest, SummaryFiguresAndHeadings) {
  // The arguments are the files shown and the files found. When they are equal only one number is
  // given, and meaning mode adds the word "closest".
  EXPECT_EQ(SourcesPane::summaryHeading(1, 1, SearchMode::keyword), "1 file");
  EXPECT_EQ(SourcesPane::summaryHeading(1234, 1234, SearchMode::meaning), "1.234 closest files");
  // A type filter shows fewer files than were found.
  EXPECT_EQ(SourcesPane::summaryHeading(12, 22, SearchMode::keyword), "12 of 22 files");
  // The noun follows the second number: one file was found, so "file" stays singular even with 0
  // shown.
  EXPECT_EQ(SourcesPane::summaryHeading(0, 1, SearchMode::keyword), "0 of 1 file");
  EXPECT_EQ(SourcesPane::summaryHeading(4, 36, SearchMode::meaning), "4 of 36 closest files");

  // Keyword mode counts every file that holds the words, listed or not;
  // meaning mode the closest files it lists, not the files that hold the words.
  const auto results = [](int listed, qint64 totalFiles) {
    // Fills in just what filesFound is tested on: the number of groups and the total. The groups
    // have ids but no passages.
    SearchResults r;
    for (int i = 0; i < listed; ++i) {
      FileGroup group;
      group.fileId = i + 1;
      r.groups.append(group);
    }
    r.totalFiles = totalFiles;
    return r;
  };
  // The same results give 23 in keyword mode, the total, and 10 in meaning mode, the groups
  // listed.
  EXPECT_EQ(SourcesPane::filesFound(results(10, 23), SearchMode::keyword), 23);
  EXPECT_EQ(SourcesPane::filesFound(results(10, 23), SearchMode::meaning), 10);
  // In meaning mode the total can also be smaller than the list: 36 files are close in meaning
  // while 5 hold the words.
  EXPECT_EQ(SourcesPane::filesFound(results(36, 5), SearchMode::meaning), 36);
  EXPECT_EQ(SourcesPane::filesFound(results(3, 3), SearchMode::keyword), 3);

  // Fewer files listed than hold the words: the note says which are.
  EXPECT_EQ(SourcesPane::listedNote(10, 23, SearchMode::keyword), "Only the 10 that match best are listed.");
  EXPECT_EQ(SourcesPane::listedNote(1, 23, SearchMode::keyword), "Only the one that matches best is listed.");
  EXPECT_EQ(SourcesPane::listedNote(1234, 2000, SearchMode::keyword), "Only the 1.234 that match best are listed.");
  // No note when the list is complete, in meaning mode, or when nothing is listed, as the next two
  // lines show.
  EXPECT_EQ(SourcesPane::listedNote(23, 23, SearchMode::keyword), "");
  EXPECT_EQ(SourcesPane::listedNote(10, 23, SearchMode::meaning), "");
  EXPECT_EQ(SourcesPane::listedNote(0, 1, SearchMode::keyword), "");
  // A broadened search whose listed files are those holding every word.
  EXPECT_EQ(SourcesPane::listedNote(1, 26, SearchMode::keyword, true, 1),
            "Only the one that holds every word is listed; the others hold some of them.");
  EXPECT_EQ(SourcesPane::listedNote(3, 26, SearchMode::keyword, true, 3),
            "Only the 3 that hold every word are listed; the others hold some of them.");
  // Three files are listed but just one holds every word, so the sentence about holding every word
  // would be untrue, and the wording about the best match is used. It takes equal numbers, as in 1
  // and 1 or 3 and 3, to get the other one.
  EXPECT_EQ(SourcesPane::listedNote(3, 26, SearchMode::keyword, true, 1), "Only the 3 that match best are listed.");
  // The last number is the part of the time spent reading the question. At 0 the brackets are left
  // out; at 1 they are added, and the 40 ms before them stays as given.
  EXPECT_EQ(SourcesPane::summaryFigures(12, 7, 0), QString::fromUtf8("12 passages · 7ms"));
  EXPECT_EQ(SourcesPane::summaryFigures(12, 40, 1), QString::fromUtf8("12 passages · 40ms (1ms reading the question)"));
}

// Another search's list opens at its top, its first file's header in view,
// wherever the list of the search before was scrolled to.
TEST_F(SourcesPaneTest, ANewSearchOpensAtTheTopOfItsList) {
  // Twelve more files with three passages each make the list taller than the window, so there is
  // something to scroll.
  for (int i = 0; i < 12; ++i)
    library.addFile({.name = QStringLiteral("Chart %1.txt").arg(i), .passages = passagesAbout("harbour", 3)});
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  QScrollArea* list = screen->sourcesPane()->list();
  QScrollBar* bar = list->verticalScrollBar();
  // The range of the bar is known once the list has been laid out. Setting the value earlier would
  // leave it at 0 and the test would prove nothing.
  ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
  bar->setValue(bar->maximum());
  ASSERT_GT(bar->value(), 0);

  ask(screen, "harbour tides");
  QWidget* first = nullptr;
  // The row may be null or hidden until the new list is drawn, so both are waited for before the
  // scroll position is read.
  ASSERT_TRUE(waitUntil([&] {
    first = screen->sourcesPane()->rowOf(RankedRef{SourceOrigin::local, 0});
    return first && first->isVisible();
  }));
  EXPECT_EQ(bar->value(), 0);
  // Only the top 60 pixels of the card are checked, since a whole card with its passages may be
  // taller than the view.
  const QRect header(first->mapTo(list->viewport(), QPoint(0, 0)), QSize(first->width(), 60));
  EXPECT_TRUE(list->viewport()->rect().contains(header)) << header.y();
}

// More files hold the word than the search lists: the heading counts them
// all, the tab counts the cards, and a note says that only the best are listed.
TEST_F(SourcesPaneTest, AListCutToTheBestMatchesSaysSo) {
  // 120 passages that say "harbour" three times rank above every other: the
  // best 108 come from these three files alone.
  QStringList dense;
  // Forty passages in each of three files make the 120. They do not contain "tides", which the
  // last search of this test relies on.
  for (int i = 0; i < 40; ++i) dense << QStringLiteral("The harbour, the harbour and the harbour %1.").arg(i);
  for (const char* name : {"Soundings.pdf", "Soundings 1.txt", "Soundings 2.txt"})
    library.addFile({.name = QString::fromUtf8(name), .passages = dense});
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  ASSERT_TRUE(screen->results());
  // The three dense files, and Harbour log.txt by its name; six hold the word.
  ASSERT_EQ(screen->results()->totalFiles, 6);
  // Groups are what the list shows, totalFiles is what the word was found in. The two other
  // fixture files count in the 6 but have no card.
  ASSERT_EQ(screen->results()->groups.size(), 4);
  SourcesPane* pane = screen->sourcesPane();
  EXPECT_EQ(screen->tabBar()->sourcesTab()->text(), QStringLiteral("Sources · 4"));
  EXPECT_EQ(findByName<GroupLabel>(pane, "summary-heading")->text(), "6 FILES");
  EXPECT_EQ(textOf(pane, "summary-listed"), "Only the 4 that match best are listed.");

  // A type filter that hides some of them: the heading counts what it shows.
  test::click(findByName<QAbstractButton>(pane, "extchip:pdf"));
  ASSERT_TRUE(waitUntil([&] { return screen->onlyTypes() == QSet<QString>{"pdf"}; }));
  EXPECT_EQ(screen->tabBar()->sourcesTab()->text(), QStringLiteral("Sources · 1"));
  // Atlas.pdf holds the word as well but is not among the four listed, so the filter leaves
  // Soundings.pdf alone: 1 of 6.
  EXPECT_EQ(findByName<GroupLabel>(screen->sourcesPane(), "summary-heading")->text(), "1 OF 6 FILES");
  // A narrowing survives a new run, so it is cleared here. Otherwise the next search would still
  // show PDFs only.
  test::click(findByName<QAbstractButton>(screen->sourcesPane(), "extchip:All"));

  // Every file that holds the word is listed: no note.
  ask(screen, "tides");
  // Just the three fixture files hold "tides", and all of them fit in the list.
  EXPECT_EQ(textOf(screen->sourcesPane(), "summary-listed"), "<none>");
}

// A phrase that one file holds in many passages and others hold a word of:
// the search is broadened, its best passages all come from the one file, and
// the note says that the one listed holds every word, not that it matches
// best of all the files counted.
TEST_F(SourcesPaneTest, ABroadenedListOfTheFilesThatHoldEveryWordSaysSo) {
  QStringList dense;
  // 120 passages that hold both words are more than the 108 best ones named in the test above, so
  // this one file takes up the whole list.
  for (int i = 0; i < 120; ++i) dense << QStringLiteral("The harbour lantern, the harbour lantern %1.").arg(i);
  library.addFile({.name = QStringLiteral("Keeper.txt"), .passages = dense});
  // These five hold "lantern" but not "harbour", so they count as found without holding every word
  // of the question.
  for (int i = 0; i < 5; ++i)
    library.addFile({.name = QStringLiteral("Log %1.txt").arg(i), .passages = {QStringLiteral("A lantern was lit.")}});
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour lantern");
  ASSERT_TRUE(screen->results());
  ASSERT_TRUE(screen->results()->broadened);
  ASSERT_EQ(screen->results()->groups.size(), 1);
  // Keeper.txt and the five logs already make six, and the fixture's files hold "harbour". The
  // exact number does not matter here, only that it is larger than the one file listed.
  ASSERT_GT(screen->results()->totalFiles, 5);
  SourcesPane* pane = screen->sourcesPane();
  EXPECT_EQ(textOf(pane, "summary-listed"),
            "Only the one that holds every word is listed; the others hold some of them.");
}

// A broadened search: the files that hold every word come first, and the
// note that few did stands between them and the files that hold only some.
TEST_F(SourcesPaneTest, TheBroadenedNoteStandsAboveTheFirstFileThatHoldsOnlySomeWords) {
  // The one file with all three words. The fixture's passages say "harbour" and "tides" but not
  // "coast", so they come in through the broadening.
  const qint64 tides = library.addFile({.name = "Tides.txt", .passages = {"The harbour tides of the coast, charted."}});
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour tides coast");
  ASSERT_TRUE(screen->results() && screen->results()->broadened);
  SourcesPane* pane = screen->sourcesPane();
  QWidget* note = findByName(pane, "summary-broadened");
  ASSERT_TRUE(note);
  EXPECT_EQ(test::visibleTextOf(note), "Few files held every word, so these hold at least one of them.");
  // In the list: the summary, Tides.txt's card, the note, the other cards.
  QWidget* list = note->parentWidget();
  auto* items = qobject_cast<QBoxLayout*>(list->layout());
  ASSERT_TRUE(items);
  QStringList order;
  // Items of the layout that are not widgets, such as a stretch, have no object name and are left
  // out, so the positions below count widgets only.
  for (int i = 0; i < items->count(); ++i)
    if (QWidget* item = items->itemAt(i)->widget()) order << item->objectName();
  ASSERT_GE(order.size(), 3);
  // Position 0 is the summary, 1 the card of Tides.txt, 2 the note.
  EXPECT_EQ(order.indexOf("summary-broadened"), 2) << order.join(' ').toStdString();
  EXPECT_EQ(screen->results()->groups.first().fileId, tides);
  EXPECT_EQ(order[1], "local[0]") << "the card of the file that holds every word";

  // No file holds every word: the note stands first, under the summary.
  ask(screen, "harbour kiwi");
  // No passage contains "kiwi", so there is no file to stand above the note.
  ASSERT_TRUE(screen->results()->broadened);
  QWidget* first = nullptr;
  // The pane draws the new list in its own time, so the test waits for a note that is visible and
  // does not reuse the pointer from the search before.
  ASSERT_TRUE(waitUntil([&] {
    const QList<QWidget*> shown = findAll<QWidget>(
        screen->sourcesPane(), [](QWidget* w) { return w->objectName() == "summary-broadened" && w->isVisible(); });
    first = shown.isEmpty() ? nullptr : shown.first();
    return first != nullptr;
  }));
  auto* again = qobject_cast<QBoxLayout*>(first->parentWidget()->layout());
  // Item 1 is the place right under the summary, one higher than in the first search.
  ASSERT_TRUE(again && again->count() > 1 && again->itemAt(1)->widget() == first);
}

// Follows one list of cards from what they say to where their buttons lead. The name with markup
// in it must be shown letter by letter, not as bold text.
TEST_F(SourcesPaneTest, FileCardsShowTheirFactsBadgesAndOpenTheirPassages) {
  const qint64 scan = library.addFile({.name = "<b>x</b>.pdf", .passages = {"The harbour chart, scanned."}});
  // The library helper adds plain text passages, so the rows are changed directly to look like
  // recognised text. This has to happen before the search, whose hits carry these values.
  library.db().execute("UPDATE chunk SET source = 'ocr', ocr_conf_min = 0.4 WHERE file_id = ?", scan);
  const qint64 plainScan = library.addFile({.name = "Plain scan.pdf", .passages = {"Another harbour, scanned."}});
  // NULL means that no confidence is known. Such a file gets the plain "OCR" badge and not the one
  // for low confidence.
  library.db().execute("UPDATE chunk SET source = 'ocr', ocr_conf_min = NULL WHERE file_id = ?", plainScan);
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");

  QMap<qint64, QWidget*> cards;
  // The ranking decides the order of the cards, so they are stored by file id and the checks below
  // do not depend on it.
  for (int i = 0; i < screen->visible().size(); ++i)
    cards.insert(screen->visible()[i].fileId, screen->sourcesPane()->rowOf({SourceOrigin::local, i}));
  ASSERT_EQ(cards.size(), 5);
  for (QWidget* card : cards) ASSERT_TRUE(card);

  // Atlas.pdf was given five passages and the log four, yet both cards say 3. The number on a card
  // is not the count of passages in the file.
  EXPECT_EQ(textOf(cards[atlas], "card-facts"), QString::fromUtf8("pdf · 12 p · 3 passages"));
  EXPECT_EQ(textOf(cards[scan], "card-facts"), QString::fromUtf8("pdf · 1 passage"));  // no page count
  EXPECT_EQ(textOf(cards[log], "card-facts"), QString::fromUtf8("txt · 3 passages"));
  EXPECT_EQ(textOf(cards[scan], "card-title"), "<b>x</b>.pdf");  // as it stands
  // The file lies in Maps/Coast/North. The last two folders are kept and the rest becomes "…".
  EXPECT_EQ(textOf(cards[atlas], "card-folder"), QString::fromUtf8("…/Coast/North"));
  EXPECT_FALSE(findByName(cards[log], "card-folder"));

  // Only the quickly read file is marked.
  EXPECT_TRUE(findByName(cards[report], "badge-first-pages"));
  EXPECT_FALSE(findByName(cards[atlas], "badge-first-pages"));
  EXPECT_EQ(textOf(cards[report], "badge-first-pages"), "first pages only");

  // OCR by the first recognised hit's confidence.
  EXPECT_EQ(textOf(cards[scan], "badge-ocr"), QString::fromUtf8("OCR · low confidence"));
  EXPECT_EQ(textOf(cards[plainScan], "badge-ocr"), "OCR");
  EXPECT_FALSE(findByName(cards[atlas], "badge-ocr"));
  EXPECT_EQ(textOf(cards[scan], "passage-locator"), QString::fromUtf8("pdf · ocr"));

  // "Open" with nothing to open the file with.
  test::click(findByName(cards[atlas], "card-open"));
  // No recorder stands in for an opener yet, so the attempt fails and the message names the
  // extension and points to Read.
  ASSERT_TRUE(waitUntil([&] { return snack().has_value(); }));
  EXPECT_EQ(*snack(), "No application on this computer opens .pdf files. Read shows its text here.");
  EXPECT_EQ(window.snackBars()->currentDuration(), std::chrono::milliseconds(4000));

  // With an opener, the file itself.
  {
    // The recorder is in force while it lives, so the block keeps it to this one click.
    test::OpenerRecorder opener;
    test::click(findByName(cards[log], "card-open"));
    ASSERT_TRUE(waitUntil([&] { return !opener.opened.isEmpty(); }));
    EXPECT_EQ(opener.opened.first().toLocalFile(), library.pathOf(log));
  }

  // "Details" opens the file's page.
  test::click(findByName(cards[log], "card-details"));
  FileDetailScreen* details = nullptr;
  // The page is assigned inside the condition. The cast gives null until the details page is on
  // top, so the pointer is set when the wait succeeds.
  ASSERT_TRUE(waitUntil([&] { return (details = qobject_cast<FileDetailScreen*>(window.navigator()->topPage())); }));
  details->close();
  // The results have to be on top again before a passage is clicked, or the click would go to a
  // page that is covered.
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->topPage() == screen; }));

  // A passage opens the reader at its chunk.
  SearchHit second;
  // The second hit of the atlas is taken, not the first, so that opening the file at its best
  // passage would not be enough to pass.
  for (const FileGroup& group : screen->visible())
    if (group.fileId == atlas) second = group.hits[1];
  QWidget* passage = findByName(cards[atlas], QStringLiteral("passage:%1").arg(second.chunkId));
  ASSERT_TRUE(passage);
  EXPECT_EQ(textOf(passage, "passage-excerpt"), QString::fromUtf8("“") + second.excerpt + QString::fromUtf8("”"));
  test::click(passage);
  ReaderScreen* reader = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (reader = qobject_cast<ReaderScreen*>(window.navigator()->topPage())); }));
  ASSERT_TRUE(reader->document());
  EXPECT_EQ(reader->document()->fileId, atlas);
  EXPECT_TRUE(test::findByText(reader, "Back to results"));
  // The passage's block is asked for only after the reader has put its text in place.
  ASSERT_TRUE(waitUntil([&] { return reader->isPlaced(); }));
  int at = -1;
  // The reader's passages are those of the whole document, so the position of a hit on the card is
  // not its position here, and the chunk id links the two.
  for (int i = 0; i < reader->document()->passages.size(); ++i)
    if (reader->document()->passages[i].chunkId == second.chunkId) at = i;
  ASSERT_GE(at, 0);
  const QTextBlock cited = reader->passageBlock(at);
  // frameAt gives the innermost frame around a position. For ordinary text that is the root frame,
  // which is not a table, so the cast yields null unless the passage stands in the callout.
  EXPECT_TRUE(qobject_cast<QTextTable*>(cited.document()->frameAt(cited.position())));  // the callout
}

// A value that is not given is left out of the object altogether, not sent as null or as an empty
// string. Author and year are the same for all items, so items with one title belong to one work.
QJsonObject onlineItem(const QString& title, std::optional<QString> chapter, std::optional<QString> text,
                       std::optional<QString> url = std::nullopt) {
  QJsonObject item{{"title", title}, {"author", "Ada Marlow"}, {"year", 1911}};
  if (chapter) item.insert("chapter", *chapter);
  if (text) item.insert("text", *text);
  if (url) item.insert("url", *url);
  return item;
}

TEST_F(SourcesPaneTest, VantorelAloneListsWorkCardsThatSaveAndTakeNotes) {
  // The saved-items route takes the account, so the account is created first. Both must be there
  // before the screen opens with the account's token.
  test::StandInAccount account(service);
  test::StandInSaved savedRoute(service, account);
  service.serveOnlineLibrary([](const StandInRequest&) {
    // Three results with two titles. The first two share one and become the passages 1a and 1b of
    // a single card; the third is a card of its own.
    return StandInReply::json(
        200, QJsonObject{{"mode", "keyword"},
                         {"results", QJsonArray{onlineItem("Tide Tables", "  The Neap ", "Low water at the quay.",
                                                           "https://www.example.org/tides/3"),
                                                onlineItem("Tide Tables", "Springs", std::nullopt),
                                                onlineItem("Pilot Book", std::nullopt, "Enter at dawn.",
                                                           "http://example.net/pilot")}}});
  });
  test::RecordingSpeaker speaker;
  SearchScreen* screen = open({SearchScope::kVantorel}, &speaker, account.pairDevice());
  ask(screen, "harbour");
  ASSERT_TRUE(waitUntil([&] { return settled(screen) && screen->onlineResults(); }));
  SourcesPane* pane = screen->sourcesPane();
  // The results can be there before the rows are drawn, so the second work's row is waited for
  // separately.
  ASSERT_TRUE(waitUntil([&] { return pane->rowOf({SourceOrigin::vantorel, 1}) != nullptr; }));

  // No chips, no summary, no origin headings: only work cards.
  EXPECT_FALSE(findByName(pane, "type-chips"));
  EXPECT_FALSE(findByName(pane, "sources-summary"));
  EXPECT_TRUE(findAll<GroupLabel>(pane->list()->widget()).isEmpty());
  QWidget* tides = pane->rowOf({SourceOrigin::vantorel, 0});
  EXPECT_EQ(textOf(tides, "card-title"), "Tide Tables");
  EXPECT_EQ(textOf(tides, "card-byline"), QString::fromUtf8("Ada Marlow · published 1911"));

  // The name joins the number of the work and the letter of the passage, which is also how the
  // note button's tip refers to it: [1b].
  QWidget* neap = findByName(tides, "online-passage:1a");
  QWidget* springs = findByName(tides, "online-passage:1b");
  ASSERT_TRUE(neap && springs);
  EXPECT_EQ(textOf(neap, "passage-chapter"), "The Neap");
  EXPECT_EQ(textOf(neap, "passage-text"), "Low water at the quay.");
  EXPECT_EQ(findAll<SpeakButton>(neap).size(), 1);
  // Without text: "Citation only", nothing to read aloud, still a save row.
  EXPECT_EQ(textOf(springs, "passage-citation-only"), "Citation only");
  EXPECT_TRUE(findAll<SpeakButton>(springs).isEmpty());
  EXPECT_FALSE(findByName(springs, "read-source"));
  ASSERT_TRUE(findByName(springs, "save-source"));
  EXPECT_EQ(findByName<QToolButton>(springs, "note-on-citation")->toolTip().contains("Note on citation [1b]"), true);

  // The host without "www.".
  auto* read = findByName<QAbstractButton>(neap, "read-source");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->toolTip().contains("Opens example.org")) << read->toolTip().toStdString();
  {
    test::OpenerRecorder opener;
    test::click(read);
    ASSERT_TRUE(waitUntil([&] { return !opener.opened.isEmpty(); }));
    EXPECT_EQ(opener.opened.first(), QUrl("https://www.example.org/tides/3"));
  }

  // Saving twice under one title and chapter toggles one item; each toggle
  // goes out to the saved-items route.
  const QString key = SavedRepository::dedupKeyFor("source", {}, "Tide Tables", "  The Neap ");
  auto* save = findByName<QAbstractButton>(neap, "save-source");
  EXPECT_EQ(save->text(), "Save");
  test::click(save);
  EXPECT_TRUE(library.saved().isSaved(key));  // written at once
  EXPECT_EQ(save->text(), "Saved");
  // Saving writes to the library at once and reaches the service later, so the local state is
  // checked directly and the remote one is waited for.
  ASSERT_TRUE(waitUntil([&] { return savedRoute.stored().value("favorites").toObject().contains(key); }));
  const std::optional<SavedItem> item = library.saved().item(key);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title, "Tide Tables");
  EXPECT_EQ(item->author, "Ada Marlow");
  EXPECT_EQ(item->passage, "Low water at the quay.");
  EXPECT_EQ(item->query, "harbour");
  EXPECT_EQ(item->url, "");
  // The same button, clicked again, takes the item back.
  test::click(save);
  EXPECT_FALSE(library.saved().isSaved(key));
  EXPECT_EQ(save->text(), "Save");
  ASSERT_TRUE(waitUntil([&] {
    // The service no longer storing the item would not show how that came about, so the request
    // bodies are searched for the one that deletes.
    for (const QByteArray& body : savedRoute.bodies())
      if (body.contains("\"delete\"")) return true;
    return false;
  }));
  // The row is still there after the item was taken back: unsaving marks it and does not remove
  // it. One row also shows that both clicks worked on the same item.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM saved_item WHERE kind = 'source'"), 1);
  // Lets the exchange with the service end before the note editor is opened.
  ASSERT_TRUE(waitUntil([&] { return !screen->isSyncingSaved(); }));

  // A note on an online citation.
  test::click(findByName(neap, "note-on-citation"));
  NoteEditorScreen* editor = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorScreen*>(window.navigator()->topPage())); }));
  test::typeText(editor->richEditor(), "Check the neap tables");
  editor->done();
  ASSERT_TRUE(waitUntil([&] { return snack() == std::optional<QString>("Saved to your notes"); }));
  const QList<Note> notes = library.notes().all();
  ASSERT_EQ(notes.size(), 1);
  // The passage's title and chapter, the chapter without the blanks around it.
  EXPECT_EQ(notes[0].contextLabel, QString::fromUtf8("Tide Tables — The Neap"));
  EXPECT_EQ(notes[0].targetKey, SavedRepository::dedupKeyFor("source", {}, "Tide Tables", "The Neap"));
  EXPECT_EQ(notes[0].target, NoteTarget::citation);
  EXPECT_EQ(notes[0].scope, NoteScope::vantorel);

  // A note left blank stores nothing and says nothing.
  window.snackBars()->hideCurrent();
  test::click(findByName(findByName(tides, "online-passage:1b"), "note-on-citation"));
  // The editor variable still points to the first editor, so it is assigned anew before it is
  // used.
  ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorScreen*>(window.navigator()->topPage())); }));
  editor->done();
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->topPage() == screen; }));
  // A message that should not come cannot be waited for. The short pause gives a late one the time
  // to show up before the check below.
  QTest::qWait(20);
  EXPECT_EQ(library.notes().all().size(), 1);
  EXPECT_FALSE(snack());
}

TEST_F(SourcesPaneTest, TheLocatorLineCountsPagesOnlyAfterAPage) {
  // Builds a hit with just the fields the line is made of: type, source and pages. The defaults
  // are a PDF with ordinary text.
  const auto hit = [](std::optional<qint64> from, std::optional<qint64> to, std::optional<qint64> count,
                      const char* ext = "pdf", const char* source = "text") {
    SearchHit h;
    h.ext = QString::fromLatin1(ext);
    h.source = QString::fromLatin1(source);
    h.pageFrom = from;
    h.pageTo = to;
    h.pageCount = count;
    return h;
  };
  // Equal first and last pages give one number, different ones a range with a dash. A page count
  // without a page is dropped, so "of 63" cannot stand alone, and "ocr" comes last where the text
  // was recognised.
  const struct {
    SearchHit hit;
    const char* shown;
  } cases[] = {
      {hit(7, 7, 63), "pdf · p.7 of 63"},
      {hit(12, 13, 63, "pdf", "ocr"), "pdf · p.12–13 of 63 · ocr"},
      {hit(7, 7, std::nullopt), "pdf · p.7"},
      {hit(std::nullopt, std::nullopt, 63), "pdf"},
      {hit(std::nullopt, std::nullopt, 1, "epub"), "epub"},
      {hit(1, 1, 1, "png", "ocr"), "png · p.1 of 1 · ocr"},
      {hit(std::nullopt, std::nullopt, 1, "txt"), "txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(SourcesPane::locatorLine(c.hit), QString::fromUtf8(c.shown)) << c.shown;
}

TEST_F(SourcesPaneTest, APassageOfAReadTextPdfShowsItsPageInTheLocatorTheReaderAndTheAnswer) {
  QStringList pages;
  for (int n = 1; n <= 9; ++n) {
    // Both places of %1 get the same number, so page 7 begins "Anchorage7 is where page 7 begins."
    // That word is on no other page, which makes the search below find one passage.
    QString text = QStringLiteral("Anchorage%1 is where page %1 begins. ").arg(n);
    // The filler sentence is repeated until the page has at least 1300 characters. It names no
    // anchorage and so adds no hits.
    while (text.size() < 1300)
      text += QStringLiteral("The keeper wrote about the weather, the ships and the long light over the water. ");
    pages << text.trimmed();
  }
  // Added as pending and without passages, because here the indexers are to produce them from a
  // real PDF.
  const qint64 guide = library.addFile({.name = "Guide.pdf", .state = test::IndexState::pending});
  ASSERT_TRUE(test::makePdf(library.pathOf(guide), pages));
  // The row was made before the PDF was written, so its size is brought in line with the file on
  // disk.
  library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(guide)).size(), guide);
  {
    std::shared_ptr<DocumentSource> documents = documentsForPlatform();
    TesseractOcrService ocr = ocrForPlatform();
    // The passes run in the order A, then B, on the same file and one after the other, each
    // finished before the next line.
    test::runTask(PassAIndexer(library.db(), documents, ocr).indexFile(guide));
    test::runTask(PassBIndexer(library.db(), documents, ocr).indexFile(guide, nullptr));
  }
  // Had a chunk no page, the locator would fall back to the bare "pdf", so this is settled before
  // the screen is tested.
  ASSERT_EQ(library.db().queryInteger("SELECT count(*) FROM chunk WHERE file_id = ? AND page_from IS NULL", guide), 0);

  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "anchorage7");
  ASSERT_EQ(screen->visible().size(), 1);
  const FileGroup group = screen->visible().first();
  ASSERT_EQ(group.fileId, guide);
  ASSERT_EQ(group.hits.size(), 1);
  const SearchHit hit = group.hits.first();
  QWidget* card = screen->sourcesPane()->rowOf({SourceOrigin::local, 0});
  ASSERT_TRUE(card);
  EXPECT_EQ(textOf(card, "passage-locator"), QString::fromUtf8("pdf · p.7 of 9"));

  // The answer is asked with the passage's page.
  ChunkRepository chunks(library.db());
  const AnswerAsk answerAsk = chooseAnswerPassages(screen->visible(), chunks);
  ASSERT_EQ(answerAsk.passages.size(), 1);
  // The answer's label has a blank after the dot, "p. 7", while the locator and the reader write
  // "p.7".
  EXPECT_EQ(answerAsk.passages.first().chapter, QStringLiteral("p. 7"));

  // The reader opens at the passage and names its page.
  test::click(findByName(card, QStringLiteral("passage:%1").arg(hit.chunkId)));
  ReaderScreen* reader = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (reader = qobject_cast<ReaderScreen*>(window.navigator()->topPage())); }));
  ASSERT_TRUE(reader->document());
  ASSERT_GE(reader->document()->targetIndex, 0);
  // The target is an index into the reader's passages, so it is compared through the chunk id of
  // the hit that was clicked.
  EXPECT_EQ(reader->document()->passages[reader->document()->targetIndex].chunkId, hit.chunkId);
  EXPECT_EQ(test::visibleTextOf(findByName(reader, "reader-subtitle")), QStringLiteral("p.7 of 9 · pdf"));
  ASSERT_TRUE(waitUntil([&] { return reader->isPlaced(); }));
}

TEST_F(SourcesPaneTest, AddressesThatAreNoWebPageOpenNothing) {
  EXPECT_EQ(SourcesPane::hostOf("https://www.example.org/a"), "example.org");
  EXPECT_EQ(SourcesPane::hostOf("https://wwwx.example.org/a"), "wwwx.example.org");
  EXPECT_EQ(SourcesPane::hostOf("mailto:someone"), "mailto:someone");
  EXPECT_EQ(SourcesPane::hostOf("notes/chapter-3"), "notes/chapter-3");

  // The service's items are handed over as they came; the pane still opens
  // only web pages.
  test::OpenerRecorder opener;
  SourcesPane pane({});
  // The pane is put on a page of the window's navigator so that its messages appear in the
  // window's snack bar, which snack() reads.
  auto* holder = new Page;
  auto* layout = new QVBoxLayout(holder);
  layout->addWidget(&pane);
  window.navigator()->open(Route::page("holder", [holder] { return holder; }));
  SourcesPaneState state;
  state.wantsRemote = true;
  // A file address here and a bare path in the next line: neither is http or https, so neither may
  // reach the opener.
  RetrievedItem item{.title = "Ledger", .text = "A line.", .url = "file:///usr/bin/xterm"};
  RetrievedItem bare{.title = "Ledger", .chapter = "Two", .text = "Another.", .url = "/ledger/two"};
  // Both items have the title "Ledger" and the same empty author and year, so they form one group
  // with two passages. The order therefore names a single work, while two read buttons are
  // expected.
  state.remote = groupSources<RetrievedItem>(
      {item, bare}, [](const RetrievedItem& i) { return i.title; }, [](const RetrievedItem& i) { return i.author; },
      [](const RetrievedItem& i) { return i.authors; }, [](const RetrievedItem& i) { return i.translators; },
      [](const RetrievedItem& i) { return i.year; });
  state.order = {{SourceOrigin::vantorel, 0}};
  pane.setState(state);
  const QList<QAbstractButton*> reads = findAll<QAbstractButton>(&pane, [](QAbstractButton* b) { return b->objectName() == "read-source"; });
  ASSERT_EQ(reads.size(), 2);
  EXPECT_TRUE(reads[1]->toolTip().contains("Opens /ledger/two"));
  for (QAbstractButton* read : reads) {
    // The message is the same for both buttons. Without hiding the first one, the second wait
    // would end at once on the old text.
    window.snackBars()->hideCurrent();
    test::click(read);
    ASSERT_TRUE(waitUntil([&] { return snack().has_value(); }));
    EXPECT_EQ(*snack(), "Nothing on this device opened the link.");
  }
  // The recorder was in place during both clicks, so an address handed on would be listed in it.
  EXPECT_TRUE(opener.opened.isEmpty());
  // The pane is a local object, while the holder belongs to the navigator's pages. Taking it out
  // again leaves no page with a child that it did not create and must not delete.
  layout->removeWidget(&pane);
  pane.setParent(nullptr);
}

TEST_F(SourcesPaneTest, BothSourcesHeadEachCardAndTheNoticesFollow) {
  service.serveOnlineLibrary([](const StandInRequest&) {
    return StandInReply::json(200, QJsonObject{{"mode", "keyword"},
                                               {"widened", true},
                                               {"results", QJsonArray{onlineItem("Pilot Book", "One", "At dawn.")}}});
  });
  SearchScreen* screen = open({SearchScope::kLocal, SearchScope::kVantorel});
  ask(screen, "harbour");
  ASSERT_TRUE(waitUntil([&] { return settled(screen) && screen->onlineResults(); }));
  SourcesPane* pane = screen->sourcesPane();
  ASSERT_TRUE(waitUntil([&] { return pane->rowOf({SourceOrigin::vantorel, 0}) != nullptr; }));
  QStringList heads;
  // A row may hold more group labels than one; the first is the heading that names its origin.
  for (const RankedRef& ref : screen->mergedOrder())
    heads << findAll<GroupLabel>(pane->rowOf(ref)).first()->text();
  // Three local files and one online work. The work stands second, so the two lists are woven
  // together and not put one after the other.
  EXPECT_EQ(heads, (QStringList{"MY FILES", "VANTOREL", "MY FILES", "MY FILES"}));
  EXPECT_EQ(textOf(pane, "notice-widened"), "Few works held every word, so these hold at least one of them.");
  EXPECT_FALSE(findByName(pane, "notice-nothing"));

  // The notices by the state of the online part.
  SourcesPane alone({});
  SourcesPaneState state;
  state.wantsRemote = true;
  // The list is compared as a whole in these steps, so each state must show one notice and nothing
  // else. Here the online part is awaited and has brought nothing yet.
  state.onlineWaiting = true;
  alone.setState(state);
  EXPECT_EQ(test::visibleTexts(alone.list()->widget()), QStringList{QString::fromUtf8("Asking Vantorel…")});
  // Results are there, though empty, and the waiting goes on: what is still to come is the answer.
  // The extra note is not shown in this state.
  state.online = RetrievedResults{};
  state.online->extraNote = "Searched by keyword instead.";
  alone.setState(state);
  EXPECT_EQ(test::visibleTexts(alone.list()->widget()), QStringList{QString::fromUtf8("Vantorel is writing the answer…")});
  // With the waiting over, the same empty results now mean that nothing was found.
  state.onlineWaiting = false;
  alone.setState(state);
  EXPECT_EQ(test::visibleTexts(alone.list()->widget()), QStringList{"Nothing in the Vantorel corpus for that."});
  // A message from the service takes the place of the "Nothing" line and is not added to it.
  state.online->message = "Vantorel could not answer that.";
  alone.setState(state);
  EXPECT_EQ(test::visibleTexts(alone.list()->widget()), QStringList{"Vantorel could not answer that."});
}

TEST_F(SourcesPaneTest, TheRowsStayWhileOnlyTheAnswerOrTheFlashChanges) {
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  SourcesPane* pane = screen->sourcesPane();
  // The count of builds shows a rebuild even if the new rows look just like the old ones.
  const int builds = pane->builds();
  // Turns null if the row is deleted, so a rebuild would show here as well, not just in the count.
  QPointer<QWidget> first = pane->rowOf({SourceOrigin::local, 0});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->objectName(), "local[0]");

  // Redraws of the screen that change nothing of the pane keep its rows.
  Q_EMIT screen->answerController()->changed();
  Q_EMIT screen->answerController()->changed();
  EXPECT_EQ(pane->builds(), builds);
  EXPECT_EQ(pane->rowOf({SourceOrigin::local, 0}), first.data());

  // A flash changes the boxes, not the rows; a tap on a row clears it.
  screen->setFlashed(RankedRef{SourceOrigin::local, 1});
  EXPECT_TRUE(pane->isFlashShown({SourceOrigin::local, 1}));
  EXPECT_FALSE(pane->isFlashShown({SourceOrigin::local, 0}));
  EXPECT_EQ(pane->builds(), builds);
  // The click lands on the first row while the second is flashed: a tap on another row clears the
  // flash too.
  QTest::mouseClick(findByName(first, "card-title"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !screen->flashed(); }));
  EXPECT_FALSE(pane->isFlashShown({SourceOrigin::local, 1}));
  EXPECT_EQ(pane->builds(), builds);

  // A new run clears a flash too.
  screen->setFlashed(RankedRef{SourceOrigin::local, 0});
  ask(screen, "tides");
  EXPECT_FALSE(screen->flashed());
}

}  // namespace
}  // namespace cartolan
