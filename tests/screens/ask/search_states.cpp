// Screen states of the search screen's controls and run: a fresh screen, a run
// under way, a meaning search that fell back to keyword, the filters over
// Vantorel alone, and Vantorel alone refused and unreachable; nothing matched,
// the panes under their tabs, and find open over the cards.
#include <QLineEdit>

#include "data/category_repository.h"
#include "data/tag_repository.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/screen_catalogue.h"
#include "ui/ask/search_screen.h"
#include "ui/kit/find_bar.h"
#include "ui/kit/find_controller.h"

namespace cartolan::test {
namespace {

// A search screen whose state is set directly, for the states no run makes
// offline: nothing is sent anywhere.
class PresetSearch : public SearchScreen {
 public:
  using SearchScreen::SearchScreen;

  // Only the flag is set and no run is started, so no result arrives to end this state. The
  // picture stays "under way" for as long as the screen is kept.
  void searching() {
    m_searching = true;
    refresh();
  }
  // The mode is set before searching() because the refresh in there is the one that draws it. The
  // other way round, the page would be drawn in the earlier mode.
  void searchingByMeaning() {
    m_mode = SearchMode::meaning;
    searching();
  }
  // Stands in for a run over Vantorel that came back with no items. Local results are emptied too,
  // so the message has nothing beside it; `refused` tells a service that said no from one that was
  // not reached.
  void onlineFailed(const QString& message, bool refused) {
    m_results = SearchResults();
    // The last query is read from the field, so a state has to fill in the field before it calls
    // this. With "harbour" typed first, the failure belongs to a search for "harbour".
    m_lastQuery = queryField()->text();
    RetrievedResults online;
    online.source = SearchScope::kVantorel;
    online.refused = refused;
    online.message = message;
    m_onlineResults = online;
    refresh();
  }
  // Local results are left alone here, unlike in onlineFailed(), so a state that ran over its own
  // files first keeps them beside these items.
  void onlineFound(QList<RetrievedItem> items) {
    RetrievedResults online;
    online.source = SearchScope::kVantorel;
    online.items = std::move(items);
    online.extraNote = QStringLiteral("Searched by keyword: no close meaning was found.");
    m_onlineResults = online;
    m_onlineWaiting = false;
    refresh();
  }
  // `writing` sets both the result's own flag and the screen's waiting flag, so the two can't
  // disagree. An answer in progress is writing without cutShort; one that broke off is cutShort
  // without writing.
  void onlineAnswered(QList<RetrievedItem> items, const QString& answer, bool writing, bool cutShort) {
    RetrievedResults online;
    online.source = SearchScope::kVantorel;
    online.items = std::move(items);
    online.answer = answer;
    online.answerComing = writing;
    online.cutShort = cutShort;
    m_onlineResults = online;
    m_onlineWaiting = writing;
    refresh();
  }
  // The answer arriving in `pieces` pieces and then its end, as a stream
  // brings them: the page as the pieces leave it.
  void onlineStreamed(QList<RetrievedItem> items, const QString& answer, int pieces) {
    // One value is kept through the whole stream and copied into the screen at each step, so the
    // items stay the same while the answer grows.
    RetrievedResults online;
    online.source = SearchScope::kVantorel;
    online.items = std::move(items);
    online.answerComing = true;
    m_onlineResults = online;
    m_onlineWaiting = true;
    refresh();
    for (int i = 1; i <= pieces; ++i) {
      // Each piece is the whole answer so far, not just the new part. Multiplying before dividing
      // makes the last piece complete: 100 characters in 14 pieces give 7 at first, 92 at the
      // thirteenth and 100 at the end, where dividing first would stop at 98. Blanks at the cut
      // are trimmed. With no pieces the loop is skipped, so nothing is divided by zero.
      online.answer = answer.left(answer.size() * i / pieces).trimmed();
      m_onlineResults = online;
      // Pieces are drawn through showAnswerPiece() and not refresh(), so the picture shows what
      // drawing piece upon piece leaves behind. The results must already hold the new piece when
      // it is called.
      showAnswerPiece();
    }
    // `online` still holds the last piece, so the end changes the flags and keeps the text.
    online.answerComing = false;
    m_onlineResults = online;
    m_onlineWaiting = false;
    refresh();
  }
  // Forgets the online run started offline, so its failure never lands.
  void dropOnline() {
    // Called after run() and before results are preset. The number moves on first, so whatever
    // still carries the earlier run's number no longer matches while the stream is being dropped.
    ++m_runNumber;
    dropRemoteStream();
  }
  void narrow(QSet<QString> only, QSet<QString> notTypes) { setTypes(only, notTypes); }
  void explainFilters() {
    m_showFiltersNotice = true;
    refresh();
  }
};

// The defaults give a keyword search without filters. The states here leave `query` empty and type
// into the field afterwards where they need a text.
SearchScreenArguments arguments(const QString& query, QSet<QString> sources, ScopeChoice choice = {},
                                SearchMode mode = SearchMode::keyword) {
  SearchScreenArguments a;
  a.query = query;
  a.searchScope = SearchScope(std::move(sources));
  a.scopeChoice = std::move(choice);
  a.mode = mode;
  // The model counts as present in every state, including the one that searches by meaning, so
  // what that state shows can't be put down to a missing model.
  a.meaningModelPresent = true;
  return a;
}

// Fills the library itself, because the ids of the category and the tag come from fill(). States
// that use this choice therefore don't call fill() on their own, but they must call this before
// they build the screen with it.
ScopeChoice strategyAndToRead(LibraryFixture& library) {
  const auto& ids = library.fill();
  return ScopeChoice::of(CategoryRepository(library.db()).scope(ids.strategy),
                         TagRepository(library.db()).scope(ids.toRead));
}

// Offline by construction: the service's address is one nothing answers on.
SearchScreenServices offline() {
  SearchScreenServices services;
  // A loopback address, so even the states that really run over Vantorel send nothing beyond this
  // machine.
  services.origin = QStringLiteral("http://127.0.0.1:9");
  return services;
}

const QSize kWindow(560, 620);

const ScreenState kEmpty{"search/empty", [](ScreenContext& c) {
  c.library().fill();
  // Built and returned without a run or a preset, so this is the screen as its constructor leaves
  // it, over a library that does have files.
  return std::make_unique<PresetSearch>(c.library().database(), arguments({}, {SearchScope::kLocal}), offline());
}, kWindow};

const ScreenState kSearching{"search/searching", [](ScreenContext& c) {
  c.library().fill();
  auto screen = std::make_unique<PresetSearch>(c.library().database(),
                                               arguments({}, {SearchScope::kLocal}), offline());
  // The text goes in before searching(), whose refresh then draws the page with the query already
  // there.
  screen->queryField()->setText(QStringLiteral("art of war"));
  screen->searching();
  return screen;
}, kWindow};

const ScreenState kReading{"search/searching-meaning", [](ScreenContext& c) {
  c.library().fill();
  auto screen = std::make_unique<PresetSearch>(c.library().database(),
                                               arguments({}, {SearchScope::kLocal}), offline());
  screen->queryField()->setText(QStringLiteral("how wars are won"));
  // Differs from the state above in its mode as well as its words; here too no run is started.
  screen->searchingByMeaning();
  return screen;
}, kWindow};

const ScreenState kNothingMatched{"search/nothing-matched", [](ScreenContext& c) {
  c.library().fill();
  auto screen = std::make_unique<PresetSearch>(c.library().database(),
                                               arguments({}, {SearchScope::kLocal}), offline());
  screen->queryField()->setText(QStringLiteral("zeppelin"));
  // A real run, not a preset. The state depends on no text of the filled library matching
  // "zeppelin"; a sample file with that word would turn it into a page of results.
  runTask(screen->run());
  return screen;
}, kWindow};

const ScreenState kMeaningFellBack{"search/meaning-not-built", [](ScreenContext& c) {
  // Comes before the screen is built, since this call also fills the library.
  const ScopeChoice choice = strategyAndToRead(c.library());
  auto screen = std::make_unique<PresetSearch>(
      c.library().database(), arguments({}, {SearchScope::kLocal}, choice, SearchMode::meaning), offline());
  screen->queryField()->setText(QStringLiteral("strategy"));
  // The fallback comes out of a real run in meaning mode over the sample library and is not set by
  // hand. Building a meaning index in the fixture would change what this state shows.
  runTask(screen->run());
  return screen;
}, kWindow};

const ScreenState kFiltersOverVantorel{"search/filters-vantorel-alone", [](ScreenContext& c) {
  const ScopeChoice choice = strategyAndToRead(c.library());
  auto screen = std::make_unique<PresetSearch>(c.library().database(),
                                               arguments({}, {SearchScope::kVantorel}, choice), offline());
  // The notice is switched on directly, and no search is run. The filters come from `choice`,
  // while the scope holds Vantorel alone.
  screen->explainFilters();
  return screen;
}, kWindow};

const ScreenState kBothWithFilters{"search/both-with-filters", [](ScreenContext& c) {
  const ScopeChoice choice = strategyAndToRead(c.library());
  // The counterpart of the state above: the same filters, but with the user's own files in the
  // scope as well, and without the notice being asked for.
  return std::make_unique<PresetSearch>(
      c.library().database(), arguments({}, {SearchScope::kLocal, SearchScope::kVantorel}, choice), offline());
}, kWindow};

const ScreenState kRefused{"search/vantorel-refused", [](ScreenContext& c) {
  // The library isn't filled here, as the scope leaves the user's own files out.
  auto screen = std::make_unique<PresetSearch>(c.library().database(),
                                               arguments({}, {SearchScope::kVantorel}), offline());
  screen->queryField()->setText(QStringLiteral("harbour"));
  // The message holds a tag and an ampersand, so the picture shows whether words from a service
  // are drawn as plain text or taken as formatting.
  screen->onlineFailed(QStringLiteral("Too many questions today. <b>x</b> & y"), true);
  return screen;
}, kWindow};

const ScreenState kUnreachable{"search/vantorel-unreachable", [](ScreenContext& c) {
  auto screen = std::make_unique<PresetSearch>(c.library().database(),
                                               arguments({}, {SearchScope::kVantorel}), offline());
  screen->queryField()->setText(QStringLiteral("harbour"));
  // The same path as the refused state with `refused` false, so the two pictures differ by that
  // flag and the message.
  screen->onlineFailed(QStringLiteral("No connection to Vantorel. Your own files are unaffected."), false);
  return screen;
}, kWindow};

QList<RetrievedItem> onlineWorks() {
  // The three items differ in which fields are filled. The first has a chapter, a passage, a year
  // and a link; the second shares its title and author but has neither passage nor link; the third
  // has lists of authors and translators and no chapter or year. The fields are named in the order
  // the struct declares them, which C++ requires.
  RetrievedItem neap{.title = QStringLiteral("Tide Tables"), .author = QStringLiteral("Ada Marlow"),
                     .chapter = QStringLiteral("The Neap"),
                     .text = QStringLiteral("Low water at the quay comes an hour after the moon stands south."),
                     .year = 1911, .url = QStringLiteral("https://www.example.org/tides/3")};
  RetrievedItem springs{.title = QStringLiteral("Tide Tables"), .author = QStringLiteral("Ada Marlow"),
                        .chapter = QStringLiteral("Springs"), .year = 1911};
  RetrievedItem pilot{.title = QStringLiteral("The Pilot's Book <b>x</b> & y"),
                      .authors = QStringLiteral("J. Hale, M. Orme"), .translators = QStringLiteral("R. Vance"),
                      .text = QStringLiteral("Enter at dawn on the flood, keeping the beacon fine on the bow.")};
  // kOnlineAnswer cites [1], [2] and [3], so this list needs three items for each number to have
  // one.
  return {neap, springs, pilot};
}

// As wide as kWindow and 280 higher, for the states that have results below the controls.
const QSize kTall(560, 900);

const ScreenState kSourcesFiles{"search/sources-my-files", [](ScreenContext& c) {
  c.library().fill();
  auto screen = std::make_unique<PresetSearch>(c.library().database(), arguments({}, {SearchScope::kLocal}), offline());
  screen->queryField()->setText(QStringLiteral("war"));
  runTask(screen->run());
  return screen;
}, kTall};

const ScreenState kSourcesNarrowed{"search/sources-narrowed", [](ScreenContext& c) {
  c.library().fill();
  auto screen = std::make_unique<PresetSearch>(c.library().database(), arguments({}, {SearchScope::kLocal}), offline());
  screen->queryField()->setText(QStringLiteral("war"));
  runTask(screen->run());
  // Narrowing follows the run, so it acts on results that are already there: pdf is asked for and
  // txt is ruled out.
  screen->narrow({QStringLiteral("pdf")}, {QStringLiteral("txt")});
  return screen;
}, kTall};

const ScreenState kSourcesBoth{"search/sources-both", [](ScreenContext& c) {
  c.library().fill();
  auto screen = std::make_unique<PresetSearch>(
      c.library().database(), arguments({}, {SearchScope::kLocal, SearchScope::kVantorel}), offline());
  screen->queryField()->setText(QStringLiteral("war"));
  runTask(screen->run());
  // The run also tried the offline address. Its failure has to be dropped before the items are
  // preset, or it could land later and replace them. The matches from the user's own files stay,
  // because onlineFound() doesn't touch them.
  screen->dropOnline();
  screen->onlineFound(onlineWorks());
  return screen;
}, kTall};

const ScreenState kSourcesVantorel{"search/sources-vantorel-alone", [](ScreenContext& c) {
  auto screen = std::make_unique<PresetSearch>(c.library().database(), arguments({}, {SearchScope::kVantorel}),
                                               offline());
  screen->queryField()->setText(QStringLiteral("tides"));
  // The run can't bring anything back from the offline address; it takes the screen through a real
  // start with this query before its outcome is dropped and replaced.
  runTask(screen->run());
  screen->dropOnline();
  screen->onlineFound(onlineWorks());
  return screen;
}, kTall};

const ScreenState kAnswerMyFiles{"search/answer-my-files", [](ScreenContext& c) {
  c.library().fill();
  auto screen = std::make_unique<PresetSearch>(c.library().database(), arguments({}, {SearchScope::kLocal}), offline());
  screen->queryField()->setText(QStringLiteral("war"));
  runTask(screen->run());
  // Two types are asked for and none is ruled out, unlike in the narrowed state above.
  screen->narrow({QStringLiteral("pdf"), QStringLiteral("docx")}, {});
  return screen;
}, kTall};

const ScreenState kFindOverCards{"search/find-open", [](ScreenContext& c) {
  c.library().fill();
  auto screen = std::make_unique<PresetSearch>(c.library().database(), arguments({}, {SearchScope::kLocal}), offline());
  screen->queryField()->setText(QStringLiteral("war"));
  runTask(screen->run());
  FindController* find = screen->findController();
  // The blocks to search may come later than the end of the run. Opening find before they are
  // there would give the picture a bar without matches, so the state waits for the first of them.
  c.waitUntil([&] { return !find->blocks().isEmpty(); });
  find->open();
  find->query(QStringLiteral("war"));
  return screen;
}, kTall};

// The numbers are cited out of order, [2] before [1], and the bold words open the text, so a cut
// early in the answer falls inside or just after the formatting.
const QString kOnlineAnswer = QStringLiteral(
    "**Low water** comes an hour after the moon stands south [2], and the neap tides are the gentlest [1]. Pilots "
    "enter on the flood [3].");

// Vantorel alone, with its answer as far as it came.
std::unique_ptr<QWidget> onlineAnswer(ScreenContext& c, const QString& answer, bool writing, bool cutShort) {
  auto screen = std::make_unique<PresetSearch>(c.library().database(), arguments({}, {SearchScope::kVantorel}),
                                               offline());
  screen->queryField()->setText(QStringLiteral("tides"));
  // The same order as in the states with sources: run, drop the run's online half, then preset the
  // answer. Presetting first would let the run overwrite it.
  runTask(screen->run());
  screen->dropOnline();
  screen->onlineAnswered(onlineWorks(), answer, writing, cutShort);
  return screen;
}

const ScreenState kAnswerOnline{"search/answer-online", [](ScreenContext& c) {
  return onlineAnswer(c, kOnlineAnswer, false, false);
}, kTall};

const ScreenState kAnswerOnlineWriting{"search/answer-online-writing", [](ScreenContext& c) {
  // The first 60 characters end right after "south [2],", so the bold words and one citation are
  // complete and the sentence is not.
  return onlineAnswer(c, kOnlineAnswer.left(60), true, false);
}, kTall};

// A long answer still being written: drawn as far as the pane shows it.
const ScreenState kAnswerOnlineLongWriting{"search/answer-online-long-writing", [](ScreenContext& c) {
  QString answer;
  // Numbering the paragraphs from 1 to 400 lets the picture show which part of the text the pane
  // has reached. The number is filled into the second string before the two are joined, and the
  // blank line at the end keeps the paragraphs apart.
  for (int i = 1; i <= 400; ++i)
    answer += kOnlineAnswer + QStringLiteral(" Paragraph %1 of a long answer, still being written.\n\n").arg(i);
  return onlineAnswer(c, answer, true, false);
}, kTall};

const ScreenState kAnswerOnlineCutShort{"search/answer-online-cut-short", [](ScreenContext& c) {
  // The same 60 characters as in the writing state, with the flags swapped, so the pictures differ
  // only in how an unfinished answer is marked.
  return onlineAnswer(c, kOnlineAnswer.left(60), false, true);
}, kTall};

const ScreenState kAnswerOnlineStreamed{"search/answer-online-streamed", [](ScreenContext& c) {
  auto screen = std::make_unique<PresetSearch>(c.library().database(), arguments({}, {SearchScope::kVantorel}),
                                               offline());
  screen->queryField()->setText(QStringLiteral("tides"));
  runTask(screen->run());
  screen->dropOnline();
  // The whole text is 157 characters, so 14 pieces cut it at awkward places: the first is 11 long
  // and ends before the bold words are closed, the twelfth ends in the blank line before the list,
  // and the thirteenth stops at a bare "2." The last piece and the refresh after it must leave a
  // proper list.
  screen->onlineStreamed(onlineWorks(), kOnlineAnswer + QStringLiteral("\n\n1. Neaps\n2. Springs [1]"), 14);
  return screen;
}, kTall};

}  // namespace
}  // namespace cartolan::test
