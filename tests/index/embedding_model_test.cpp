// The embedder and the ONNX Runtime model over a small stand-in graph with the
// EmbeddingGemma export's input and output names, written by python3-onnx.
#include "index/embedder.h"
#include "index/embedding_model.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "data/user_error.h"
#include "support/fixtures.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::runTask;

// Runs the Python script that writes the graph into the folder and returns the path of embed.onnx.
// A failing script is reported with its error output, but the path is still returned: ASSERT
// cannot be used in a function that returns a value, so the caller's open then fails as well.
QString makeStandIn(const QString& folder, const QStringList& options = {}) {
  QString err;
  EXPECT_EQ(test::runPython(CARTOLAN_TEST_SOURCE_DIR "/index/tiny_embedding_model.py", QStringList{folder} + options, &err), 0)
      << err.toStdString();
  return folder + "/embed.onnx";
}

// The static is filled on the first call and shared from then on, so the tokenizer file is read
// once per test process.
std::shared_ptr<const Tokenizer> tokenizer() {
  static std::shared_ptr<const Tokenizer> t = Tokenizer::fromFile(Tokenizer::assetPath());
  return t;
}

// Dot product of two vectors; b must be at least as long as a, because only a's size bounds the
// loop. A vector with itself gives its squared length.
double dot(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0;
  // The cast comes before the multiplication, so the product is formed in double and large floats
  // cannot overflow.
  for (std::size_t i = 0; i < a.size(); ++i) sum += double(a[i]) * b[i];
  return sum;
}

// Runs the task to its end and turns a UserError into its message. The marker returned on success
// makes a missing failure show up as a plain mismatch; other exceptions pass through to the test.
QString failureOf(QCoro::Task<std::vector<float>> task) {
  try {
    runTask(std::move(task));
  } catch (const UserError& e) {
    return e.message();
  }
  return QStringLiteral("(no failure)");
}

TEST(OnnxEmbeddingModel, GivesUnitVectorsThatPlaceSharedWordsCloser) {
  QTemporaryDir dir;
  // The weights live in a separate file; opening by path must find them.
  const QString graph = makeStandIn(dir.path(), {"--dim", "24"});
  // Without this check, a graph holding its own weights would pass and the separate file would go
  // untested.
  ASSERT_TRUE(QFile::exists(dir.filePath("model_quantized.onnx_data")));
  auto model = runTask(OnnxEmbeddingModel::open(graph));
  const Embedder embedder(tokenizer(), model);

  const auto harbour = runTask(embedder.embedQuery("lighthouse keepers of the northern harbour"));
  const auto nearby = runTask(embedder.embedDocument("Harbour", "the northern harbour and its lighthouse keepers"));
  const auto faraway = runTask(embedder.embedDocument("Baking", "chocolate cake with whipped cream, baked slowly"));
  for (const auto* v : {&harbour, &nearby, &faraway}) {
    ASSERT_EQ(v->size(), 24u);
    EXPECT_NEAR(dot(*v, *v), 1.0, 1e-5);
  }
  // Both sides are cosines, since the vectors have unit length. The margin of 0.1 keeps a tiny
  // accidental difference from passing.
  EXPECT_GT(dot(harbour, nearby), dot(harbour, faraway) + 0.1);

  // The same text gives the same vector on every run.
  EXPECT_EQ(runTask(embedder.embedQuery("lighthouse keepers of the northern harbour")), harbour);

  runTask(model->close());
  EXPECT_EQ(failureOf(model->embed({2, 1})), "the embedding model is closed");
}

TEST(OnnxEmbeddingModel, PassesAZeroOutputThroughUnchanged) {
  QTemporaryDir dir;
  auto model = runTask(OnnxEmbeddingModel::open(makeStandIn(dir.path(), {"--dim", "8", "--zero"})));
  const Embedder embedder(tokenizer(), model);
  // A zero vector has no direction; dividing it by its length would give NaN instead of these
  // eight zeros.
  EXPECT_EQ(runTask(embedder.embedQuery("anything at all")), std::vector<float>(8, 0.f));
}

TEST(OnnxEmbeddingModel, NamesTheOutputsOfAGraphWithoutSentenceEmbedding) {
  QTemporaryDir dir;
  auto model = runTask(OnnxEmbeddingModel::open(makeStandIn(dir.path(), {"--output-name", "pooled"})));
  // The graph opens without complaint, and the failure comes only when embed looks for its output
  // by name.
  EXPECT_EQ(failureOf(model->embed({2, 9259, 1})),
            "the model returned last_hidden_state, pooled but no sentence_embedding — is this an EmbeddingGemma export?");
}

TEST(OnnxEmbeddingModel, FailsWithTheRuntimeMessageForMissingOrBrokenGraphs) {
  QTemporaryDir dir;
  QFile broken(dir.filePath("broken.onnx"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("this is not a protobuf graph");
  broken.close();
  // Weights that went missing after the graph was written.
  const QString orphan = makeStandIn(dir.filePath("orphan"));
  ASSERT_TRUE(QFile::remove(dir.filePath("orphan/model_quantized.onnx_data")));

  for (const QString& path : {dir.filePath("absent.onnx"), broken.fileName(), orphan}) {
    try {
      runTask(OnnxEmbeddingModel::open(path));
      // ADD_FAILURE records the problem and goes on, so the remaining paths are still tried.
      ADD_FAILURE() << "opened " << path.toStdString();
    } catch (const UserError& e) {
      EXPECT_FALSE(e.message().isEmpty()) << path.toStdString();
    }
  }
}

// Records the ids it is given and answers with a fixed vector.
class RecordingModel : public EmbeddingModel {
 public:
  // Overwritten by each call, so it has to be compared before the next one.
  std::vector<std::int64_t> lastIds;
  QCoro::Task<std::vector<float>> embed(std::vector<std::int64_t> ids) override {
    lastIds = ids;
    // Length 5, so the embedder's unit vector is 3/5 and 4/5; the raw values would show that
    // normalising was skipped.
    co_return std::vector<float>{3.f, 4.f};
  }
  QCoro::Task<> close() override { co_return; }
};

TEST(Embedder, UsesThePromptFormsOfPassagesAndQuestions) {
  auto model = std::make_shared<RecordingModel>();
  const Embedder embedder(tokenizer(), model);
  // The calls are wrapped in functions so that each runs just before its ids are compared. Titles
  // are trimmed and a blank one becomes "none", while body and question stay as given: " x" leaves
  // two spaces after "text:".
  const struct {
    std::function<QCoro::Task<std::vector<float>>()> call;
    QString prompt;
  } cases[] = {
      {[&] { return embedder.embedDocument("   ", "Body text "); }, "title: none | text: Body text "},
      {[&] { return embedder.embedDocument(QString(), "x"); }, "title: none | text: x"},
      {[&] { return embedder.embedDocument("\t Harbour log  ", " x"); }, "title: Harbour log | text:  x"},
      {[&] { return embedder.embedQuery("  where is the lighthouse? "); },
       "task: search result | query:   where is the lighthouse? "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runTask(c.call()), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(model->lastIds, tokenizer()->encode(c.prompt)) << c.prompt.toStdString();
  }
}

TEST(Embedder, NormalisesToUnitLengthAndLeavesZerosAlone) {
  EXPECT_EQ(Embedder::normalise({0.f, 0.f, 0.f}), (std::vector<float>{0.f, 0.f, 0.f}));
  EXPECT_EQ(Embedder::normalise({}), std::vector<float>{});
  // Squares that would overflow a float are summed in double precision.
  for (const std::vector<float>& v : {std::vector<float>{3.f, -4.f}, std::vector<float>{1e30f, 1e30f, -2e30f},
                                      std::vector<float>{1e-30f, 5e-31f, 0.f}}) {
    // Small values matter too: 1e-30 squared is 1e-60, which a float would round to zero, leaving
    // no length to divide by.
    const auto unit = Embedder::normalise(v);
    ASSERT_EQ(unit.size(), v.size());
    EXPECT_NEAR(dot(unit, unit), 1.0, 1e-6);
    // Unit length alone would also accept a wrong direction, so the ratio of the first two
    // components must survive, such as 3 / -4 = -0.75. The second component must not be zero here.
    EXPECT_NEAR(unit[0] / unit[1], v[0] / v[1], 1e-5);
  }
}

}  // namespace
}  // namespace cartolan
