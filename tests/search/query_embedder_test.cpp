// The question embedder over the real model store, tokenizer and runtime with
// the stand-in model in a temporary application-support folder: one load for
// questions asked together, the reasons kept when there is no vector, closing
// and loading again, and a close or the embedder's end during a load.
#include "search/query_embedder.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <numeric>

#include "data/shared_outcome.h"
#include "data/user_error.h"
#include "index/stand_in_model.h"
#include "search/model_home.h"
#include "search/search_printers.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

// What the program's log received while it lived, with the model places'
// lines let through.
struct LogCapture {
  static inline QStringList lines;
  QtMessageHandler previous;
  LogCapture() {
    lines.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("cartolan.models.info=true"));
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
      lines << QString::number(type) + QLatin1Char(' ') + QString::fromUtf8(context.category) + QLatin1Char(' ') + text;
    });
  }
  ~LogCapture() {
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
  }
};

using test::ModelHome;
using test::runTask;

constexpr int kDim = 24;

// What the loader was asked to do, and a gate that holds loads back until
// the test opens it.
struct LoadLog {
  int loads = 0;
  int closes = 0;
  std::optional<SharedOutcome<bool>> gate;
};

QCoro::Task<LoadedEmbedder> countedLoad(std::shared_ptr<LoadLog> log) {
  ++log->loads;
  if (log->gate) {
    SharedOutcome<bool> gate = *log->gate;
    auto waiting = gate.wait();
    co_await waiting;
  }
  auto loading = QueryEmbedder::loadFromStore();
  LoadedEmbedder loaded = co_await loading;
  loaded.close = [log, close = loaded.close] {
    ++log->closes;
    return close();
  };
  co_return loaded;
}

QueryEmbedder::Loader loaderOf(const std::shared_ptr<LoadLog>& log) {
  return [log] { return countedLoad(log); };
}

// A model that fails every run.
class BrokenModel final : public EmbeddingModel {
 public:
  QCoro::Task<std::vector<float>> embed(std::vector<std::int64_t>) override {
    throw UserError(QStringLiteral("the model broke"));
    co_return {};
  }
  QCoro::Task<> close() override { co_return; }
};

double lengthOf(const std::vector<float>& v) {
  return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
}

class QueryEmbedderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_withModel = new QTemporaryDir;
    ModelHome home(s_withModel->path());
    home.installStandInModel(kDim);
  }
  static void TearDownTestSuite() {
    delete s_withModel;
    s_withModel = nullptr;
  }

  static QString withModel() { return s_withModel->path(); }

  std::shared_ptr<LoadLog> log = std::make_shared<LoadLog>();
  QTemporaryDir empty;

 private:
  static inline QTemporaryDir* s_withModel = nullptr;
};

TEST_F(QueryEmbedderTest, QuestionsAskedTogetherShareOneLoadAndGetUnitVectors) {
  ModelHome home(withModel());
  QueryEmbedder embedder(loaderOf(log));
  // Tasks start at once and run to their first wait, so all three are
  // under way before any is awaited.
  auto first = embedder.embed("harbour ships");
  auto second = embedder.embed("harbour ships");
  auto third = embedder.embed("garden roses");
  const auto a = runTask(std::move(first));
  const auto b = runTask(std::move(second));
  const auto c = runTask(std::move(third));
  EXPECT_EQ(log->loads, 1);
  ASSERT_TRUE(a && b && c) << embedder.lastError().value_or("").toStdString();
  EXPECT_EQ(a->size(), size_t(kDim));
  EXPECT_NEAR(lengthOf(*a), 1.0, 1e-5);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_EQ(embedder.lastError(), std::nullopt);

  EXPECT_TRUE(runTask(embedder.embed("later question")));
  EXPECT_EQ(log->loads, 1);
  runTask(embedder.close());
}

TEST_F(QueryEmbedderTest, WithoutAModelTheReasonSaysWhatIsMissingAndTheNextQuestionTriesAgain) {
  ModelHome home(empty.path());
  QueryEmbedder embedder(loaderOf(log));
  QStringList logged;
  {
    LogCapture capture;
    EXPECT_EQ(runTask(embedder.embed("harbour")), std::nullopt);
    logged = LogCapture::lines;
  }
  const auto [found, report] = runTask(ModelStore::locate());
  ASSERT_FALSE(found);
  ASSERT_EQ(report.size(), 4);
  // Every place searched is in the program's log, as information.
  for (const QString& line : report)
    EXPECT_TRUE(logged.contains(QString::number(QtInfoMsg) + QStringLiteral(" cartolan.models ") + line))
        << line.toStdString() << "\n" << logged.join('\n').toStdString();
  // The places searched go to the program's log: the user is told what is missing.
  EXPECT_EQ(embedder.lastError(), "No embedding model on this device.");
  EXPECT_FALSE(embedder.isLoaded());

  EXPECT_EQ(runTask(embedder.embed("harbour")), std::nullopt);
  EXPECT_EQ(log->loads, 2);

  // A blank question neither loads nor touches the reason.
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\n\t ")}) {
    EXPECT_EQ(runTask(embedder.embed(blank)), std::nullopt);
    EXPECT_EQ(log->loads, 2);
    EXPECT_EQ(embedder.lastError(), "No embedding model on this device.");
  }

  // Once the model is there, the next question loads it and the reason goes.
  ModelHome(empty.path()).installStandInModel(kDim);
  EXPECT_TRUE(runTask(embedder.embed("harbour")));
  EXPECT_EQ(log->loads, 3);
  EXPECT_EQ(embedder.lastError(), std::nullopt);
  runTask(embedder.close());
}

TEST_F(QueryEmbedderTest, ABlankQuestionLoadsNothing) {
  ModelHome home(withModel());
  QueryEmbedder embedder(loaderOf(log));
  EXPECT_EQ(runTask(embedder.embed("  ")), std::nullopt);
  EXPECT_EQ(log->loads, 0);
  EXPECT_EQ(embedder.lastError(), std::nullopt);
  EXPECT_FALSE(embedder.isLoaded());
}

TEST_F(QueryEmbedderTest, CloseReleasesTheModelAndTheNextQuestionLoadsAgain) {
  ModelHome home(withModel());
  QueryEmbedder embedder(loaderOf(log));
  const auto before = runTask(embedder.embed("harbour"));
  ASSERT_TRUE(before);
  runTask(embedder.close());
  EXPECT_EQ(log->closes, 1);
  EXPECT_FALSE(embedder.isLoaded());
  runTask(embedder.close());  // nothing loaded: nothing to release
  EXPECT_EQ(log->closes, 1);

  EXPECT_EQ(runTask(embedder.embed("harbour")), before);
  EXPECT_EQ(log->loads, 2);
  runTask(embedder.close());
  EXPECT_EQ(log->closes, 2);
}

TEST_F(QueryEmbedderTest, QuestionsWaitingOnALoadThatCloseForgotKeepItsModel) {
  ModelHome home(withModel());
  log->gate.emplace();
  QueryEmbedder embedder(loaderOf(log));
  auto first = embedder.embed("harbour");
  auto second = embedder.embed("garden");
  runTask(embedder.close());
  EXPECT_EQ(log->closes, 0);  // nothing was loaded yet
  log->gate->setValue(true);

  EXPECT_TRUE(runTask(std::move(first)));
  EXPECT_TRUE(runTask(std::move(second)));
  EXPECT_TRUE(embedder.isLoaded());
  EXPECT_TRUE(runTask(embedder.embed("later")));
  EXPECT_EQ(log->loads, 1);
  runTask(embedder.close());
  EXPECT_EQ(log->closes, 1);
}

TEST_F(QueryEmbedderTest, AQuestionOutlivingItsEmbedderGivesNone) {
  ModelHome home(withModel());
  log->gate.emplace();
  auto embedder = std::make_unique<QueryEmbedder>(loaderOf(log));
  auto first = embedder->embed("harbour");
  auto joined = embedder->embed("garden");
  embedder.reset();
  log->gate->setValue(true);
  EXPECT_EQ(runTask(std::move(first)), std::nullopt);
  EXPECT_EQ(runTask(std::move(joined)), std::nullopt);
}

TEST_F(QueryEmbedderTest, AModelThatFailsWhileEmbeddingStaysLoaded) {
  int loads = 0;
  QueryEmbedder embedder([&loads]() -> QCoro::Task<LoadedEmbedder> {
    ++loads;
    co_return LoadedEmbedder{Embedder(test::sharedTokenizer(), std::make_shared<BrokenModel>()), nullptr};
  });
  EXPECT_EQ(runTask(embedder.embed("harbour")), std::nullopt);
  EXPECT_EQ(embedder.lastError(), "the model broke");
  EXPECT_TRUE(embedder.isLoaded());
  EXPECT_EQ(runTask(embedder.embed("harbour")), std::nullopt);
  EXPECT_EQ(loads, 1);
  runTask(embedder.close());  // a loaded model without a close action
  EXPECT_FALSE(embedder.isLoaded());
}

}  // namespace
}  // namespace cartolan
