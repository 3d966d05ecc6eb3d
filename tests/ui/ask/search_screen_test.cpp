// The search screen's run against a real library file and the stand-in
// service on 127.0.0.1: recording the question, the keyword fallback of a
// blocked meaning search, the unreachable panel, changing the sources, the
// stale online result guard, a failing local search, a local search
// superseded by a newer run, and a saved-items exchange that outlives its
// library.
#include "ui/ask/search_screen.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <set>

#include "data/iso_time.h"
#include "data/saved_repository.h"
#include "data/settings_repository.h"
#include "model/vantorel_account.h"
#include "support/given_token.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/stand_in_service.h"
#include "ui/ask/mode_chip.h"
#include "ui/kit/guarded.h"
#include "ui/kit/snack_bar.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::LibraryFixture;
using test::runTask;
using test::StandInReply;
using test::StandInRequest;
using test::StandInService;
using test::waitUntil;

const QString kNotBuilt = QString::fromUtf8("The meaning index has not been built yet. Settings → Meaning search → Start.");

// Nobody is signed in.
class NoToken final : public TokenStore {
 public:
  // No value means no token, so the screens built by the fixture search as a signed-out device.
  QCoro::Task<std::optional<QString>> read() override { co_return std::nullopt; }
  QCoro::Task<bool> write(QString) override { co_return false; }
  QCoro::Task<> clear() override { co_return; }
};

// Builds a reply with one find. The "shown" key is left out, not set to null, when no number is
// given.
QJsonObject onlineReply(const QString& title, std::optional<int> shown = std::nullopt) {
  QJsonObject reply{{"mode", "keyword"},
                    {"results", QJsonArray{QJsonObject{{"title", title}, {"text", "A quay at dawn."}}}}};
  if (shown) reply.insert("shown", *shown);
  return reply;
}

// A body without a "query" gives an empty string, so a comparison with an expected question simply
// fails.
QString queryOf(const StandInRequest& request) { return request.json().value("query").toString(); }

class SearchScreenTest : public ::testing::Test {
 protected:
  // Both passages hold "harbour", so that question finds two files. "soundings" is in Charts.txt
  // alone, and "quay" is in neither. The counts expected below rest on this wording.
  void SetUp() override {
    library.addFile({.name = "Harbour log.txt", .passages = {"The harbour was quiet at dawn."}});
    library.addFile({.name = "Charts.txt", .passages = {"Soundings near the harbour mouth."}});
  }

  // An empty origin stands for the fixture's own service; a test passes another one to point the
  // screen somewhere else.
  std::unique_ptr<SearchScreen> screen(SearchScreenArguments arguments, QString origin = {}) {
    SearchScreenServices services;
    services.origin = origin.isEmpty() ? service.origin() : origin;
    services.account.tokens = std::make_shared<NoToken>();
    return std::make_unique<SearchScreen>(library.database(), std::move(arguments), services);
  }
  static SearchScreenArguments scoped(QSet<QString> names, SearchMode mode = SearchMode::keyword) {
    SearchScreenArguments arguments;
    arguments.searchScope = SearchScope(std::move(names));
    arguments.mode = mode;
    return arguments;
  }
  // Returns once the run's task has ended. The online part may still be waiting then, so tests
  // that need it go on to wait for settled() and onlineResults().
  static void ask(SearchScreen& screen, const QString& question) {
    screen.queryField()->setText(question);
    runTask(screen.run());
  }
  // The run number is compared for equality. This keeps a wait from passing on the state of the
  // run before, and makes it time out if one run more than expected was started.
  static bool settled(SearchScreen& screen, quint64 run) {
    return screen.runNumber() == run && !screen.isSearching() && !screen.isOnlineWaiting();
  }
  // A screen searching this library only, shown in a window that tells failures.
  struct ShownScreen {
    // The window owns the other two through Qt's parent links, so host and page are valid only as
    // long as this pointer is held.
    std::unique_ptr<QWidget> window;
    SnackBarHost* host;
    SearchScreen* page;
  };
  ShownScreen showLocal() {
    auto window = std::make_unique<QWidget>();
    auto* host = new SnackBarHost(window.get());
    auto* column = new QVBoxLayout(window.get());
    auto* page = new SearchScreen(library.database(), scoped({SearchScope::kLocal}));
    column->addWidget(page);
    test::showScreen(window.get());
    return {std::move(window), host, page};
  }
  qint64 history() { return library.saved().historyCount(); }
  // Read from the library and not from the page, so it tells what a next screen would find stored.
  std::optional<QString> storedScope() { return SettingsRepository(library.db()).text("search_scope"); }

  // Members are destroyed in reverse order, the service first and then the library. Screens are
  // locals of the test bodies, so they are gone before either.
  LibraryFixture library;
  StandInService service;
};

TEST_F(SearchScreenTest, AQuestionIsRecordedOnceAndOnlyWhenTheUsersFilesAreSearched) {
  service.serveOnlineLibrary([](const StandInRequest&) { return StandInReply::json(200, onlineReply("Sea Charts")); });
  auto page = screen(scoped({SearchScope::kLocal}));

  ask(*page, "  harbour ");
  EXPECT_EQ(history(), 1);
  EXPECT_EQ(page->runNumber(), 1u);
  // The blanks around "  harbour " are trimmed before the question is kept.
  EXPECT_EQ(page->lastQuery(), "harbour");
  ASSERT_TRUE(page->results());
  EXPECT_EQ(page->results()->groups.size(), 2);
  EXPECT_EQ(page->visible().size(), 2);

  // A change of mode while results are shown runs again, and records nothing new.
  page->setMode(SearchMode::keyword);
  // Keyword was the mode already, yet setting it again still counts as run 2. History stays at one
  // row, since the question is the same.
  ASSERT_TRUE(waitUntil([&] { return settled(*page, 2); }));
  EXPECT_EQ(history(), 1);

  // A blank question does nothing at all.
  ask(*page, " \t ");
  // " \t " is empty once trimmed, so no run number is used up and the last question stays.
  EXPECT_EQ(page->runNumber(), 2u);
  EXPECT_EQ(page->lastQuery(), "harbour");
  EXPECT_EQ(history(), 1);

  // Vantorel alone: no history, the empty local result, and meaning asked of
  // the service with no meaning block looked for.
  page->queryField()->setText("lighthouse");
  // The new sources start run 3 with the text now in the field, "lighthouse", although that text
  // was never submitted by itself.
  page->setScope(SearchScope({SearchScope::kVantorel}));
  ASSERT_TRUE(waitUntil([&] { return settled(*page, 3) && page->onlineResults(); }));
  page->setMode(SearchMode::meaning);
  ASSERT_TRUE(waitUntil([&] { return settled(*page, 4) && page->onlineResults(); }));
  EXPECT_EQ(history(), 1);
  // The result is present but empty, which differs from the missing value a screen has before its
  // first run.
  EXPECT_EQ(page->results(), SearchResults());
  EXPECT_TRUE(page->visible().isEmpty());
  EXPECT_EQ(page->mode(), SearchMode::meaning);
  EXPECT_EQ(page->meaningMessage(), std::nullopt);
  const QList<StandInRequest> queries = service.requestsTo("/demo/query/");
  // Runs 1 and 2 searched local files only and sent nothing; runs 3 and 4 sent one query each.
  ASSERT_EQ(queries.size(), 2);
  EXPECT_EQ(queryOf(queries[1]), "lighthouse");
  EXPECT_EQ(queries[0].json().value("mode").toString(), "keyword");
  EXPECT_EQ(queries[1].json().value("mode").toString(), "meaning");
  EXPECT_EQ(page->groupedRemote().groups.size(), 1);
  EXPECT_EQ(page->mergedOrder(), (QList<RankedRef>{{SourceOrigin::vantorel, 0}}));
  EXPECT_EQ(storedScope(), "vantorel");
}

TEST_F(SearchScreenTest, MeaningWithoutVectorsRunsByKeywordAndSaysWhy) {
  service.serveOnlineLibrary([](const StandInRequest&) { return StandInReply::json(200, onlineReply("Sea Charts")); });
  SearchScreenArguments arguments = scoped({SearchScope::kLocal, SearchScope::kVantorel}, SearchMode::meaning);
  // With the model present, the missing index is the one thing that blocks a meaning search, and
  // that is the reason kNotBuilt gives.
  arguments.meaningModelPresent = true;
  auto page = screen(arguments);
  test::showScreen(page.get());

  ask(*page, "harbour");
  ASSERT_TRUE(waitUntil([&] { return settled(*page, 1) && page->onlineResults(); }));
  EXPECT_EQ(page->meaningMessage(), kNotBuilt);
  // The fallback changes the screen's own mode, not just this one run, so the chips below must
  // follow it.
  EXPECT_EQ(page->mode(), SearchMode::keyword);
  ASSERT_TRUE(page->results());
  EXPECT_EQ(page->results()->groups.size(), 2);
  ASSERT_TRUE(page->modeChip(SearchMode::keyword));
  EXPECT_TRUE(page->modeChip(SearchMode::keyword)->isSelected());
  EXPECT_FALSE(page->modeChip(SearchMode::meaning)->isSelected());
  auto* message = test::findByName<QLabel>(page.get(), "meaning-message");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text(), kNotBuilt);

  const QList<StandInRequest> queries = service.requestsTo("/demo/query/");
  // One query, already in keyword mode: the fallback is settled before the service is asked, so no
  // meaning query goes out first.
  ASSERT_EQ(queries.size(), 1);
  EXPECT_EQ(queries[0].json().value("mode").toString(), "keyword");
  // Both sources, merged local first.
  EXPECT_EQ(page->mergedOrder(), (QList<RankedRef>{{SourceOrigin::local, 0}, {SourceOrigin::vantorel, 0},
                                                   {SourceOrigin::local, 1}}));
}

TEST_F(SearchScreenTest, VantorelAloneThatFailsOffersTheUsersOwnFiles) {
  QTcpServer closed;  // a port that was free a moment ago: nothing listens there
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  // The port must be read before close(), since a server that no longer listens reports port 0.
  const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
  closed.close();
  service.serveOnlineLibrary([](const StandInRequest&) { return StandInReply::json(503, QJsonObject{}); });

  // A refusal with status 503 and a failed connection share one panel but differ in icon, heading
  // and the sentence about the user's own files.
  const struct {
    const char* name;
    QString origin;
    const char* icon;
    QString heading;
    QString ownFiles;
  } cases[] = {
      {"the service refuses", service.origin(), "icon-info", "Vantorel could not answer that.",
       "Your own files are on this device and can still be searched."},
      {"nothing listens", nowhere, "icon-cloud-off", "Vantorel cannot be reached right now",
       "Your own files are on this device and can be searched without a connection."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew on each pass, because the click at the end of the pass before stored "local".
    SettingsRepository(library.db()).setText("search_scope", "vantorel");
    auto page = screen(SearchScreenArguments{}, c.origin);  // the stored sources
    test::showScreen(page.get());
    ask(*page, "harbour");
    ASSERT_TRUE(waitUntil([&] { return settled(*page, 1) && page->onlineResults(); }));
    // A failed online search still yields an online result, one that carries a message, so waiting
    // for onlineResults() also ends on failure.
    ASSERT_TRUE(page->onlineResults()->message);

    QWidget* panel = test::findByName(page.get(), "vantorel-unreachable");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(test::findByName(panel, c.icon));
    EXPECT_EQ(test::findByName<QLabel>(panel, "unreachable-heading")->text(), c.heading);
    EXPECT_EQ(test::findByName<QLabel>(panel, "unreachable-own-files")->text(), c.ownFiles);
    // The detail label is optional; its text is checked only when the panel has one.
    if (QLabel* detail = test::findByName<QLabel>(panel, "unreachable-message")) {
      EXPECT_EQ(detail->text(), *page->onlineResults()->message);
    }
    EXPECT_EQ(history(), 0);

    // The button does two things: it stores the local source and runs the same question again over
    // the user's files as run 2.
    test::click(test::findByName<QPushButton>(panel, "search-my-files"));
    EXPECT_EQ(storedScope(), "local");
    ASSERT_TRUE(waitUntil([&] { return settled(*page, 2); }));
    EXPECT_EQ(page->results()->groups.size(), 2);
    EXPECT_FALSE(test::findByName(page.get(), "vantorel-unreachable"));
    EXPECT_FALSE(page->hasOnlineStream());
    // Run 2 searched the user's files and so recorded the question. Without this, the next pass
    // would not find the history empty.
    library.db().exec("DELETE FROM saved_history");
  }
}

TEST_F(SearchScreenTest, ChangingTheSourcesBeforeAnyRunOnlyStoresThem) {
  auto page = screen(SearchScreenArguments{});
  // With nothing stored and nothing passed in, the screen takes the default scope.
  EXPECT_EQ(page->searchScope(), SearchScope());
  page->setScope(SearchScope({SearchScope::kVantorel, SearchScope::kLocal}));
  // The names are stored in a fixed order, whatever order they were given in: Vantorel comes first
  // in the call but second in the text.
  EXPECT_EQ(storedScope(), "local,vantorel");
  page->setScope(SearchScope({SearchScope::kLocal}));
  EXPECT_EQ(storedScope(), "local");
  page->setMode(SearchMode::meaning);
  test::showScreen(page.get());
  // Lets work queued by showing the screen take place, so that the zero run number below also
  // covers a run that would start late.
  QCoreApplication::processEvents();
  EXPECT_EQ(page->runNumber(), 0u);
  EXPECT_FALSE(page->results());
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_EQ(history(), 0);
}

TEST_F(SearchScreenTest, OpenedWithAQuestionItRunsOnceShownAndClearingKeepsTheOnlinePart) {
  service.serveOnlineLibrary([](const StandInRequest&) { return StandInReply::json(200, onlineReply("Sea Charts")); });
  SearchScreenArguments arguments = scoped({SearchScope::kLocal, SearchScope::kVantorel});
  arguments.query = "harbour";
  auto page = screen(arguments);
  // Building the screen does not start the search; showing it does, and only once.
  EXPECT_EQ(page->runNumber(), 0u);
  test::showScreen(page.get());
  ASSERT_TRUE(waitUntil([&] { return settled(*page, 1) && page->onlineResults(); }));
  ASSERT_TRUE(page->answerController());
  EXPECT_EQ(page->answerController()->question(), "harbour");

  auto* clear = test::findByName<QToolButton>(page.get(), "search-clear");
  ASSERT_TRUE(clear && clear->isVisible());
  test::click(clear);
  EXPECT_TRUE(page->queryField()->text().isEmpty());
  // Clearing drops the local results along with the text, while the online results and the
  // answer's controller stay.
  EXPECT_FALSE(page->results());
  EXPECT_FALSE(clear->isVisible());
  EXPECT_TRUE(page->onlineResults());
  EXPECT_TRUE(page->answerController());
}

TEST_F(SearchScreenTest, OnlyTheNewestRunsOnlineResultsAreKept) {
  service.serveOnlineLibrary([](const StandInRequest& request) {
    // This keeps the first run's query open until the client closes it, which is what the wait for
    // the closed connection below relies on.
    if (queryOf(request) == "first") return StandInReply::neverAnswer();
    return StandInReply::json(200, onlineReply("Second Charts"));
  });
  auto page = screen(scoped({SearchScope::kLocal, SearchScope::kVantorel}));

  page->queryField()->setText("first");
  page->startRun();
  ASSERT_TRUE(service.waitForRequests(2, test::kWaitDeadlineMs));  // the request token, then the query
  ASSERT_TRUE(waitUntil([&] { return !service.requestsTo("/demo/query/").isEmpty(); }));
  // Remembered so that the test can tell that this very connection is closed, and not the one that
  // serves the second query.
  const int firstConnection = service.requestsTo("/demo/query/").first().connection;

  page->queryField()->setText("second");
  page->startRun();
  ASSERT_TRUE(waitUntil([&] { return settled(*page, 2) && page->onlineResults(); }));
  // A newer run does more than ignore the older reply: it ends the older request, which the
  // service sees as a closed connection.
  EXPECT_TRUE(service.waitForClose(firstConnection, test::kWaitDeadlineMs));
  ASSERT_EQ(page->onlineResults()->items.size(), 1);
  EXPECT_EQ(page->onlineResults()->items[0].title, "Second Charts");
  EXPECT_EQ(page->lastQuery(), "second");
  EXPECT_EQ(page->answerController()->question(), "second");
}

TEST_F(SearchScreenTest, AFailingLocalSearchIsToldAndKeepsTheLastResults) {
  const ShownScreen shown = showLocal();
  SnackBarHost* host = shown.host;
  SearchScreen* page = shown.page;
  ask(*page, "harbour");
  ASSERT_TRUE(page->results());

  // Without this table the keyword search fails in the database, whatever the question is.
  library.db().exec("DROP TABLE chunk_fts");
  page->queryField()->setText("quay");
  page->startRun();
  ASSERT_TRUE(waitUntil([&] { return host->currentText().has_value(); }));
  EXPECT_FALSE(page->isSearching());
  // The last question changes only together with its results. After the failure of "quay" the page
  // still pairs "harbour" with its two files.
  EXPECT_EQ(page->lastQuery(), "harbour");
  EXPECT_EQ(page->results()->groups.size(), 2);
}

// The local search runs off the window's thread, so a newer run can start
// while an earlier one still searches. The earlier one is stopped and what it
// gives (its results or its stopped search's error) is dropped: the newest
// question's results are the ones shown, and no failure is told.
TEST_F(SearchScreenTest, AnEarlierSearchStillRunningGivesWayToTheNewerRun) {
  // Enough matches that the earlier search is stopped part-way.
  QStringList logbook;
  for (int i = 0; i < 300; ++i) logbook << QStringLiteral("Entry %1: the harbour was calm.").arg(i);
  library.addFile({.name = "Logbook.txt", .passages = logbook});
  const ShownScreen shown = showLocal();
  SnackBarHost* host = shown.host;
  SearchScreen* page = shown.page;

  page->queryField()->setText("harbour");
  // A QCoro task starts running when it is called, so this search is under way before the next
  // question is typed. Awaiting it here would end it before the newer run could overtake it.
  QCoro::Task<> earlier = page->run();
  page->queryField()->setText("soundings");
  QCoro::Task<> newer = page->run();
  EXPECT_TRUE(page->isSearching());
  runTask(std::move(newer));
  // The earlier task is also run to its end before anything is checked; otherwise results or an
  // error it delivers late could go unnoticed.
  runTask(std::move(earlier));

  EXPECT_EQ(page->runNumber(), 2u);
  EXPECT_FALSE(page->isSearching());
  EXPECT_EQ(page->lastQuery(), "soundings");
  ASSERT_TRUE(page->results());
  // "soundings" is in one file. Three groups here would mean that the earlier "harbour" results
  // had replaced the newer ones.
  ASSERT_EQ(page->results()->groups.size(), 1);
  EXPECT_EQ(page->results()->groups.first().displayName, "Charts.txt");
  EXPECT_FALSE(host->currentText().has_value());

  // Alone, the earlier question finds its three files.
  page->queryField()->setText("harbour");
  runTask(page->run());
  EXPECT_EQ(page->results()->groups.size(), 3);
}

// The program's quit: a screen closed while the exchange it started waits on
// the service, then the library closed and freed. The late reply changes
// nothing: the save stays pending in the file, for the next exchange.
TEST_F(SearchScreenTest, AnExchangeLeftRunningWhenTheLibraryClosesEndsWithoutTouchingIt) {
  // The service answers the save only once the test lets it (or a minute
  // went by, so that a failing test cannot hang).
  std::atomic<bool> asked = false;
  // Declared before the service, as is the flag above, so that both outlive the service whose
  // handler refers to them.
  QSemaphore answer;
  // The handler blocks while it waits for the semaphore. On the test's own thread that would also
  // stop the event loop the screen depends on, so the service gets a thread of its own, and the
  // flag it sets is atomic.
  StandInService held(StandInService::Thread::own);
  held.route("", QStringLiteral("/device/saved/"), [&](const StandInRequest&) {
    asked = true;
    answer.tryAcquire(1, 60000);
    return StandInReply::json(200, QJsonObject{{"cursor", "c1"}});
  });
  // The test closes its library and opens it again from the same path, so it uses a file of its
  // own and leaves the fixture's library alone.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("library.db"));
  auto database = std::make_unique<CartolanDatabase>(CartolanDatabase::open(path));
  SavedItem item;
  item.dedup = SavedRepository::dedupKeyFor(QStringLiteral("answer"), QStringLiteral("harbour"));
  item.kind = QStringLiteral("answer");
  item.query = QStringLiteral("harbour");
  item.answer = QStringLiteral("Low water at dawn.");
  // Saved before the screen exists, so one pending item is ready for the exchange to send.
  SavedRepository(database->connection()).save(item, isoUtcNow());

  SearchScreenServices services;
  services.origin = held.origin();
  services.account.tokens = std::make_shared<test::GivenToken>(QStringLiteral("device-token"));
  // The exchange as the screen starts it, not awaited, as after "Save it".
  struct Screen : SearchScreen {
    using SearchScreen::SearchScreen;
    using SearchScreen::syncSaved;
  };
  auto screen = std::make_unique<Screen>(*database, scoped({SearchScope::kLocal}), services);
  // The task is started and left to itself. The lambda holds a bare pointer to the screen, so the
  // screen may be freed only after the call has begun, which the wait below makes sure of.
  startGuarded(nullptr, [page = screen.get()] { return page->syncSaved(); });
  // Once the flag is set, the request is in the handler and its reply is held back. Everything up
  // to the release therefore happens in the middle of the exchange.
  ASSERT_TRUE(waitUntil([&] { return asked.load(); }));
  screen.reset();
  database->close();
  database.reset();
  // One permit is for the held save. The second lets a further request be answered at once, so an
  // unwanted pull would show up in the list of methods instead of waiting out the minute.
  answer.release(2);

  // The count is static, so it can still be read after the screen is gone. Reaching zero means the
  // exchange has ended and the file can be examined.
  ASSERT_TRUE(waitUntil([] { return SearchScreen::savedSyncsUnderWay() == 0; }));
  QStringList asks;
  for (const StandInRequest& request : held.requests()) asks << QString::fromLatin1(request.method);
  EXPECT_EQ(asks, QStringList{"POST"});  // no pull after it
  CartolanDatabase reopened = CartolanDatabase::open(path);
  EXPECT_EQ(SavedRepository(reopened.connection()).pending().size(), 1);
  // The reply carried the cursor "c1". Finding none stored shows that the late reply was not
  // written to the library.
  EXPECT_EQ(SettingsRepository(reopened.connection()).text(VantorelAccount::kSavedCursorKey), std::nullopt);
}

TEST(SearchScreenAsManyAsAsked, KeepsTheShownNumberRaisedToTheCitedOnes) {
  QList<RetrievedItem> items;
  for (int i = 1; i <= 10; ++i) items << RetrievedItem{QStringLiteral("Work %1").arg(i)};
  // The number kept is the larger of shown and the highest citation that fits the list. With shown
  // 3, "[2, 5]" raises it to 5, while 12 lies beyond the ten items and is ignored. A shown number
  // that is missing, zero or negative keeps all ten, whatever is cited.
  const struct {
    const char* name;
    std::optional<int> shown;
    std::optional<QString> answer;
    int kept;
  } cases[] = {
      {"cited within and beyond the list", 3, "One [2, 5] and another [12].", 5},
      {"no answer", 3, std::nullopt, 3},
      {"a citation below shown", 3, "Only [1].", 3},
      {"a list without blanks", 2, "See [1,4 ,  7].", 7},
      {"digits of another script", 3, QString::fromUtf8("See [\u0668]."), 3},
      {"a number too large for an int", 3, "See [99999999999999999999] and [4].", 4},
      {"shown 0", 0, "See [2].", 10},
      {"shown the whole list", 10, std::nullopt, 10},
      {"shown negative", -1, std::nullopt, 10},
      {"no shown number", std::nullopt, "See [2].", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<RetrievedItem> kept = SearchScreen::asManyAsAsked(items, c.shown, c.answer);
    // What is kept is an unbroken start of the list, not a pick of the cited items: shown 2 with
    // "[1,4 ,  7]" keeps items 1 to 7, including 3, 5 and 6.
    EXPECT_EQ(kept, items.mid(0, c.kept));
  }
}

// An answer read as it grows, pieces ending anywhere (inside "[2, 5]", after
// "[1,4 ,"), gives at every length the numbers cited in the whole text so far.
TEST(SearchScreenAsManyAsAsked, TheNumbersAGrowingAnswerCitesAreThoseOfTheWholeTextSoFar) {
  // "[3 x]" is no citation because of the letter, "[[9]]" counts through its inner brackets, and
  // "[8" is never closed, so 8 must not appear. There is no list to limit the numbers here, so 12
  // does count.
  const QString whole = QStringLiteral(
      "One [2, 5] and another [12]. See [1,4 ,  7], [3 x], [99999999999999999999] and [[9]], then [8");
  // The plain way to get the answer: search the whole text afresh each time. The growing reader
  // must agree with it at every length. A number too large for an int fails the conversion and is
  // left out.
  const auto cited = [](const QString& text) {
    std::set<int> numbers;
    static const QRegularExpression citation(QStringLiteral("\\[([0-9]+(?:\\s*,\\s*[0-9]+)*)\\]"));
    for (auto match = citation.globalMatch(text); match.hasNext();)
      for (const QString& piece : match.next().captured(1).split(','))
        if (bool ok = false; piece.trimmed().toInt(&ok), ok) numbers.insert(piece.trimmed().toInt());
    return numbers;
  };
  for (const int step : {1, 3, 5}) {
    // A new reader for each step size, so that every pass starts from the empty text and meets its
    // own set of cuts.
    GrowingCitedNumbers growing;
    for (qsizetype n = 0; n <= whole.size(); n += step)
      ASSERT_EQ(growing.read(whole.left(n)), cited(whole.left(n))) << step << ": " << whole.left(n).toStdString();
    // A step of 3 or 5 need not land on the last character, so the complete text is read once
    // more.
    ASSERT_EQ(growing.read(whole), std::set<int>({1, 2, 4, 5, 7, 9, 12}));
  }
  GrowingCitedNumbers other;
  other.read(whole);
  // This text does not continue the one read before, so the reader starts over: the result is 3
  // alone, with none of the earlier numbers left.
  EXPECT_EQ(other.read(QStringLiteral("Other [3].")), std::set<int>({3}));
}

}  // namespace
}  // namespace cartolan
