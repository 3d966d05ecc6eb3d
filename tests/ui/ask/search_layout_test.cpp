// The search screen put together, in a window over a real library file and
// the stand-in service on 127.0.0.1: what the results area shows before,
// during and after a run, which pane the tabs offer and show first, find in
// page across the answer and the cards, the flash of a revealed card, and the
// question asked before an unsaved answer is left behind.
#include "ui/ask/search_screen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTest>
#include <QToolButton>
#include <QCoroTimer>

#include "data/user_error.h"
#include "search/query_embedder.h"
#include "support/given_token.h"
#include "support/library_fixture.h"
#include "support/recording_speaker.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/search_screen_fixture.h"
#include "support/scripted_answer_source.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/stand_in_sync.h"
#include "support/statement_log.h"
#include "ui/ask/answer_pane.h"
#include "ui/ask/answer_panel.h"
#include "ui/kit/app_bar.h"
#include "ui/ask/cited_text.h"
#include "ui/kit/find_bar.h"
#include "ui/kit/find_controller.h"
#include "ui/ask/found_text.h"
#include "ui/shell/main_window.h"
#include "ui/kit/message_dialog.h"
#include "ui/ask/mode_chip.h"
#include "ui/kit/navigator.h"
#include "ui/ask/search_tab_bar.h"
#include "ui/ask/sources_pane.h"
#include "ui/ask/speak_button.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::findByName;
using test::GivenToken;
using test::LibraryFixture;
using test::shown;
using test::StandInReply;
using test::StandInRequest;
using test::waitUntil;

const QString kHarbour = QStringLiteral("Passage about the harbour and its tides.");

QByteArray jsonLine(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n"; }

QJsonObject onlineItem(const QString& title) {
  return QJsonObject{{"title", title}, {"author", "Ada Marlow"}, {"chapter", "One"}, {"text", "Low water."}};
}

// The streamed sources line of an online reply; `answer`: an answer follows.
QByteArray sourcesLine(bool answer) {
  return jsonLine(QJsonObject{{"type", "sources"},
                              {"answer", answer},
                              {"mode", "keyword"},
                              {"results", QJsonArray{onlineItem("Pilot Book"), onlineItem("Sea Charts")}}});
}
const QByteArray kDone = jsonLine(QJsonObject{{"type", "done"}});
QByteArray token(const QString& text) { return jsonLine(QJsonObject{{"type", "token"}, {"t", text}}); }

class SearchLayoutTest : public test::SearchScreenFixture {
 protected:
  SearchLayoutTest() : SearchScreenFixture(QSize(640, 900)) {}

  SearchScreen* open(QSet<QString> sources, SearchScreenArguments arguments = {},
                     std::optional<QString> token = std::nullopt) {
    arguments.searchScope = SearchScope(std::move(sources));
    return openScreen(std::move(arguments), {}, std::move(token));
  }
  // Composes the local answer `text` to the end.
  static void answerLocally(SearchScreen* screen, const QString& text) {
    auto composer = std::make_shared<test::ScriptedAnswerSource>(QList<test::Step>{AnswerToken{text}, AnswerDone{}});
    test::runTask(screen->answerController()->compose(composer));
    ASSERT_EQ(screen->answerController()->phase(), AnswerPhase::finished);
  }
  Page* top() const { return window.navigator()->topPage(); }
  MessageDialog* dialog() const { return qobject_cast<MessageDialog*>(top()); }
  void mouseBack() {
    QTest::mouseClick(window.windowHandle(), Qt::BackButton, Qt::NoModifier, QPoint(320, 450));
  }
};

// A query embedder whose model loads only once the test lets it, and then fails.
class HeldEmbedder {
 public:
  HeldEmbedder()
      : embedder([this]() -> QCoro::Task<LoadedEmbedder> {
          while (!released) co_await QCoro::sleepFor(5ms);
          throw UserError(QStringLiteral("No embedding model on this computer."));
        }) {}
  bool released = false;
  QueryEmbedder embedder;
};

TEST_F(SearchLayoutTest, TheResultsAreaPromptsWaitsForTheQuestionAndSaysWhenNothingMatched) {
  library.addFile({.name = "Harbour log.txt", .passages = {kHarbour}});
  library.addFile({.name = "Charts.txt", .passages = {"Soundings near the harbour mouth."}});
  const qint64 fileId = library.db().queryInteger("SELECT min(id) FROM file");
  library.db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, 'embed', 4, 1.0, x'01020304')",
                       fileId);
  HeldEmbedder held;
  SearchScreenArguments arguments;
  arguments.mode = SearchMode::meaning;
  arguments.meaningModelPresent = true;
  arguments.queryEmbedder = &held.embedder;
  SearchScreen* screen = open({SearchScope::kLocal}, arguments);
  EXPECT_EQ(findByName<AppBar>(screen, "app-bar")->title(), "Search");

  // Before any run: the prompt, and no tabs.
  EXPECT_EQ(shown(screen, "search-prompt"), "Type a word or phrase to search every indexed file.");
  EXPECT_FALSE(screen->tabBar()->isVisible());
  EXPECT_EQ(screen->shownPane(), std::nullopt);

  // A meaning run waiting for its vector: the spinner and the line under it.
  screen->queryField()->setText("harbour");
  screen->startRun();
  ASSERT_TRUE(waitUntil([&] { return screen->isSearching(); }));
  EXPECT_NE(shown(screen, "search-busy"), "<none>");
  EXPECT_EQ(shown(screen, "search-reading"), QString::fromUtf8("Reading your question…"));
  EXPECT_EQ(shown(screen, "search-prompt"), "<none>");
  held.released = true;
  ASSERT_TRUE(waitUntil([&] { return settled(screen) && screen->results(); }));
  EXPECT_EQ(shown(screen, "search-busy"), "<none>");
  ASSERT_TRUE(screen->tabBar()->isVisible());
  EXPECT_EQ(screen->tabBar()->sourcesTab()->text(), QString::fromUtf8("Sources · 2"));

  // Nothing matched: the empty panel in place of the tabs.
  ask(screen, "lighthouse");
  EXPECT_EQ(shown(screen, "empty-heading"), "Nothing matched");
  EXPECT_EQ(shown(screen, "empty-hint"), "Try fewer words, add another folder, or wait for indexing to finish.");
  EXPECT_FALSE(screen->tabBar()->isVisible());
  EXPECT_FALSE(screen->sourcesPane()->isVisible());
  EXPECT_FALSE(screen->answerPane()->isVisible());

  // A keyword run has no line under its spinner; the busy area goes with it.
  screen->setMode(SearchMode::keyword);
  screen->queryField()->setText("harbour");
  screen->startRun();
  EXPECT_EQ(shown(screen, "search-reading"), "<none>");
  ASSERT_TRUE(waitUntil([&] { return settled(screen) && screen->tabBar()->isVisible(); }));
  EXPECT_EQ(shown(screen, "empty-heading"), "<none>");
}

TEST_F(SearchLayoutTest, TheAnswerTabIsShownFirstOnlyForTheUsersOwnFiles) {
  library.addFile({.name = "Log.txt", .passages = {kHarbour}});
  QString online = "plain";
  service.serveOnlineLibrary([&online](const StandInRequest&) {
    if (online == "waiting") return StandInReply::stream({{600000, sourcesLine(false)}});
    if (online == "answered")
      return StandInReply::stream({{0, sourcesLine(true)}, {0, token("Low water [1].")}, {0, kDone}});
    return StandInReply::json(200, QJsonObject{{"mode", "keyword"}, {"results", QJsonArray{onlineItem("Sea Charts")}}});
  });

  // My files alone, a fully read match: the answer first.
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  SearchTabBar* tabs = screen->tabBar();
  EXPECT_EQ(screen->shownPane(), ResultPane::answer);
  EXPECT_TRUE(tabs->answerTab()->isEnabled());
  EXPECT_TRUE(tabs->answerTab()->isSelected());
  EXPECT_FALSE(tabs->sourcesTab()->isSelected());
  EXPECT_TRUE(screen->answerPane()->answerPanel());
  EXPECT_EQ(tabs->sourcesTab()->text(), QString::fromUtf8("Sources · 1"));
  // A tap chooses a pane until the next run.
  test::click(tabs->sourcesTab());
  EXPECT_EQ(screen->shownPane(), ResultPane::sources);
  EXPECT_TRUE(tabs->sourcesTab()->isSelected());
  EXPECT_FALSE(tabs->answerTab()->isSelected());
  test::click(tabs->answerTab());
  EXPECT_EQ(screen->shownPane(), ResultPane::answer);
  test::click(tabs->sourcesTab());
  ask(screen, "harbour");
  EXPECT_EQ(screen->chosenPane(), std::nullopt);
  EXPECT_EQ(screen->shownPane(), ResultPane::answer);

  // Both, while the online part is still waiting: no local answer.
  screen->setScope(SearchScope({SearchScope::kLocal, SearchScope::kVantorel}));
  online = "waiting";
  ask(screen, "harbour");
  ASSERT_TRUE(screen->isOnlineWaiting());
  EXPECT_EQ(screen->shownPane(), ResultPane::sources);
  EXPECT_FALSE(tabs->answerTab()->isEnabled());
  // A tap on the disabled tab does nothing.
  QTest::mouseClick(tabs->answerTab(), Qt::LeftButton);
  EXPECT_EQ(screen->shownPane(), ResultPane::sources);
  EXPECT_EQ(screen->chosenPane(), std::nullopt);

  // Both, the online part done without an answer: offered, the sources first.
  online = "plain";
  ask(screen, "harbour");
  ASSERT_TRUE(waitUntil([&] { return settled(screen) && screen->onlineResults(); }));
  EXPECT_EQ(screen->shownPane(), ResultPane::sources);
  EXPECT_TRUE(tabs->answerTab()->isEnabled());
  EXPECT_FALSE(tabs->answerTab()->isSelected());
  EXPECT_EQ(tabs->sourcesTab()->text(), QString::fromUtf8("Sources · 2"));
  test::click(tabs->answerTab());
  EXPECT_EQ(screen->shownPane(), ResultPane::answer);
  EXPECT_TRUE(screen->answerPane()->answerPanel());

  // An online answer stands in place of the local one, and shows first.
  online = "answered";
  ask(screen, "harbour");
  ASSERT_TRUE(waitUntil([&] { return settled(screen) && screen->onlineResults() && screen->onlineResults()->answer; }));
  EXPECT_EQ(screen->shownPane(), ResultPane::answer);
  EXPECT_FALSE(screen->answerPane()->answerPanel());
  ASSERT_TRUE(screen->answerPane()->remoteText());
  EXPECT_EQ(screen->answerPane()->remoteText()->answerText(), "Low water [1].");
}

TEST_F(SearchLayoutTest, FindFollowsItsMatchToTheCardAndACitationFlashesItsCard) {
  // Enough cards to scroll; the one word of the last file is in no other.
  for (int i = 1; i <= 10; ++i)
    library.addFile({.name = QStringLiteral("Log %1.txt").arg(i, 2, 10, QLatin1Char('0')),
                     .passages = {kHarbour, "The harbour wall.", "The harbour at night."}});
  library.addFile({.name = "Keeper.txt", .passages = {"The harbour lighthouse and its keeper, who kept long "
                                                      "watches over the harbour and the sea beyond it."}});
  // Weaker matches, listed below it.
  const QString filler = QStringLiteral(" Nets, ropes, gulls, tar, sails, oars and crates lay everywhere along the "
                                        "quay, with carts and barrows and the smell of fish and smoke and rain.");
  for (int i = 1; i <= 6; ++i)
    library.addFile({.name = QStringLiteral("Notes %1.txt").arg(i),
                     .passages = {"A harbour." + filler + filler, "The harbour." + filler + filler,
                                  "Near the harbour." + filler + filler}});
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  answerLocally(screen, "The **tides** turn at dawn [1].");
  ASSERT_EQ(screen->shownPane(), ResultPane::answer);
  FindController* find = screen->findController();

  // The layout: the answer's block, then each card's title and passages.
  const FindLayout& layout = screen->findLayout();
  ASSERT_FALSE(layout.blocks.isEmpty());
  EXPECT_EQ(layout.blocks[0], "The tides turn at dawn [1].");
  EXPECT_EQ(layout.refs[0], std::nullopt);
  const QList<RankedRef> order = screen->mergedOrder();
  ASSERT_EQ(order.size(), 17);
  int keeper = -1;
  for (int i = 0; i < screen->visible().size(); ++i)
    if (screen->visible()[i].displayName == "Keeper.txt") keeper = i;
  ASSERT_GT(keeper, 2) << "the card must be further down than the top";
  ASSERT_LT(keeper, 14) << "and have cards below it";
  const RankedRef card{SourceOrigin::local, keeper};
  const int start = layout.starts.value(card.text(), -1);
  ASSERT_GE(start, 1);
  EXPECT_EQ(layout.blocks[start], "Keeper.txt");
  EXPECT_EQ(layout.refs[start], card);
  ASSERT_TRUE(waitUntil([&] { return find->blocks() == layout.blocks; }));

  // Ctrl+F on the page opens find; a word only in that card switches to the
  // sources and brings the card to the top, 10 pixels below the edge, with
  // no flash.
  QTest::keyClick(screen, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(find->isOpen());
  ASSERT_TRUE(screen->findBar()->isVisible());
  EXPECT_EQ(screen->tabBar()->findToggle()->toolTip(), "Close find");
  test::typeText(screen->findBar()->field(), "lighthouse");
  QScrollArea* list = screen->sourcesPane()->list();
  ASSERT_TRUE(waitUntil([&] {
    QWidget* row = screen->sourcesPane()->rowOf(card);
    return screen->shownPane() == ResultPane::sources && row &&
           row->mapTo(list->viewport(), QPoint(0, 0)).y() == 10;
  })) << int(screen->shownPane().value_or(ResultPane::answer)) << " "
      << screen->sourcesPane()->rowOf(card)->mapTo(list->viewport(), QPoint(0, 0)).y() << " "
      << list->verticalScrollBar()->value() << "/" << list->verticalScrollBar()->maximum() << " "
      << find->hits().size() << " " << find->text().toStdString();
  EXPECT_EQ(screen->flashed(), std::nullopt);
  EXPECT_FALSE(screen->sourcesPane()->isFlashShown(card));

  // A word of the answer brings the answer back; Escape closes find.
  screen->findBar()->field()->selectAll();
  test::typeText(screen->findBar()->field(), "tides");
  ASSERT_TRUE(waitUntil([&] { return screen->shownPane() == ResultPane::answer; }));
  EXPECT_EQ(find->current()->block, 0);
  QTest::keyClick(screen->findBar()->field(), Qt::Key_Escape);
  EXPECT_FALSE(find->isOpen());
  EXPECT_FALSE(screen->findBar()->isVisible());
  EXPECT_EQ(screen->tabBar()->findToggle()->toolTip(), "Find on this page");

  // A citation reveals its card flashed; the flash stays through a scroll of
  // 23 pixels and goes at 24.
  Q_EMIT screen->answerPane()->answerPanel()->answerText()->linkActivated("1");
  const RankedRef cited{SourceOrigin::local, int(screen->visible().indexOf(screen->ask().groups[0]))};
  ASSERT_TRUE(waitUntil([&] { return screen->flashed() == cited && screen->flashOrigin(); }));
  EXPECT_EQ(screen->shownPane(), ResultPane::sources);
  EXPECT_TRUE(screen->sourcesPane()->isFlashShown(cited));
  QScrollBar* bar = list->verticalScrollBar();
  const int origin = *screen->flashOrigin();
  const int way = origin + 24 <= bar->maximum() ? 1 : -1;
  ASSERT_TRUE(origin + 24 * way >= bar->minimum() && origin + 24 * way <= bar->maximum());
  bar->setValue(origin + 23 * way);
  EXPECT_EQ(screen->flashed(), cited);
  bar->setValue(origin);
  EXPECT_EQ(screen->flashed(), cited);
  bar->setValue(origin + 24 * way);
  EXPECT_EQ(screen->flashed(), std::nullopt);
  EXPECT_EQ(screen->flashOrigin(), std::nullopt);
  EXPECT_FALSE(screen->sourcesPane()->isFlashShown(cited));

  // A tap on a card row clears a flash too; the next run as well.
  Q_EMIT screen->answerPane()->answerPanel()->answerText()->linkActivated("1");
  ASSERT_TRUE(waitUntil([&] { return screen->flashed() == cited && screen->flashOrigin(); }));
  QTest::mouseClick(screen->sourcesPane()->rowOf(cited), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(screen->flashed(), std::nullopt);
  screen->setFlashed(cited);
  ask(screen, "harbour");
  EXPECT_EQ(screen->flashed(), std::nullopt);
}

TEST_F(SearchLayoutTest, TypingInFindMovesOnlyTheMatchesAndReadsNothing) {
  library.addFile({.name = "Quay.txt", .passages = {"The harbour quay at low water."}});
  library.addFile({.name = "Quarters.txt", .passages = {"Harbour quarters for the crew."}});
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  answerLocally(screen, "Quays at dawn [1].");
  FindController* find = screen->findController();
  ASSERT_TRUE(waitUntil([&] { return find->blocks() == screen->findLayout().blocks; }));
  QTest::keyClick(screen, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(find->isOpen());
  ASSERT_EQ(screen->shownPane(), ResultPane::answer);

  const int redraws = screen->redraws();
  const int sourcesBuilds = screen->sourcesPane()->builds();
  const int answerBuilds = screen->answerPane()->builds();
  const FindLayout layout = screen->findLayout();
  const auto unchanged = [&] {
    EXPECT_EQ(screen->redraws(), redraws);
    EXPECT_EQ(screen->sourcesPane()->builds(), sourcesBuilds);
    EXPECT_EQ(screen->answerPane()->builds(), answerBuilds);
    EXPECT_EQ(screen->findLayout(), layout);
  };
  test::StatementLog log(library.db());

  // Each letter moves the matches at once: the answer's word, both cards'
  // titles and passages, then fewer. The first match is the answer's.
  QLineEdit* field = screen->findBar()->field();
  const QList<std::pair<QString, int>> letters = {{"q", 5}, {"u", 5}, {"a", 5}, {"y", 3}, {"s", 1}};
  for (const auto& [letter, hits] : letters) {
    QTest::keyClicks(field, letter);
    SCOPED_TRACE(find->text().toStdString());
    EXPECT_EQ(find->hits().size(), hits);
    ASSERT_TRUE(find->current());
    EXPECT_EQ(find->current()->block, 0);
    EXPECT_EQ(find->rangesIn(0).ranges.size(), 1);
  }
  EXPECT_EQ(screen->shownPane(), ResultPane::answer);

  // A word only in a card shows the sources and brings the card up; the
  // panes and the layout stay as they were.
  field->selectAll();
  QTest::keyClicks(field, "crew");
  ASSERT_EQ(find->hits().size(), 1);
  EXPECT_EQ(layout.refs[find->current()->block]->origin, SourceOrigin::local);
  ASSERT_TRUE(waitUntil([&] { return screen->shownPane() == ResultPane::sources; }));
  EXPECT_TRUE(screen->tabBar()->sourcesTab()->isSelected());
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(find->isOpen());
  EXPECT_EQ(screen->tabBar()->findToggle()->toolTip(), "Find on this page");
  QCoreApplication::processEvents();
  unchanged();
  EXPECT_TRUE(log.statements().isEmpty()) << log.statements().join("\n").toStdString();
}

TEST_F(SearchLayoutTest, FindWhileTheAnswerIsWrittenSearchesTheWordsWrittenSinceTheLastRedraw) {
  library.addFile({.name = "Quay.txt", .passages = {"The harbour quay at low water."}});
  SearchScreen* screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  auto composer = std::make_shared<test::ScriptedAnswerSource>(
      QList<test::Step>{AnswerToken{"Tides turn. "}, test::Hold{}, AnswerToken{"Mooring lines hold [1]."}, test::Hold{},
                        AnswerDone{}});
  QCoro::Task<> composing = screen->answerController()->compose(composer);
  ASSERT_TRUE(waitUntil([&] { return composer->holding(); }));
  FindController* find = screen->findController();
  QTest::keyClick(screen, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(find->isOpen());
  composer->release();
  ASSERT_TRUE(waitUntil([&] { return composer->holding(); }));
  ASSERT_TRUE(screen->answerController()->answer().contains("Mooring"));

  // Written after the last redraw, the word is still found, in the answer.
  QTest::keyClicks(screen->findBar()->field(), "mooring");
  ASSERT_TRUE(waitUntil([&] { return find->hits().size() == 1; }));
  ASSERT_TRUE(find->current());
  const FindLayout& layout = screen->findLayout();
  ASSERT_LT(find->current()->block, layout.refs.size());
  EXPECT_EQ(layout.refs[find->current()->block], std::nullopt);
  EXPECT_EQ(screen->shownPane(), ResultPane::answer);

  composer->release();
  test::runTask(std::move(composing));
}

// An online answer written in pieces: a long opening citing [1], then the
// pieces, each held until the test opens its gate, then the end, held too.
struct HeldAnswer {
  explicit HeldAnswer(int count) {
    for (int i = 1; i <= 40; ++i) opening += QStringLiteral("Paragraph %1 on the tides of the harbour [1].\n\n").arg(i);
    writes = {{0, sourcesLine(true)}, {0, token(opening)}};
    for (int i = 1; i <= count; ++i) {
      // Every fifth piece starts a paragraph: the answer's blocks before the
      // cards' grow in number.
      pieces << (i % 5 == 0 ? QStringLiteral("\n\nMore%1 [2].") : QStringLiteral(" piece%1")).arg(i);
      gates << std::make_shared<test::StandInGate>();
      writes << test::StandInWrite{0, token(pieces.last()), gates.last()};
    }
    writes << test::StandInWrite{0, kDone, end};
  }
  // What piece `i` (from 0) shows in the answer once it came.
  QString mark(int i) const { return pieces[i].trimmed().section(QLatin1Char(' '), 0, 0); }

  QString opening;
  QStringList pieces;
  QList<std::shared_ptr<test::StandInGate>> gates;
  std::shared_ptr<test::StandInGate> end = std::make_shared<test::StandInGate>();
  QList<test::StandInWrite> writes;
};

TEST_F(SearchLayoutTest, AStreamedAnswerGrowsWhereItStandsAndTheRestStays) {
  library.addFile({.name = "Log.txt", .passages = {kHarbour}});
  const HeldAnswer held(50);
  service.serveOnlineLibrary([writes = held.writes](const StandInRequest&) { return StandInReply::stream(writes); });
  SearchScreen* screen = open({SearchScope::kLocal, SearchScope::kVantorel});
  ask(screen, "harbour");
  AnswerPane* pane = screen->answerPane();
  SourcesPane* sources = screen->sourcesPane();
  ASSERT_TRUE(waitUntil([&] { return pane->remoteText() && pane->remoteText()->answerText().contains("Paragraph 40"); }));
  ASSERT_EQ(screen->shownPane(), ResultPane::answer);

  // The answer scrolled to its middle.
  QScrollBar* bar = pane->verticalScrollBar();
  ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 400; }));
  bar->setValue(bar->maximum() / 2);
  const int middle = bar->value();
  const int redraws = screen->redraws();
  const int sourcesBuilds = sources->builds();
  const int answerBuilds = pane->builds();
  QPointer<CitedText> text = pane->remoteText();
  QPointer<QWidget> card = sources->rowOf({SourceOrigin::vantorel, 0});
  QPointer<QWidget> chip = findByName(sources, "extchip:txt");
  QPointer<QWidget> mode = screen->modeChip(SearchMode::keyword);
  ASSERT_TRUE(card && chip && mode);

  // Fifty pieces: the text grows where it stands, and nothing else moves.
  for (int i = 0; i < held.pieces.size(); ++i) {
    held.gates[i]->open();
    ASSERT_TRUE(waitUntil([&] { return !text || text->answerText().contains(held.mark(i)); })) << i;
    ASSERT_TRUE(text) << "the answer's text was made anew at piece " << i + 1;
    QCoreApplication::processEvents();
    ASSERT_EQ(bar->value(), middle) << "after piece " << i + 1;
  }
  EXPECT_EQ(screen->redraws(), redraws);
  EXPECT_EQ(sources->builds(), sourcesBuilds);
  EXPECT_EQ(pane->builds(), answerBuilds);
  EXPECT_TRUE(text && card && chip && mode) << "a part of the page was made anew";
  EXPECT_EQ(pane->remoteText(), text.data());
  EXPECT_EQ(shown(pane, "remote-answer-writing-text"), QString::fromUtf8("Writing…"));

  // The end: the actions come, the waiting notice goes, the panes stay.
  held.end->open();
  ASSERT_TRUE(waitUntil([&] { return settled(screen); }));
  QCoreApplication::processEvents();
  const QString whole = (held.opening + held.pieces.join(QString())).trimmed();
  EXPECT_EQ(screen->onlineResults()->answer, whole);
  EXPECT_EQ(text->answerText(), relabelCitations(whole, screen->groupedRemote()));
  EXPECT_EQ(shown(pane, "remote-answer-writing-text"), "<none>");
  EXPECT_EQ(shown(pane, "save-answer"), "Save answer");
  EXPECT_EQ(shown(sources, "notice-waiting"), "<none>");
  EXPECT_EQ(screen->unsavedAnswer(), whole);
  EXPECT_EQ(bar->value(), middle);
  EXPECT_EQ(sources->builds(), sourcesBuilds);
  EXPECT_EQ(pane->builds(), answerBuilds);
  EXPECT_TRUE(text && card && chip && mode) << "a part of the page was made anew";

  // The cards' find blocks followed the answer's: a title is found on its card.
  FindController* find = screen->findController();
  QTest::keyClick(screen, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(screen->findBar()->field(), "charts");
  ASSERT_TRUE(waitUntil([&] { return find->hits().size() == 1; }));
  FoundText* title = nullptr;
  for (FoundText* found : test::findAll<FoundText>(sources))
    if (found->objectName() == "card-title" && found->text() == "Sea Charts") title = found;
  ASSERT_TRUE(title);
  ASSERT_TRUE(waitUntil([&] { return title->ranges().size() == 1; }));
}

TEST_F(SearchLayoutTest, AClickWhosePressAndReleaseStraddleAStreamedPieceStillLands) {
  library.addFile({.name = "Log.txt", .passages = {kHarbour}});
  test::StandInAccount account(service);
  test::StandInSaved savedRoute(service, account);
  const HeldAnswer held(5);
  service.serveOnlineLibrary([writes = held.writes](const StandInRequest&) { return StandInReply::stream(writes); });
  test::RecordingSpeaker speaker;
  SearchScreenArguments arguments;
  arguments.speaker = &speaker;
  SearchScreen* screen = open({SearchScope::kLocal, SearchScope::kVantorel}, arguments, account.pairDevice());
  ask(screen, "harbour");
  AnswerPane* pane = screen->answerPane();
  ASSERT_TRUE(waitUntil([&] { return pane->remoteText() && pane->remoteText()->answerText().contains("Paragraph 40"); }));
  int delivered = 0;
  // Presses at `point` of `target`, lets the next piece of the answer come,
  // and releases there.
  const auto straddle = [&](QWidget* target, QPoint point) {
    ASSERT_TRUE(target);
    QPointer<QWidget> pressed = target;
    QTest::mousePress(pressed, Qt::LeftButton, {}, point);
    held.gates[delivered]->open();
    ASSERT_TRUE(waitUntil([&] { return pane->remoteText()->answerText().contains(held.mark(delivered)); }));
    ++delivered;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(pressed && pressed->isVisible()) << "went with the piece";
    QTest::mouseRelease(pressed, Qt::LeftButton, {}, point);
  };

  // The answer's citation: its card, flashed.
  CitedText* text = pane->remoteText();
  QTextCursor at(text->document());
  at.setPosition(int(text->document()->toPlainText().indexOf("[1]")) + 1);
  straddle(text->viewport(), text->cursorRect(at).center());
  ASSERT_TRUE(waitUntil([&] { return screen->flashed() == RankedRef{SourceOrigin::vantorel, 0}; }));
  EXPECT_EQ(screen->shownPane(), ResultPane::sources);

  // A work card's "Save": saved.
  auto* save = findByName<QAbstractButton>(screen->sourcesPane()->rowOf({SourceOrigin::vantorel, 0}), "save-source");
  ASSERT_TRUE(save);
  straddle(save, save->rect().center());
  EXPECT_TRUE(library.saved().isSaved(SavedRepository::dedupKeyFor("source", {}, "Pilot Book", "One")));
  EXPECT_EQ(save->text(), "Saved");

  // The answer card's read-aloud: the answer as it stands after the piece.
  screen->choosePane(ResultPane::answer);
  auto* speak = findByName<SpeakButton>(pane, "speak:answer");
  ASSERT_TRUE(speak && speak->isVisible());
  straddle(speak->readButton(), speak->readButton()->rect().center());
  ASSERT_TRUE(waitUntil([&] { return !speaker.spoken.isEmpty(); }));
  EXPECT_EQ(speaker.spoken.last().key, "answer");
  EXPECT_TRUE(speaker.spoken.last().text.endsWith(held.mark(delivered - 1))) << speaker.spoken.last().text.toStdString();

  // A type chip of the sources: the narrowing is taken.
  screen->choosePane(ResultPane::sources);
  QWidget* chip = findByName(screen->sourcesPane(), "extchip:txt");
  straddle(chip, chip->rect().center());
  EXPECT_EQ(screen->onlyTypes(), QSet<QString>{"txt"});

  for (const std::shared_ptr<test::StandInGate>& gate : held.gates) gate->open();
  held.end->open();
  ASSERT_TRUE(waitUntil([&] { return settled(screen); }));
  ASSERT_TRUE(waitUntil([&] { return !screen->isSyncingSaved(); }));
}

TEST_F(SearchLayoutTest, LeavingAFinishedUnsavedAnswerAsksToKeepIt) {
  library.addFile({.name = "Log.txt", .passages = {kHarbour}});
  test::StandInAccount account(service);
  test::StandInSaved savedRoute(service, account);
  const QString pairing = account.pairDevice();
  service.serveOnlineLibrary([](const StandInRequest&) {
    return StandInReply::stream({{0, sourcesLine(true)}, {0, token("Low water [1].")}});  // breaks off
  });
  const QString key = SavedRepository::dedupKeyFor("answer", "harbour");

  // The mouse's back button asks; a click beside the dialog keeps the screen
  // and its answer.
  SearchScreen* screen = open({SearchScope::kLocal}, {}, pairing);
  ask(screen, "harbour");
  answerLocally(screen, "The tides turn at dawn [1].");
  EXPECT_EQ(screen->unsavedAnswer(), "The tides turn at dawn [1].");
  mouseBack();
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  EXPECT_EQ(shown(dialog(), "dialog-title"), "Keep this answer?");
  EXPECT_EQ(shown(dialog(), "dialog-text"),
            "It is not written down anywhere yet, so leaving this screen ends it. Saving keeps it in your Library, "
            "where it can be read again without asking for it a second time.");
  QTest::mouseClick(top()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(waitUntil([&] { return top() == screen; }));
  QTest::qWait(20);
  EXPECT_EQ(top(), screen);
  EXPECT_EQ(screen->answerController()->answer(), "The tides turn at dawn [1].");

  // The app bar's back asks too; "Save it" saves the answer and leaves, and
  // the saved item reaches the service after the screen has gone.
  test::click(findByName(screen, "app-bar-back"));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  test::click(test::findByText<QPushButton>(dialog(), "Save it"));
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 1; }));
  const std::optional<SavedItem> item = library.saved().item(key);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, "answer");
  EXPECT_EQ(item->query, "harbour");
  EXPECT_EQ(item->answer, "The tides turn at dawn [1].");
  ASSERT_TRUE(waitUntil([&] { return savedRoute.stored().value("favorites").toObject().contains(key); }));

  // Already saved for the question: nothing to ask.
  screen = open({SearchScope::kLocal});
  ask(screen, "harbour");
  answerLocally(screen, "Another answer.");
  EXPECT_EQ(screen->unsavedAnswer(), std::nullopt);
  mouseBack();
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 1; }));

  // "Leave it" leaves without saving.
  screen = open({SearchScope::kLocal});
  library.addFile({.name = "Tides.txt", .passages = {"The tides of the estuary."}});
  ask(screen, "tides");
  answerLocally(screen, "Twice a day.");
  mouseBack();
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  test::click(test::findByText<QPushButton>(dialog(), "Leave it"));
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 1; }));
  EXPECT_FALSE(library.saved().isSaved(SavedRepository::dedupKeyFor("answer", "tides")));

  // An answer still being written: nothing to ask.
  screen = open({SearchScope::kLocal});
  ask(screen, "tides");
  auto writing = std::make_shared<test::ScriptedAnswerSource>(
      QList<test::Step>{AnswerToken{QStringLiteral("Twice")}, test::Hold{}, AnswerDone{}});
  auto composing = screen->answerController()->compose(writing);
  ASSERT_EQ(screen->answerController()->phase(), AnswerPhase::composing);
  mouseBack();
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 1; }));
  // Leaving ends the compose with its controller: the source's generator is gone.
  ASSERT_TRUE(waitUntil([&] { return writing->lastRun().destroyed; }));

  // Only a cut-short online answer: nothing to ask.
  screen = open({SearchScope::kVantorel});
  ask(screen, "tides");
  ASSERT_TRUE(waitUntil([&] { return settled(screen) && screen->onlineResults() && screen->onlineResults()->cutShort; }));
  EXPECT_EQ(screen->onlineResults()->answer, "Low water [1].");
  EXPECT_EQ(screen->unsavedAnswer(), std::nullopt);
  mouseBack();
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 1; }));
  EXPECT_FALSE(dialog());
}

TEST(SearchFindLayout, TheAnswerFirstThenEachCardsTitleAndPassages) {
  FileGroup file;
  file.displayName = "Log.txt";
  file.hits = {SearchHit{}, SearchHit{}};
  file.hits[0].excerpt = "first";
  file.hits[1].excerpt = "second";
  GroupedSources<RetrievedItem> remote;
  SourceGroup<RetrievedItem> work;
  work.title = "Sea Charts";
  work.passages = {GroupedPassage<RetrievedItem>{0, "1a", RetrievedItem{.text = QStringLiteral("low water")}},
                   GroupedPassage<RetrievedItem>{1, "1b", RetrievedItem{}}};
  remote.groups = {work};
  const QList<RankedRef> order = fuseByRank(1, 1);
  ASSERT_EQ(order, (QList<RankedRef>{{SourceOrigin::local, 0}, {SourceOrigin::vantorel, 0}}));

  const FindLayout layout = findLayoutFor("Intro.\n\n1. One [1]\n2. **Two**", {file}, remote, order);
  EXPECT_EQ(layout.blocks, (QStringList{"Intro.", "One [1]", "Two", "Log.txt", "first", "second", "Sea Charts",
                                        "low water", ""}));
  const std::optional<RankedRef> none;
  EXPECT_EQ(layout.refs, (QList<std::optional<RankedRef>>{none, none, none, order[0], order[0], order[0], order[1],
                                                          order[1], order[1]}));
  EXPECT_EQ(layout.starts, (QHash<QString, int>{{"local[0]", 3}, {"vantorel[0]", 6}}));

  // A blank answer gives no blocks; the cards start at 0.
  const FindLayout bare = findLayoutFor("  \n ", {file}, remote, order);
  EXPECT_EQ(bare.blocks.first(), "Log.txt");
  EXPECT_EQ(bare.starts.value("local[0]"), 0);
}

}  // namespace
}  // namespace cartolan
