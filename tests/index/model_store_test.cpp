// ModelStore over real folders: the application-support folder is pointed at
// a temporary folder through XDG_DATA_HOME, as QStandardPaths reads it.
#include "index/model_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "data/user_error.h"
#include "index/embedder.h"
#include "support/fixtures.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::runTask;

// Each test gets a fresh fixture object, and with it two new temporary folders that are deleted
// afterwards. The user folder setting and the environment variable belong to the whole process, so
// they are set before each test and put back after it.
class ModelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Stops the test before it writes anything if the support folder did not move into the
    // temporary home; otherwise the tests would put files in the real one.
    ASSERT_TRUE(support.startsWith(m_home.path()));
    ModelStore::setUserFolder(std::nullopt);
  }
  void TearDown() override {
    ModelStore::setUserFolder(std::nullopt);
    // A null QByteArray means the variable was not set at all, which differs from set but empty,
    // so the two are restored differently.
    if (m_oldDataHome.isNull()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", m_oldDataHome);
  }
  // Returns void because ASSERT_TRUE needs that, and a failure there leaves this helper but not
  // the calling test. The content is filler: locate() is expected to report such a file as
  // readable, so it does not depend on a valid model.
  static void write(const QString& path, qsizetype bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
  }

  QTemporaryDir m_home;
  QTemporaryDir user;
  QString support;

 private:
  QByteArray m_oldDataHome;
};

TEST_F(ModelStoreTest, TriesTheGraphNamesOfTheMeaningSearchPack) {
  EXPECT_EQ(ModelStore::graphNames(), (QStringList{"embed.onnx", "model_quantized.onnx"}));
}

TEST_F(ModelStoreTest, FindsAGraphDirectlyInTheSupportFolderAndReportsEveryPlace) {
  write(support + "/embed.onnx", 40);
  write(support + "/model_quantized.onnx_data", 8);
  const auto [found, report] = runTask(ModelStore::locate());
  EXPECT_EQ(found, support + "/embed.onnx");
  // The report has one line for each place, in search order: for each graph name the models
  // subfolder, then the folder itself. Weights are listed whatever their stem, here
  // model_quantized beside embed.
  EXPECT_EQ(report, (QStringList{
                        support + "/models/embed.onnx -> missing",
                        support + "/embed.onnx -> READABLE (40 bytes) + model_quantized.onnx_data",
                        support + "/models/model_quantized.onnx -> missing",
                        support + "/model_quantized.onnx -> missing",
                    }));
}

TEST_F(ModelStoreTest, TakesTheFirstReadableGraphInOrderAndStillProbesTheRest) {
  write(support + "/models/model_quantized.onnx", 12);  // no weights beside it
  write(user.path() + "/models/embed.onnx", 30);
  // Written in reverse order, so the sorted list in report[4] cannot come from the order of
  // creation.
  write(user.path() + "/models/b.onnx_data", 1);
  write(user.path() + "/models/a.onnx_data", 1);
  QDir().mkpath(user.path() + "/embed.onnx");  // present, but a folder
  // The blanks around the path must be trimmed, or none of the user folder's files would be found.
  ModelStore::setUserFolder("  " + user.path() + " ");

  // The folder outranks the graph name: all four support places (0 to 3) come before the four user
  // places (4 to 7). So the second graph name in the support folder wins over embed.onnx in the
  // user folder, even without weights beside it.
  const auto [found, report] = runTask(ModelStore::locate());
  EXPECT_EQ(found, support + "/models/model_quantized.onnx");
  ASSERT_EQ(report.size(), 8);
  EXPECT_EQ(report[2], support + "/models/model_quantized.onnx -> READABLE (12 bytes) ⚠ no *.onnx_data beside it");
  EXPECT_EQ(report[4], user.path() + "/models/embed.onnx -> READABLE (30 bytes) + a.onnx_data, b.onnx_data");
  EXPECT_TRUE(report[5].startsWith(user.path() + "/embed.onnx -> PRESENT BUT UNREADABLE: ")) << report[5].toStdString();
  EXPECT_EQ(report[7], user.path() + "/model_quantized.onnx -> missing");
}

TEST_F(ModelStoreTest, FindsAGraphOnlyInTheUserFolder) {
  // This is the last of the eight places, so every earlier one has to be passed over first.
  write(user.path() + "/model_quantized.onnx", 5);
  ModelStore::setUserFolder(user.path());
  const auto [found, report] = runTask(ModelStore::locate());
  EXPECT_EQ(found, user.path() + "/model_quantized.onnx");
  EXPECT_EQ(report.size(), 8);
}

TEST_F(ModelStoreTest, SearchesOnlyTheSupportFolderWhenTheUserFolderIsBlank) {
  // A graph that would be found if a blank setting were still searched, which gives the empty
  // result its meaning.
  write(user.path() + "/embed.onnx", 5);
  for (const std::optional<QString>& folder : {std::optional<QString>(), std::optional<QString>("   ")}) {
    ModelStore::setUserFolder(folder);
    const auto [found, report] = runTask(ModelStore::locate());
    EXPECT_FALSE(found);
    EXPECT_EQ(report.size(), 4);
    for (const QString& line : report) EXPECT_TRUE(line.startsWith(support)) << line.toStdString();
  }
}

TEST_F(ModelStoreTest, LocatesNamedFilesAndTheDownloadFolder) {
  EXPECT_EQ(runTask(ModelStore::downloadDirectory()), support + "/models");
  EXPECT_EQ(runTask(ModelStore::locateNamed("answer.gguf")), std::nullopt);

  ModelStore::setUserFolder(user.path());
  // Each file written from here on sits in a place that outranks the one before it, so every
  // lookup must move to the new file: user folder, its models subfolder, then the support folder.
  write(user.path() + "/answer.gguf", 3);
  EXPECT_EQ(runTask(ModelStore::locateNamed("answer.gguf")), user.path() + "/answer.gguf");
  write(user.path() + "/models/answer.gguf", 3);
  EXPECT_EQ(runTask(ModelStore::locateNamed("answer.gguf")), user.path() + "/models/answer.gguf");
  write(support + "/answer.gguf", 3);
  EXPECT_EQ(runTask(ModelStore::locateNamed("answer.gguf")), support + "/answer.gguf");
}

TEST_F(ModelStoreTest, ListsOnlyWeightFilesBesideAGraph) {
  write(support + "/models/embed.onnx", 1);
  write(support + "/models/model_quantized.onnx_data", 1);
  write(support + "/models/notes.txt", 1);
  // A folder whose name ends like a weight file must not be listed.
  QDir().mkpath(support + "/models/folder.onnx_data");
  EXPECT_EQ(runTask(ModelStore::weightsBeside(support + "/models/embed.onnx")), QStringList{"model_quantized.onnx_data"});
  EXPECT_EQ(runTask(ModelStore::weightsBeside(support + "/gone/embed.onnx")), QStringList{});
}

// The road the meaning pass takes: locate the graph, load the shared
// tokenizer, open the model, embed.
TEST_F(ModelStoreTest, OpensTheLocatedGraphWithTheSharedTokenizer) {
  QString err;
  // The script has to leave a graph and its weights in the models folder, since the lines below
  // locate and open them. Its error output is kept for the failure message.
  ASSERT_EQ(test::runPython(CARTOLAN_TEST_SOURCE_DIR "/index/tiny_embedding_model.py", {support + "/models", "--dim", "16"}, &err), 0)
      << err.toStdString();
  const auto [found, report] = runTask(ModelStore::locate());
  ASSERT_EQ(found, support + "/models/embed.onnx") << report.join("\n").toStdString();
  // Only the end of the line is checked, so the test does not depend on the size of the generated
  // graph.
  EXPECT_TRUE(report[0].endsWith(" bytes) + model_quantized.onnx_data")) << report[0].toStdString();

  auto model = runTask(OnnxEmbeddingModel::open(*found));
  const Embedder embedder(runTask(Tokenizer::load()), model);
  const std::vector<float> vector = runTask(embedder.embedDocument("Harbour log", "Ships seen at dawn"));
  // The vector's length follows from the --dim 16 given to the script.
  EXPECT_EQ(vector.size(), 16u);
  // Closed last, because the embedder works through this same model.
  runTask(model->close());
}

}  // namespace
}  // namespace cartolan
