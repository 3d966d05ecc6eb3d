// Whole indexing runs over a small real library: the folder survey, the quick
// read through the index controller, the deep read and the meaning pass with
// the ONNX stand-in, wired into the pipeline the way the app shell wires them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "data/cartolan_database.h"
#include "data/library_counts.h"
#include "data/vector_repository.h"
#include "index/embedder.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"
#include "index/indexing_service_host.h"
#include "index/pass_b_runner.h"
#include "index/pass_c_runner.h"
#include "index/document_source.h"
#include "index/tesseract_ocr_service.h"
#include "stand_in_model.h"
#include "support/recording_host.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::runTask;

// Runs the pipeline against a fresh temporary library of four text files, surveyed in SetUp but
// not yet read. The pipeline's steps are lambdas over the fixture: the quick read goes through the
// controller, while the deep and meaning steps each build a runner, run it and report whether it
// ran to its end. Controller, runners and checks share one database, so a test judges a run by
// querying file statuses and vectors. The `calls` list records the sync, deep and meaning steps in
// order, and the two hooks let a test pause the pipeline in the middle of a pass.
constexpr int kStandInDim = 16;

class IndexingRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_root = m_dir.filePath("Library");
    QDir().mkpath(m_root);
    write("harbour.txt", "The lighthouse keepers of the northern harbour climb the tower every night.");
    write("kitchen.txt", "Chocolate cake with whipped cream, baked slowly in a warm oven.");
    write("garden.txt", "Roses and tulips grow in the garden beside the old stone wall.");
    write("memo.txt", "Call Bo.");  // too little text for a vector
    m_database.emplace(CartolanDatabase::open(m_dir.filePath("cartolan-index.db")));
    db().execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'Library', 1)", m_root);
    m_model = test::openStandInModel(m_dir.filePath("model"), kStandInDim);
    ASSERT_TRUE(m_model);

    m_controller = std::make_unique<IndexController>(db(), nullptr, nullptr, nullptr, m_host);
    runTask(m_controller->surveyGrant(1, m_root));
    m_pipeline = std::make_unique<IndexingPipeline>(SettingsRepository(db()), steps());
  }

  // The pipeline goes first because its steps reach into the runners and the controller, and the
  // model is closed last, once the meaning runner that shares it is gone. GoogleTest calls this
  // even when SetUp failed, hence the check on the model.
  void TearDown() override {
    m_pipeline.reset();
    m_meaning.reset();
    m_deep.reset();
    m_controller.reset();
    if (m_model) runTask(m_model->close());
  }

  sqlite::Connection& db() { return m_database->connection(); }

  void write(const QString& name, const QByteArray& text) {
    QFile file(m_root + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  // The steps as the shell hands them in; the meaning runner is made anew for each pass.
  IndexingSteps steps() {
    IndexingSteps s;
    auto waiting = [this]() -> QCoro::Task<qint64> { co_return LibraryCounts(db()).pendingCount(); };
    s.quick = [this, waiting] { return runQuickFirst(*m_controller, waiting); };
    s.sync = [this](bool automatic) -> QCoro::Task<> {
      calls << (automatic ? "sync automatic" : "sync");
      co_return;
    };
    s.deep = [this, waiting]() -> QCoro::Task<bool> {
      calls << "deep";
      // As the shell's deep step: no deep read while files wait for their quick read.
      auto quickFirst = runQuickFirst(*m_controller, waiting);
      if (!co_await quickFirst) co_return false;
      m_deep = std::make_unique<PassBRunner>(nullptr, db(), m_documents, *m_ocr, m_host.get());
      // The hook is copied into the connection, so it must be set before the pass starts; clearing
      // it later affects only runners made afterwards.
      if (onDeepChange) QObject::connect(m_deep.get(), &PassBRunner::changed, onDeepChange);
      auto reading = m_deep->run();
      co_await reading;
      // False after a stop, so a paused pass is not taken for a finished one.
      co_return !m_deep->stopped();
    };
    s.modelPresent = [this]() -> QCoro::Task<bool> { co_return modelPresent; };
    s.meaning = [this]() -> QCoro::Task<bool> {
      calls << "meaning";
      m_meaning = std::make_unique<PassCRunner>(db(), Embedder(test::sharedTokenizer(), m_model), m_host.get());
      if (onMeaningChange) QObject::connect(m_meaning.get(), &PassCRunner::changed, onMeaningChange);
      auto running = m_meaning->run();
      co_await running;
      co_return !m_meaning->stopRequested();
    };
    // Work is left if a file waits for its quick read, stands in the deep queue or is still
    // pending for a vector.
    s.workLeft = [this]() -> QCoro::Task<std::optional<bool>> {
      co_return LibraryCounts(db()).pendingCount() > 0 || !passBQueue(db(), nullptr, 1).isEmpty() ||
          !VectorRepository(db()).pendingFiles(1).isEmpty();
    };
    // A runner exists only once its step has run, so each is checked; the controller is there from
    // SetUp on.
    s.stopAll = [this] {
      m_controller->stop();
      if (m_deep) m_deep->stop();
      if (m_meaning) m_meaning->stop();
    };
    return s;
  }

  qint64 withStatus(const char* status) {
    return db().queryInteger("SELECT count(*) FROM file WHERE index_status = ?", status);
  }
  qint64 vectors() { return db().queryInteger("SELECT count(*) FROM file_vec WHERE dim = ?", kStandInDim); }
  // Files the meaning pass has taken: embedded or set aside.
  qint64 embeddedOrSetAside() {
    // No file counts twice: a full run of the four files leaves 3 vectors and 1 done job, the
    // memo's.
    return vectors() + db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'C' AND state = 'done'");
  }

  bool modelPresent = true;
  std::function<void()> onDeepChange;
  std::function<void()> onMeaningChange;
  QStringList calls;

  // Declared before the database so that it is destroyed after it: members go in reverse order,
  // and the folder must outlive the connection to the file in it.
  QTemporaryDir m_dir;
  QString m_root;
  std::optional<CartolanDatabase> m_database;
  std::shared_ptr<OnnxEmbeddingModel> m_model;
  std::shared_ptr<const ServiceHost> m_host = std::make_shared<test::RecordingHost>();
  std::unique_ptr<IndexController> m_controller;
  std::shared_ptr<DocumentSource> m_documents = documentsForPlatform();
  std::unique_ptr<TesseractOcrService> m_ocr = std::make_unique<TesseractOcrService>(ocrForPlatform());
  std::unique_ptr<PassBRunner> m_deep;
  std::unique_ptr<PassCRunner> m_meaning;
  std::unique_ptr<IndexingPipeline> m_pipeline;
};

TEST_F(IndexingRunTest, OneRunReadsAndEmbedsTheLibraryAndEndsFinished) {
  runTask(m_pipeline->start());
  EXPECT_EQ(m_pipeline->end(), PipelineEnd::finished) << m_pipeline->failureText().value_or("").toStdString();
  EXPECT_EQ(calls.join(' '), "sync deep meaning");
  EXPECT_EQ(withStatus("indexed"), 4);
  // One vector of the stand-in's size per file with enough text; the memo is set aside.
  EXPECT_EQ(vectors(), 3);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'C' AND state = 'done'"), 1);
  EXPECT_FALSE(m_pipeline->wanted());

  // Embedded with the tokenizer and model the files went through, so the question's vector can be
  // compared with theirs; it shares its words with harbour.txt, which must come first.
  const std::vector<float> question =
      runTask(Embedder(test::sharedTokenizer(), m_model).embedQuery("lighthouse keepers of the harbour"));
  const QList<VectorHit> hits = VectorRepository(db()).nearest(question);
  ASSERT_FALSE(hits.isEmpty());
  EXPECT_EQ(db().queryInteger("SELECT id FROM file WHERE display_name = 'harbour.txt'"), hits.first().fileId);
}

TEST_F(IndexingRunTest, WithoutTheModelItEndsNeedingItAndCarriesOnWhenItArrives) {
  modelPresent = false;
  runTask(m_pipeline->start());
  EXPECT_EQ(m_pipeline->end(), PipelineEnd::needsModel);
  EXPECT_EQ(LibraryCounts(db()).pendingCount(), 0);
  EXPECT_EQ(vectors(), 0);
  // Ending for want of a model leaves the run wanted, which is what lets carryOnIfWanted take it
  // up below.
  EXPECT_TRUE(m_pipeline->wanted());

  modelPresent = true;
  calls.clear();
  runTask(m_pipeline->carryOnIfWanted());
  EXPECT_EQ(m_pipeline->end(), PipelineEnd::finished);
  EXPECT_EQ(calls.join(' '), "sync automatic deep meaning");
  EXPECT_EQ(vectors(), 3);
}

TEST_F(IndexingRunTest, APausedRunCarriesOnWhereItStoppedWhenStartedAgain) {
  // Paused as the deep read takes its second file (the stop comes before that
  // file's first batch): the first file is kept, nothing is embedded, and the
  // app does not resume the run.
  QStringList deepNames;
  // Names are gathered without repeats, so further signals for the same file count once; the
  // second distinct name triggers the pause, with one file read and three still at passA.
  onDeepChange = [this, &deepNames] {
    const std::optional<QString> name = m_deep->progress().currentName;
    if (name && !deepNames.contains(*name)) deepNames << *name;
    if (deepNames.size() == 2) m_pipeline->pause();
  };
  runTask(m_pipeline->start());
  EXPECT_EQ(m_pipeline->end(), PipelineEnd::pausedByYou);
  EXPECT_EQ(withStatus("indexed"), 1);
  EXPECT_EQ(withStatus("passA"), 3);
  EXPECT_EQ(vectors(), 0);
  runTask(m_pipeline->carryOnIfWanted());
  EXPECT_EQ(m_pipeline->end(), PipelineEnd::pausedByYou);

  // Paused while the first file is embedded: that file is kept.
  onDeepChange = nullptr;
  onMeaningChange = [this] {
    if (m_meaning->progress().currentName) m_pipeline->pause();
  };
  // An explicit start overrides the pause: the deep read finishes the other three files, then the
  // meaning pass begins and is paused at its first.
  runTask(m_pipeline->start());
  EXPECT_EQ(m_pipeline->end(), PipelineEnd::pausedByYou);
  EXPECT_EQ(withStatus("indexed"), 4);
  // Either kind counts, because the first file taken may be the memo, which gets no vector.
  EXPECT_EQ(embeddedOrSetAside(), 1);

  // The next start embeds only the files still lacking a vector.
  onMeaningChange = nullptr;
  runTask(m_pipeline->start());
  EXPECT_EQ(m_pipeline->end(), PipelineEnd::finished);
  // The runner is the one made by this last start, so its total is the four files less the one
  // already taken.
  EXPECT_EQ(m_meaning->progress().filesTotal, 3);
  EXPECT_EQ(vectors(), 3);
}

TEST_F(IndexingRunTest, QuickFirstLeavesTheControllerAloneWhenNothingWaitsAndPassesOnBrokenRecognition) {
  int changes = 0;
  QObject::connect(m_controller.get(), &IndexController::changed, [&] { ++changes; });
  // The count comes from the callback, not from the database: told that 0 files wait, it returns
  // true without a change signal, though 4 are in fact pending.
  EXPECT_TRUE(runTask(runQuickFirst(*m_controller, []() -> QCoro::Task<qint64> { co_return 0; })));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(LibraryCounts(db()).pendingCount(), 4);

  // A picture needs recognition, and the engine cannot even start.
  ASSERT_TRUE(test::makeTextImage(m_root + "/receipt.png", 600, 200, "Receipt"));
  const QString engine = m_dir.filePath("tesseract");
  {
    QFile script(engine);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Acts as an engine that is present but fails on launch: a message on stderr and a non-zero
    // exit, with no text read.
    script.write("#!/bin/sh\necho 'tesseract: error while loading shared libraries' >&2\nexit 127\n");
  }
  QFile::setPermissions(engine, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  IndexController broken(db(), nullptr, std::make_shared<TesseractOcrService>(engine), nullptr, m_host);
  runTask(broken.surveyGrant(1, m_root));
  const auto outcome = test::await(runQuickFirst(broken, [this]() -> QCoro::Task<qint64> { co_return LibraryCounts(db()).pendingCount(); }));
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_TRUE(outcome.error->startsWith("Text recognition is not working on this device")) << outcome.error->toStdString();
}

}  // namespace
}  // namespace cartolan
