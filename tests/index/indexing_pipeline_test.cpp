// The indexing pipeline over a real settings table, with steps that record
// their calls and answer as each case says: the order of the steps, how each
// way of ending leaves the settings, pauses and the runs that resume.
#include "index/indexing_pipeline.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>

#include "data/cartolan_database.h"
#include "data/sqlite/work_tripwire.h"
#include "data/write_soon.h"
#include "data/user_error.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::runTask;

// What each step answers, and what it does while it runs.
struct Script {
  bool quick = true;
  bool deep = true;
  bool model = true;
  bool meaning = true;
  // Defaults to false, so a run left alone ends as finished. An empty optional means the step has
  // no answer, which the table below expects to end the same way; only true ends a run as
  // incomplete.
  std::optional<bool> workLeft = false;
  // Compared with the logged name, so "sync" fails a run the user started but not an automatic
  // one, which logs "sync automatic".
  QString failIn;  // the step that throws: "quick", "sync", "deep", "model", "meaning" or "left"
  // Called after the step is logged and before it fails or answers, so a pause made here already
  // counts in that step's own result.
  std::function<void(const QString& step)> during;
};

// Pipelines made in one test share the script, both logs, the stop flag and the database. A test
// that makes a second run clears `calls` first if it wants to see that run alone.
class IndexingPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath("cartolan-index.db")));
  }

  SettingsRepository settings() { return SettingsRepository(m_database->connection()); }

  // A pipeline whose steps follow `script` and log to `calls`; a step that
  // finds stopAll called since the run began reports itself stopped.
  std::unique_ptr<IndexingPipeline> pipeline() {
    // Reads `script` through the fixture when a step runs, not when the pipeline is built, so
    // tests may change the script after calling pipeline().
    auto step = [this](const QString& name) {
      calls << name;
      if (script.during) script.during(name);
      if (script.failIn == name) throw UserError(name + QStringLiteral(" failed"));
    };
    IndexingSteps steps;
    steps.quick = [this, step]() -> QCoro::Task<bool> {
      // Every run begins with this step, so a stop from an earlier run is forgotten here. It comes
      // before the log call so that a pause made during the quick step itself still holds.
      m_stopped = false;
      step("quick");
      co_return script.quick && !m_stopped;
    };
    // Has no result and so cannot report a stop; the only way it can go wrong is to throw, and the
    // run carries on past that.
    steps.sync = [step](bool automatic) -> QCoro::Task<> {
      step(automatic ? QStringLiteral("sync automatic") : QStringLiteral("sync"));
      co_return;
    };
    steps.deep = [this, step]() -> QCoro::Task<bool> {
      step("deep");
      co_return script.deep && !m_stopped;
    };
    // Leaves the stop flag out of its answer, so a pause during the check shows only in the result
    // of the meaning step.
    steps.modelPresent = [this, step]() -> QCoro::Task<bool> {
      step("model");
      co_return script.model;
    };
    steps.meaning = [this, step]() -> QCoro::Task<bool> {
      step("meaning");
      co_return script.meaning && !m_stopped;
    };
    steps.workLeft = [this, step]() -> QCoro::Task<std::optional<bool>> {
      step("left");
      co_return script.workLeft;
    };
    // Interrupts nothing by itself: the running step sees the flag when it works out its answer.
    steps.stopAll = [this] {
      calls << "stopAll";
      m_stopped = true;
    };
    auto made = std::make_unique<IndexingPipeline>(settings(), std::move(steps));
    // The raw pointer is good for as long as the slot can be called, because the connection ends
    // with the pipeline that sends the signal.
    QObject::connect(made.get(), &IndexingPipeline::changed, [this, p = made.get()] {
      // Indexed by the numeric value of the stage, so the names must keep the order of
      // IndexingStage and cover each of its values.
      static const char* const kNames[] = {"quick", "sync", "deep", "meaning"};
      stages << (p->stage() ? QString::fromLatin1(kNames[int(*p->stage())]) : QStringLiteral("-"));
    });
    return made;
  }

  // "wanted pausedByYou requeued" as stored: flags as 1/0, "?" when absent.
  QString flags() {
    const SettingsRepository s = settings();
    return s.text("indexing_wanted").value_or("?") + " " + s.text("indexing_paused_by_you").value_or("?") + " " +
           s.text("requeued_after_update").value_or("?");
  }

  QString libraryPath() const { return m_dir.filePath("cartolan-index.db"); }

  Script script;
  QStringList calls;
  QStringList stages;  // the stage at every notification, "-" for none

 private:
  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
  bool m_stopped = false;
};

TEST_F(IndexingPipelineTest, EachWayOfEndingLeavesItsMarkInTheSettings) {
  // A false answer from quick, deep or meaning is a pause: the wish goes and the pause mark is
  // set. Failed, incomplete and needsModel keep the wish at 1 so the run can be resumed, and only
  // a finished run clears the requeue count.
  const struct {
    const char* name;
    std::function<void(Script&)> tweak;
    const char* calls;
    PipelineEnd end;
    const char* flags;  // after the run; the requeue count was "12" before it
  } cases[] = {
      {"nothing left", [](Script&) {}, "quick sync deep model meaning left", PipelineEnd::finished, "0 0 "},
      {"no answer on work left", [](Script& s) { s.workLeft = std::nullopt; }, "quick sync deep model meaning left",
       PipelineEnd::finished, "0 0 "},
      {"work left", [](Script& s) { s.workLeft = true; }, "quick sync deep model meaning left", PipelineEnd::incomplete, "1 0 12"},
      {"no model", [](Script& s) { s.model = false; }, "quick sync deep model", PipelineEnd::needsModel, "1 0 12"},
      {"quick stopped", [](Script& s) { s.quick = false; }, "quick", PipelineEnd::pausedByYou, "0 1 12"},
      {"deep stopped", [](Script& s) { s.deep = false; }, "quick sync deep", PipelineEnd::pausedByYou, "0 1 12"},
      {"meaning stopped", [](Script& s) { s.meaning = false; }, "quick sync deep model meaning", PipelineEnd::pausedByYou, "0 1 12"},
      {"sync failed", [](Script& s) { s.failIn = "sync"; }, "quick sync deep model meaning left", PipelineEnd::finished, "0 0 "},
      {"quick failed", [](Script& s) { s.failIn = "quick"; }, "quick", PipelineEnd::failed, "1 0 12"},
      {"model check failed", [](Script& s) { s.failIn = "model"; }, "quick sync deep model", PipelineEnd::failed, "1 0 12"},
      {"work left failed", [](Script& s) { s.failIn = "left"; }, "quick sync deep model meaning left", PipelineEnd::failed, "1 0 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one database, so both values are put back each time. Starting with the pause
    // mark set makes a 0 afterwards proof that the run cleared it.
    settings().setFlag("indexing_paused_by_you", true);
    settings().setText("requeued_after_update", "12");
    script = Script{};
    c.tweak(script);
    calls.clear();
    auto p = pipeline();
    runTask(p->start());
    EXPECT_EQ(calls.join(' '), c.calls);
    EXPECT_EQ(p->end(), c.end);
    EXPECT_EQ(flags(), c.flags);
    EXPECT_EQ(p->stage(), std::nullopt);
    EXPECT_FALSE(p->automatic());
    // With failIn "quick" the step throws "quick failed" and that text is kept. The sync row also
    // throws but ends as finished, so no text is expected there.
    EXPECT_EQ(p->failureText(), c.end == PipelineEnd::failed ? std::optional<QString>(script.failIn + " failed")
                                                             : std::nullopt);
  }
}

TEST_F(IndexingPipelineTest, StagesAreAnnouncedInOrderAndTheModelCheckKeepsTheDeepStage) {
  QStringList stageAtModelCheck;
  auto p = pipeline();
  script.during = [&](const QString& step) {
    if (step == "model") stageAtModelCheck << QString::number(int(*p->stage()));
  };
  runTask(p->start());
  // Six steps give only four stages: neither the model check nor the work-left step announces one,
  // and "-" marks the end of the run.
  EXPECT_EQ(stages, (QStringList{"quick", "sync", "deep", "meaning", "-"}));
  EXPECT_EQ(stageAtModelCheck, QStringList{QString::number(int(IndexingStage::deep))});
}

TEST_F(IndexingPipelineTest, AStartDuringARunChangesNothing) {
  auto p = pipeline();
  // Starts at -1 so that the test fails if the deep step is never reached.
  int notifiedInside = -1;
  script.during = [&](const QString& step) {
    if (step != "deep") return;
    const qsizetype before = stages.size();
    // Both calls are made from inside the running step. Had either begun a run, a second "quick"
    // would show in `calls`.
    runTask(p->start());
    runTask(p->carryOnIfWanted());
    notifiedInside = int(stages.size() - before);
  };
  runTask(p->start());
  EXPECT_EQ(notifiedInside, 0);
  EXPECT_EQ(calls.join(' '), "quick sync deep model meaning left");
  EXPECT_EQ(p->end(), PipelineEnd::finished);
}

TEST_F(IndexingPipelineTest, PauseWhileIdleTouchesNothing) {
  settings().setFlag("indexing_wanted", true);
  auto p = pipeline();
  p->pause();
  // The stored wish survives, whereas a pause during a run turns it to 0.
  EXPECT_EQ(flags(), "1 ? ?");
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_TRUE(stages.isEmpty());
  EXPECT_FALSE(p->pauseRequested());
}

TEST_F(IndexingPipelineTest, APauseDuringTheDeepReadStaysPausedUntilTheUserStartsAgain) {
  auto p = pipeline();
  script.during = [&](const QString& step) {
    if (step != "deep") return;
    p->pause();
    EXPECT_TRUE(p->pauseRequested());
    // Checked inside the step: pause() records the choice at once rather than when the run ends.
    EXPECT_EQ(flags(), "0 1 ?");
  };
  runTask(p->start());
  EXPECT_EQ(calls.join(' '), "quick sync deep stopAll");
  EXPECT_EQ(p->end(), PipelineEnd::pausedByYou);
  EXPECT_FALSE(p->pauseRequested());
  EXPECT_FALSE(p->wanted());

  // The app's next start does not resume it; the user's start does.
  calls.clear();
  script.during = nullptr;
  // Stands for a restarted app: a new pipeline that knows of the pause only through the stored
  // settings.
  auto next = pipeline();
  runTask(next->carryOnIfWanted());
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_EQ(next->end(), PipelineEnd::none);
  runTask(next->start());
  EXPECT_EQ(calls.join(' '), "quick sync deep model meaning left");
  EXPECT_EQ(next->end(), PipelineEnd::finished);
}

TEST_F(IndexingPipelineTest, APauseWhileAWorkerHoldsTheWriteLockStopsAtOnceAndIsStoredAfter) {
  auto p = pipeline();
  long long lockLooks = -1;
  script.during = [&](const QString& step) {
    if (step != "deep") return;
    // A worker beside the window in the middle of a long write.
    sqlite::Connection worker = CartolanDatabase::openWorkerConnection(libraryPath());
    // IMMEDIATE takes SQLite's write lock right here, so no other connection can write to the file
    // until the COMMIT below.
    worker.exec("BEGIN IMMEDIATE");
    worker.execute("INSERT INTO meta (key, value) VALUES ('worker', 'writing')");
    lockLooks = 0;
    // Armed around pause() alone, so the worker's own statements and the reads that follow are not
    // counted.
    sqlite::WorkTripwire::arm([&](const sqlite::StatementWork& work) { lockLooks += work.lockLooks; });
    p->pause();
    sqlite::WorkTripwire::disarm();
    EXPECT_EQ(calls.last(), "stopAll") << "the stop came at once";
    EXPECT_EQ(flags(), "0 1 ?") << "read as written";
    EXPECT_TRUE(writesWaiting(libraryPath()));
    // Must come before the wait below, since the waiting settings can reach the file only once
    // this lock is released.
    worker.exec("COMMIT");
  };
  runTask(p->start());
  EXPECT_EQ(lockLooks, 0) << "the pause waited for the worker's lock";
  EXPECT_EQ(p->end(), PipelineEnd::pausedByYou);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !writesWaiting(libraryPath()); }, 30000));
  // Plain SQL on a separate connection shows what is really in the table; flags() already gave
  // these values while they were still waiting to be written.
  sqlite::Connection other = sqlite::Connection::open(libraryPath());
  EXPECT_EQ(other.queryValue("SELECT value FROM meta WHERE key = 'indexing_wanted'"), sqlite::Value(QStringLiteral("0")));
  EXPECT_EQ(other.queryValue("SELECT value FROM meta WHERE key = 'indexing_paused_by_you'"),
            sqlite::Value(QStringLiteral("1")));
}

TEST_F(IndexingPipelineTest, APauseDuringTheModelCheckStillRunsTheMeaningStep) {
  // Nothing is stopped at that moment: the meaning step runs, and its end
  // counts as the pause.
  auto p = pipeline();
  // The check still answers true, so the run moves on; the meaning step then returns true &&
  // !true, which is false, and "left" is not asked.
  script.during = [&](const QString& step) {
    if (step == "model") p->pause();
  };
  runTask(p->start());
  EXPECT_EQ(calls.join(' '), "quick sync deep model stopAll meaning");
  EXPECT_EQ(p->end(), PipelineEnd::pausedByYou);
  EXPECT_EQ(flags(), "0 1 ?");
}

TEST_F(IndexingPipelineTest, ARunWaitingForTheModelResumesAutomaticallyFromTheStart) {
  script.model = false;
  auto p = pipeline();
  runTask(p->start());
  ASSERT_EQ(p->end(), PipelineEnd::needsModel);
  EXPECT_TRUE(p->wanted());

  // The model arrives: the shell carries on, and the run goes through every step again.
  script.model = true;
  calls.clear();
  // Works on the same pipeline because needsModel kept the wish stored. The run is marked
  // automatic, which the sync step receives as its argument.
  runTask(p->carryOnIfWanted());
  EXPECT_EQ(calls.join(' '), "quick sync automatic deep model meaning left");
  EXPECT_TRUE(p->automatic());
  EXPECT_EQ(p->end(), PipelineEnd::finished);
  EXPECT_FALSE(p->wanted());
}

TEST_F(IndexingPipelineTest, ARunCutShortByClosingTheAppIsResumedAtTheNextStart) {
  // While a run goes on the wish is stored; a new window's pipeline finds it.
  std::optional<bool> wantedDuringRun;
  // This run goes to its end; it serves only to show that the wish is already stored midway.
  auto first = pipeline();
  script.during = [&](const QString& step) {
    if (step == "deep") wantedDuringRun = settings().flag("indexing_wanted", false);
  };
  runTask(first->start());
  EXPECT_EQ(wantedDuringRun, true);

  // Set by hand because the finished run above has cleared the wish, and without it
  // carryOnIfWanted() would start nothing.
  settings().setFlag("indexing_wanted", true);  // as a run left it when the app closed
  script.during = nullptr;
  calls.clear();
  auto next = pipeline();
  runTask(next->carryOnIfWanted());
  EXPECT_TRUE(next->automatic());
  EXPECT_EQ(calls.join(' '), "quick sync automatic deep model meaning left");
}

}  // namespace
}  // namespace cartolan
