// The search scope as the settings keep it, and the user's files as a
// retrieval source on a real library file: a question embedded by the
// stand-in model, the nearest files, and the keyword search merged with them.
#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>

#include "data/settings_repository.h"
#include "data/vector_repository.h"
#include "index/pass_c_runner.h"
#include "search/local_source.h"
#include "search/model_home.h"
#include "search/query_embedder.h"
#include "search/search_fixture.h"
#include "search/search_printers.h"
#include "search/search_scope.h"
#include "support/recording_host.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::ModelHome;
using test::runTask;

// Checks two things: how the stored text of a search scope becomes a set of source names and is
// written back, and how a library search behaves as a retrieval source. The scope tests need only
// text and the settings. The source tests add files first, and the one that uses meaning then
// indexes them, embeds a question with the same installed model and passes the nearest hits to
// LocalSource, whose result must equal a direct SearchRepository search with those hits.
class SearchScopeTest : public test::SearchTest {};

// Empty pieces and repeated names are dropped, and local stands in only when no name is left: ",,"
// gives local, but ",vantorel," gives vantorel alone. The names come out in one fixed order
// whatever order was stored, so serialise() can be compared with the joined list.
TEST_F(SearchScopeTest, StoredTextsParseToSetsOfNames) {
  struct Case {
    std::optional<QString> stored;
    QStringList names;
  };
  const QList<Case> cases = {
      {std::nullopt, {"local"}},
      {"", {"local"}},
      {",", {"local"}},
      {",,", {"local"}},
      {"vantorel,local", {"local", "vantorel"}},
      {"local,vantorel", {"local", "vantorel"}},
      {"vantorel", {"vantorel"}},
      {",vantorel,", {"vantorel"}},
      {"local,local", {"local"}},
      {" local", {" local"}},  // names are not trimmed
      {"local,web", {"local", "web"}},
  };
  for (const Case& c : cases) {
    const SearchScope scope = SearchScope::parse(c.stored);
    const std::string what = c.stored ? c.stored->toStdString() : "(absent)";
    EXPECT_EQ(scope.names(), c.names) << what;
    EXPECT_EQ(scope.serialise(), c.names.join(',')) << what;
    EXPECT_EQ(scope.has("local"), c.names.contains("local")) << what;
    EXPECT_EQ(scope.has("vantorel"), c.names.contains("vantorel")) << what;
  }
  EXPECT_EQ(SearchScope::parse(std::nullopt), SearchScope());
}

TEST_F(SearchScopeTest, EqualScopesHashAlike) {
  const SearchScope both = SearchScope::parse("vantorel,local");
  const SearchScope same = SearchScope::parse("local,vantorel");
  EXPECT_EQ(both, same);
  EXPECT_EQ(qHash(both), qHash(same));
  EXPECT_EQ(qHash(both, 7), qHash(same, 7));
  EXPECT_NE(both, SearchScope());
  EXPECT_NE(SearchScope::parse("vantorel"), SearchScope());
  // Five scopes go in and three stay: the two spellings of the pair are one, the default and a
  // parsed "local" are another, and "vantorel" alone is the third.
  const QSet<SearchScope> scopes{both, same, SearchScope(), SearchScope::parse("local"), SearchScope::parse("vantorel")};
  EXPECT_EQ(scopes.size(), 3);
}

TEST_F(SearchScopeTest, IsKeptInTheSettingsWithLocalFirst) {
  SettingsRepository settings(db());
  EXPECT_EQ(SearchScope::stored(settings), SearchScope());

  // Both orders are written as raw text, so the reading side has to cope with either; storing the
  // scope again leaves the same text for both.
  for (const QString& stored : {QStringLiteral("vantorel,local"), QStringLiteral("local,vantorel")}) {
    settings.setText("search_scope", stored);
    const SearchScope scope = SearchScope::stored(settings);
    EXPECT_TRUE(scope.has("local") && scope.has("vantorel"));
    scope.store(settings);
    EXPECT_EQ(settings.text("search_scope"), "local,vantorel");
  }
  // A stored choice without local is kept as it is, because the default applies only when no name
  // is stored.
  SearchScope::parse("vantorel").store(settings);
  EXPECT_EQ(settings.text("search_scope"), "vantorel");
  EXPECT_FALSE(SearchScope::stored(settings).has("local"));
}

// The model is installed once for the suite, in a temporary directory that the tests share.
// Deleting the QTemporaryDir also removes the directory, so it has to outlive the last test.
class LocalSourceTest : public test::SearchTest {
 protected:
  static void SetUpTestSuite() {
    s_home = new QTemporaryDir;
    ModelHome(s_home->path()).installStandInModel();
  }
  static void TearDownTestSuite() {
    delete s_home;
    s_home = nullptr;
  }
  static QString home() { return s_home->path(); }

  // The meaning pass over every file, with the model the store finds.
  void buildMeaningIndex() {
    // loadFromStore is given no path, so the calling test sets up a ModelHome on the shared
    // directory first. The model is closed only after the pass has run to its end.
    LoadedEmbedder model = runTask(QueryEmbedder::loadFromStore());
    test::RecordingHost host;
    PassCRunner pass(db(), model.embedder, &host);
    runTask(pass.run());
    runTask(model.close());
  }

 private:
  static inline QTemporaryDir* s_home = nullptr;
};

TEST_F(LocalSourceTest, AQuestionIsFoundByItsWordsAndByItsMeaning) {
  ModelHome modelHome(home());
  const QString gardenText = QStringLiteral("Roses and tulips flower in the spring garden beside the old wall.");
  const qint64 harbour =
      addFileWith("Harbour log.txt", {"Ships were seen at dawn in the harbour, three of them with red sails.",
                                      "The harbour master counted the ships again at noon."});
  const qint64 charts =
      addFileWith("Sea charts.pdf", {"Charts of the harbour approaches with depths and the ships' routes marked."});
  // The fixture stores passages without page numbers, so they are set here for the locator checked
  // below.
  db().execute("UPDATE chunk SET page_from = 12, page_to = 13 WHERE file_id = ?", charts);
  db().execute("UPDATE file SET page_count = 40 WHERE id = ?", charts);
  const qint64 garden = addFileWith("Garden notes.txt", {gardenText});
  buildMeaningIndex();
  // Four passages were added in three files, so the count is per file.
  ASSERT_EQ(VectorRepository(db()).countFor(), 3);

  // This embedder gets the loading function, not a loaded model, and is closed at the end of the
  // test.
  QueryEmbedder embedder(QueryEmbedder::loadFromStore);
  const auto vector = runTask(embedder.embed("ships in the harbour"));
  ASSERT_TRUE(vector) << embedder.lastError().value_or("").toStdString();
  const QList<VectorHit> hits = VectorRepository(db()).nearest(*vector);
  ASSERT_EQ(hits.size(), 3);

  // The garden text holds neither "ships" nor "harbour", so only its entry in the hits can bring
  // that file into the results.
  const RetrievedResults results = runTask(LocalSource(SearchRepository(db()), hits).search("ships harbour"));
  EXPECT_EQ(results.source, "local");
  ASSERT_TRUE(results.localResults);
  EXPECT_EQ(*results.localResults, SearchRepository(db()).search("ships harbour", nullptr, hits));
  const QList<FileGroup>& groups = results.localResults->groups;
  ASSERT_EQ(results.items.size(), 3);
  ASSERT_EQ(groups.size(), 3);
  // Items run parallel to the groups, each taking its chapter and text from the group's first hit.
  // The book and web fields stay absent for a local file.
  for (qsizetype i = 0; i < groups.size(); ++i) {
    const RetrievedItem& item = results.items[i];
    EXPECT_EQ(item.title, groups[i].displayName);
    EXPECT_EQ(item.chapter, groups[i].hits.first().locator());
    EXPECT_EQ(item.text, groups[i].hits.first().excerpt);
    EXPECT_EQ(item.author, std::nullopt);
    EXPECT_EQ(item.authors, std::nullopt);
    EXPECT_EQ(item.translators, std::nullopt);
    EXPECT_EQ(item.year, std::nullopt);
    EXPECT_EQ(item.url, std::nullopt);
  }
  const FileGroup* byMeaning = groupOf(*results.localResults, garden);
  ASSERT_NE(byMeaning, nullptr);
  EXPECT_FALSE(byMeaning->fromKeyword);
  EXPECT_TRUE(groupOf(*results.localResults, harbour)->fromKeyword);
  // Items are picked by title, so these checks don't depend on the ranking. A passage without
  // pages has only the file type as its chapter, and the garden text, at 65 characters, is short
  // enough to come back uncut.
  for (const RetrievedItem& item : results.items) {
    if (item.title == "Sea charts.pdf") { EXPECT_EQ(item.chapter, QString::fromUtf8("pdf · p.12–13")); }
    if (item.title == "Garden notes.txt") {
      EXPECT_EQ(item.chapter, "txt");
      EXPECT_EQ(item.text, gardenText);
    }
  }
  EXPECT_FALSE(results.refused || results.widened || results.answerComing || results.cutShort);
  EXPECT_EQ(results.message, std::nullopt);
  EXPECT_EQ(results.mode, std::nullopt);
  EXPECT_EQ(results.shown, std::nullopt);
  runTask(embedder.close());
}

// A word found nowhere and a query without words end alike: localResults is present but empty,
// since an absent optional would not equal SearchResults{}.
TEST_F(LocalSourceTest, AQuestionThatMatchesNothingGivesTheEmptyResult) {
  addFileWith("Harbour log.txt", {"Ships were seen at dawn in the harbour."});
  const RetrievedResults results = runTask(LocalSource(SearchRepository(db())).search("zebra"));
  EXPECT_TRUE(results.isEmpty());
  EXPECT_EQ(results.source, "local");
  EXPECT_EQ(results.localResults, SearchResults{});
  EXPECT_EQ(runTask(LocalSource(SearchRepository(db())).search("?!")).localResults, SearchResults{});
}

// Without the full-text table the keyword query can't run, and the error must come out through the
// task instead of passing for an empty result.
TEST_F(LocalSourceTest, ADatabaseFailureEndsTheSearchWithIt) {
  addFileWith("Harbour log.txt", {"Ships were seen at dawn in the harbour."});
  db().execute("DROP TABLE chunk_fts");
  EXPECT_ANY_THROW(runTask(LocalSource(SearchRepository(db())).search("harbour")));
}

}  // namespace
}  // namespace cartolan
