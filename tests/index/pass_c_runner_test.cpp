// The meaning pass on a real library file with passages stored through the
// chunk repository and the ONNX stand-in model: what is embedded, what is set
// aside, the shared openings left out, the end messages and closing steps,
// and a meaning search over what the pass stored.
#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <limits>
#include <memory>

#include "data/settings_repository.h"
#include "data/user_error.h"
#include "data/vector_repository.h"
#include "index/chunk_repository.h"
#include "index/embedding_model.h"
#include "index/pass_c_runner.h"
#include "index/shared_openings.h"
#include "index/tokenizer.h"
#include "passage_store_fixture.h"
#include "stand_in_model.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/statement_log.h"

namespace cartolan {
namespace {

using std::chrono::milliseconds;
using test::RecordingHost;
using test::runTask;

constexpr int kStandInDim = 24;
// Settings key written by the closing steps. The tests read it to tell whether those steps ran.
const QString kLastFinished = QStringLiteral("meaning_index_last_finished_at");
// Starts with a space because it is glued straight onto the end message of a run.
const QString kAsideOne = QStringLiteral(
    " 1 file has too little text to embed — mostly images. They stay searchable by name and by their words.");

// A model that fails every run with a long message.
class BrokenModel final : public EmbeddingModel {
 public:
  // The co_return after the throw is never reached, but it makes this function a coroutine.
  // Without it the error would leave the call itself instead of coming out when the task is
  // awaited. The 400 characters are more than the 300 a job keeps, so the cut shows.
  QCoro::Task<std::vector<float>> embed(std::vector<std::int64_t>) override {
    throw UserError(QString(400, QLatin1Char('x')));
    co_return {};
  }
  QCoro::Task<> close() override { co_return; }
};

// A model whose vector has one component that is not a finite number.
class OverflowingModel final : public EmbeddingModel {
 public:
  explicit OverflowingModel(float bad) : m_bad(bad) {}
  QCoro::Task<std::vector<float>> embed(std::vector<std::int64_t>) override {
    // The bad value sits between finite ones, so looking at the first or last component alone
    // would not catch it.
    co_return std::vector<float>{0.5F, m_bad, -0.25F, 1.0F};
  }
  QCoro::Task<> close() override { co_return; }

 private:
  float m_bad;
};

// Opens the model and tokenizer once for the whole suite and shares them between the tests.
// Several tests check exact pending counts, so they depend on starting from a database with no
// other files in it.
class PassCRunnerTest : public test::PassageStoreTest {
 protected:
  static void SetUpTestSuite() {
    // The directory has to exist first, since the model is opened from its path.
    s_modelDir = new QTemporaryDir;
    s_model = test::openStandInModel(s_modelDir->path(), kStandInDim);
    s_tokenizer = test::sharedTokenizer();
  }
  static void TearDownTestSuite() {
    // The model is closed and released before its directory is deleted, because deleting the
    // QTemporaryDir removes the files on disk. The check covers a setup that never got as far as a
    // model.
    if (s_model) runTask(s_model->close());
    s_model.reset();
    s_tokenizer.reset();
    delete s_modelDir;
    s_modelDir = nullptr;
  }

  static Embedder embedder() { return Embedder(s_tokenizer, s_model); }

  // A file read by the quick read, with one passage per text.
  qint64 addReadFile(const QString& name, const QStringList& passages, qint64 size = 1234) {
    const qint64 id = addFile(name);
    // Marks the file as read by the quick read. Using the id as indexed_at gives each file a time
    // of its own without a clock; the run tests expect files to be taken in the order they were
    // added.
    db().execute("UPDATE file SET index_status = 'passA', size_bytes = ?, indexed_at = ? WHERE id = ?", size, id,
                 id);
    QList<Chunk> chunks;
    int at = 0;
    for (const QString& text : passages) {
      // Start and end offsets count QString units, with a gap of one between passages: "p1" and
      // "p2" get 0 to 2 and 3 to 5.
      chunks.append(Chunk{text, at, at + int(text.size())});
      at += int(text.size()) + 1;
    }
    ChunkRepository(db()).appendChunks(id, chunks, nullptr, std::nullopt, ChunkSource::Text);
    return id;
  }

  // "dim model" of the file's stored vector, or "" when it has none.
  QString vectorOf(qint64 fileId) {
    const QStringList rows = texts("SELECT dim || ' ' || model FROM file_vec WHERE file_id = ?", fileId);
    return rows.isEmpty() ? QString() : rows.first();
  }

  // "state attempts priority last_error" of the file's pass-C job, or "".
  QString passCJob(qint64 fileId) {
    // In SQL, joining text with NULL gives NULL, so without ifnull a job with no error would lose
    // its whole row. The error comes last because it may contain spaces itself.
    const QStringList rows = texts(
        "SELECT state || ' ' || attempts || ' ' || priority || ' ' || ifnull(last_error, '-')"
        " FROM index_job WHERE file_id = ? AND pass = 'C'",
        fileId);
    return rows.isEmpty() ? QString() : rows.first();
  }

  static QTemporaryDir* s_modelDir;
  static std::shared_ptr<OnnxEmbeddingModel> s_model;
  static std::shared_ptr<const Tokenizer> s_tokenizer;
};

QTemporaryDir* PassCRunnerTest::s_modelDir = nullptr;
std::shared_ptr<OnnxEmbeddingModel> PassCRunnerTest::s_model;
std::shared_ptr<const Tokenizer> PassCRunnerTest::s_tokenizer;

// Only the last extension goes, so ".final" stays in the first case. A run of separators becomes
// one space and the ends are trimmed: " _draft_ .docx" loses ".docx", then its underscores and
// spaces, and leaves "draft".
TEST(DocumentTitleFor, CutsTheExtensionAndJoinsSeparators) {
  const struct {
    const char* displayName;
    const char* title;
  } cases[] = {
      {"annual-report--2023.final.pdf", "annual report 2023.final"},
      {"my_notes__on-the  harbour.txt", "my notes on the harbour"},
      {".profile", ".profile"},  // a leading dot is not an extension
      {"README", "README"},
      {" _draft_ .docx", "draft"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(documentTitleFor(QString::fromUtf8(c.displayName)), c.title) << c.displayName;
}

// Lengths are in UTF-16 units, as QString counts them. The last pair has 2 equal units, "x" and
// the high surrogate, but the answer is 1 so that a cut there never splits a character. A lone
// text gives 0, since there is no other text to share with.
TEST(CommonPrefixLength, CountsWholeCharactersAllTextsShare) {
  const struct {
    QList<QString> texts;
    int length;
  } cases[] = {
      {{}, 0},
      {{"alone"}, 0},
      {{"harbour", "harbour"}, 7},
      {{"harbour", "harbinger", "harp"}, 3},
      {{"abc", ""}, 0},
      {{"abc", "ab"}, 2},
      // U+1F600 and U+1F601 share their high surrogate only.
      {{QStringLiteral("x\U0001F600"), QStringLiteral("x\U0001F601")}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(commonPrefixLength(c.texts), c.length) << c.texts.join('|').toStdString();
}

TEST_F(PassCRunnerTest, BodyJoinsTheFirstPassagesWithoutTheTitleAndSkippedOpening) {
  const qint64 file = addReadFile("Harbour Notes.txt", {"  Harbour Notes \n  The keeper", "   ", "lit the lamp."});
  // The blank passage adds no empty line, and the outer spaces go before the title is compared, so
  // the leading spaces do not hide it.
  EXPECT_EQ(documentBodyFor(db(), file, QStringLiteral("Harbour Notes")), "The keeper\nlit the lamp.");
  EXPECT_EQ(documentBodyFor(db(), file, std::nullopt), "Harbour Notes \n  The keeper\nlit the lamp.");
  // Only a title at the very start goes.
  EXPECT_EQ(documentBodyFor(db(), file, QStringLiteral("keeper")), "Harbour Notes \n  The keeper\nlit the lamp.");
  // The skip is counted after the title is gone: 4 characters remove "The " from the body.
  EXPECT_EQ(documentBodyFor(db(), file, QStringLiteral("Harbour Notes"), 1600, 4), "keeper\nlit the lamp.");
  // The body without its title is 10 + 1 + 13 = 24 characters, the joining line break included, so
  // a skip of 24 leaves nothing.
  EXPECT_EQ(documentBodyFor(db(), file, QStringLiteral("Harbour Notes"), 1600, 24), "");
  // The length limit applies after the skip. Skipping 4 and keeping 6 gives "keeper", not the 2
  // characters that would remain if the skip used up the limit.
  EXPECT_EQ(documentBodyFor(db(), file, QStringLiteral("Harbour Notes"), 6, 4), "keeper");

  // Only the first 8 passages count, and gathering stops once enough is there.
  QStringList many;
  for (int i = 1; i <= 9; ++i) many << QStringLiteral("p%1").arg(i);
  const qint64 long9 = addReadFile("many.txt", many);
  EXPECT_EQ(documentBodyFor(db(), long9, std::nullopt), "p1\np2\np3\np4\np5\np6\np7\np8");
  // The line break counts towards the limit: "p1", the break and "p" make 4.
  EXPECT_EQ(documentBodyFor(db(), long9, std::nullopt, 4), "p1\np");

  // A cut never leaves half a character.
  const qint64 emoji = addReadFile("emoji.txt", {QStringLiteral("abc\U0001F600def")});
  // The character after "abc" takes two units, so a limit of 4 falls inside it and the cut moves
  // back to 3.
  EXPECT_EQ(documentBodyFor(db(), emoji, std::nullopt, 4), "abc");
  // A skip of 4 also lands inside that character; its second half is dropped too.
  EXPECT_EQ(documentBodyFor(db(), emoji, std::nullopt, 1600, 4), "def");
}

TEST_F(PassCRunnerTest, AnOpeningSharedByThreeSizesIsLeftOutOfEveryCopy) {
  QString shared;
  while (shared.size() < 250) shared += QStringLiteral("Published by the Harbour Society, all rights reserved. ");
  shared.truncate(250);
  // Each ending starts with a different letter, so the text the copies share stops exactly where
  // the ending begins.
  const QStringList tails{"Lighthouses of the north coast.", "Tides and their tables.", "Knots for sailors.",
                          "Gulls and terns."};
  // Four files but three different sizes: the last two count as one size, yet both get the skip.
  const QList<qint64> sizes{10000, 20000, 30000, 30000};
  QList<qint64> files;
  for (int i = 0; i < 4; ++i)
    files << addReadFile(QStringLiteral("book%1.pdf").arg(i), {shared + QStringLiteral("Zz ") + tails[i]}, sizes[i]);
  // Three more that share another opening, but only two sizes among them.
  QString other = QString(shared).replace(QStringLiteral("Harbour"), QStringLiteral("Mountain"));
  QList<qint64> copies;
  // Sizes 5000, 6000 and 6000 are three files with only two sizes, so nothing is skipped for them.
  for (int i = 0; i < 3; ++i)
    copies << addReadFile(QStringLiteral("copy%1.pdf").arg(i), {other + tails[i]}, i == 0 ? 5000 : 6000);
  // Absent files do not take part.
  const qint64 absent = addReadFile("gone.pdf", {other + tails[3]}, 7000);
  db().execute("UPDATE file SET present = 0 WHERE id = ?", absent);

  const SharedOpenings openings = SharedOpenings::scan(db());
  // The scan on a worker thread, over a connection of its own, finds the same.
  EXPECT_EQ(runTask(SharedOpenings::scanOffThread(db())).counts(), openings.counts());
  const int skip = int(shared.size()) + 3;  // the shared text and "Zz "
  for (qint64 file : files) EXPECT_EQ(openings.skipFor(file), skip);
  for (qint64 file : copies) EXPECT_EQ(openings.skipFor(file), 0);
  // Just the four books have an entry; the copies have none and are answered with 0.
  EXPECT_EQ(openings.counts().size(), 4);
  EXPECT_EQ(documentBodyFor(db(), files[1], documentTitleFor("book1.pdf"), 1600, openings.skipFor(files[1])),
            tails[1]);
}

TEST_F(PassCRunnerTest, RunEmbedsReadableFilesSetsAsideShortOnesAndClosesOnce) {
  const qint64 prose = addReadFile("harbour.txt", {"The northern harbour has a lighthouse and three keepers."});
  // 29 characters once the repeated title goes.
  const qint64 tooShort = addReadFile("tide-table.pdf", {"tide table 12345678901234567890123456789"});
  // The smallest text that is still embedded: 30 characters, with no title in it to remove.
  const qint64 exactly30 = addReadFile("scan.png", {"123456789012345678901234567890"});
  const qint64 empty = addFile("nothing.txt");  // no passages: never pending
  // The status matches that of the other files, so only the lack of passages keeps this one out of
  // pending.
  db().execute("UPDATE file SET index_status = 'passA' WHERE id = ?", empty);

  RecordingHost host;
  PassCRunner runner(db(), embedder(), &host);
  EXPECT_FALSE(runner.progress().running);
  EXPECT_EQ(runner.pending(), 3);
  QStringList seen;  // "running done/total name|message" at every change
  QObject::connect(&runner, &PassCRunner::changed, [&] {
    const PassCProgress& p = runner.progress();
    seen << QStringLiteral("%1 %2/%3 %4").arg(p.running).arg(p.filesDone).arg(p.filesTotal)
                .arg(p.currentName.value_or(p.message.value_or("-")));
  });
  runTask(runner.run());

  EXPECT_EQ(vectorOf(prose), QStringLiteral("%1 embeddinggemma-300m-q4/256").arg(kStandInDim));
  EXPECT_EQ(vectorOf(exactly30), QStringLiteral("%1 embeddinggemma-300m-q4/256").arg(kStandInDim));
  EXPECT_EQ(vectorOf(tooShort), "");
  // A file set aside gets a finished job with the reason, even though it had no job before. It
  // then no longer counts as pending.
  EXPECT_EQ(passCJob(tooShort), "done 0 100 too little text to embed (29 characters)");
  EXPECT_EQ(runner.pending(), 0);

  const QString end = QStringLiteral("Finished — every file with text has a vector.") + kAsideOne;
  // The total is still 0 during the search for openings. After that each file is announced before
  // it is counted, and the one set aside counts as done like the others.
  EXPECT_EQ(seen, (QStringList{"1 0/0 Looking for repeated openings…", "1 0/3 harbour.txt", "1 1/3 tide-table.pdf",
                               "1 2/3 scan.png", "0 3/3 " + end}));
  EXPECT_EQ(host.calls, (QStringList{"start Building the meaning index",
                                     "update Building the meaning index · 1 of 3 33",
                                     "update Building the meaning index · 2 of 3 67",
                                     "update Building the meaning index · 3 of 3 100", "stop"}));
  SettingsRepository settings(db());
  EXPECT_TRUE(settings.timestamp(kLastFinished).has_value());

  // Nothing left: the run says so and takes no closing steps.
  settings.setText(kLastFinished, "7");
  host.calls.clear();
  runTask(runner.run());
  EXPECT_EQ(runner.progress().message, QStringLiteral("Every file with text already has a vector.") + kAsideOne);
  EXPECT_EQ(runner.progress().filesTotal, 0);
  EXPECT_TRUE(host.calls.isEmpty());
  EXPECT_EQ(settings.text(kLastFinished), "7");

  // A file whose head changed loses its vector and is embedded again; the
  // stored row is replaced, not added.
  db().execute("DELETE FROM file_vec WHERE file_id = ?", prose);
  // A row under another model label does not count as a vector for the current model, so the file
  // is pending again.
  db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, 'older', 1, 1.0, x'01')", prose);
  runTask(runner.run());
  EXPECT_EQ(vectorOf(prose), QStringLiteral("%1 embeddinggemma-300m-q4/256").arg(kStandInDim));
}

TEST_F(PassCRunnerTest, AStopTakesEffectBeforeTheNextFileAndStillClosesThePass) {
  for (int i = 0; i < 3; ++i)
    addReadFile(QStringLiteral("f%1.txt").arg(i), {QStringLiteral("A long enough passage about topic %1.").arg(i)});
  RecordingHost host;
  PassCRunner runner(db(), embedder(), &host);
  // The stop arrives while f0.txt is being announced. That file is still finished, because a stop
  // is only acted on between files; hence 1 done and 2 pending below.
  QObject::connect(&runner, &PassCRunner::changed, [&] {
    if (runner.progress().currentName == "f0.txt") runner.stop();
  });
  // The run goes ahead to its first wait and then hands back the task. The task is kept, so the
  // pass can be finished after the second call.
  auto first = runner.run();
  // While the first file is being embedded, a second run does nothing.
  ASSERT_TRUE(runner.progress().running);
  runTask(runner.run());
  runTask(std::move(first));

  EXPECT_EQ(runner.progress().message, "Stopped. What is done is kept.");
  EXPECT_EQ(runner.progress().filesDone, 1);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file_vec"), 1);
  EXPECT_EQ(runner.pending(), 2);
  EXPECT_EQ(host.calls.count("start Building the meaning index"), 1);
  EXPECT_EQ(host.calls.last(), "stop");
  EXPECT_TRUE(SettingsRepository(db()).timestamp(kLastFinished).has_value());
}

TEST_F(PassCRunnerTest, PerFileFailuresAreNotedAndTheFileStaysPending) {
  const qint64 damaged = addReadFile("damaged.txt", {"A passage whose stored bytes are broken."});
  const qint64 fine = addReadFile("fine.txt", {"A passage that reads back perfectly well."});
  db().execute("UPDATE chunk SET text_gz = x'00010203' WHERE file_id = ?", damaged);
  // The reason for a failure is written to an existing job only, so the test adds one.
  db().execute("INSERT INTO index_job (file_id, pass, state, updated_at) VALUES (?, 'C', 'queued', 1)", damaged);

  RecordingHost host;
  PassCRunner runner(db(), embedder(), &host);
  runTask(runner.run());
  EXPECT_EQ(vectorOf(fine), QStringLiteral("%1 embeddinggemma-300m-q4/256").arg(kStandInDim));
  EXPECT_EQ(vectorOf(damaged), "");
  const QString job = passCJob(damaged);
  EXPECT_TRUE(job.startsWith("queued 0 100 ")) << job.toStdString();
  // A dash would mean no error was noted. The wording of the error is left open.
  EXPECT_NE(job, "queued 0 100 -");
  // The first figure counts the files gone through, the damaged one included; the second counts
  // those still without a vector.
  EXPECT_EQ(runner.progress().message, "2 embedded. 1 still to go — start again to carry on.");

  // A model failure's long message is kept to 300 characters and "…"; a file
  // without a pass-C job gets no row for it.
  const qint64 withJob = addReadFile("with-job.txt", {"Yet another passage with enough words in it."});
  const qint64 noJob = addReadFile("no-job.txt", {"And one more passage with enough words in it."});
  db().execute("INSERT INTO index_job (file_id, pass, state, updated_at) VALUES (?, 'C', 'queued', 1)", withJob);
  PassCRunner broken(db(), Embedder(s_tokenizer, std::make_shared<BrokenModel>()), &host);
  runTask(broken.run());
  // Takes everything from the fourth field on, which is the whole error even if it has spaces.
  EXPECT_EQ(passCJob(withJob).section(' ', 3), QString(300, QLatin1Char('x')) + QStringLiteral("…"));
  EXPECT_EQ(passCJob(noJob), "");
  // The damaged file is still pending from the first run and joins the two new ones; fine.txt
  // already has its vector.
  EXPECT_EQ(broken.progress().message, "3 embedded. 3 still to go — start again to carry on.");
}

TEST_F(PassCRunnerTest, AVectorThatIsNotFiniteIsNeverStored) {
  const qint64 file = addReadFile("harbour.txt", {"The northern harbour has a lighthouse and three keepers."});
  db().execute("INSERT INTO index_job (file_id, pass, state, updated_at) VALUES (?, 'C', 'queued', 1)", file);
  RecordingHost host;
  // One file serves all three values, because a failed run leaves it pending for the next. The
  // attempts stay at 0 throughout.
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    PassCRunner runner(db(), Embedder(s_tokenizer, std::make_shared<OverflowingModel>(bad)), &host);
    runTask(runner.run());
    EXPECT_EQ(vectorOf(file), "");
    EXPECT_EQ(passCJob(file),
              "queued 0 100 The embedding model gave a vector that is not a finite number, so it was not stored.");
    EXPECT_EQ(runner.progress().message, "1 embedded. 1 still to go — start again to carry on.");
  }
}

TEST_F(PassCRunnerTest, TheOpeningsAreScannedOffTheSharedConnection) {
  QString shared;
  while (shared.size() < 250) shared += QStringLiteral("Published by the Harbour Society, all rights reserved. ");
  const QStringList tails{"Lighthouses of the north coast.", "Tides and their tables.", "Knots for sailors."};
  for (int i = 0; i < 3; ++i)
    addReadFile(QStringLiteral("book%1.pdf").arg(i), {shared + tails[i]}, 10000 * (i + 1));
  RecordingHost host;
  PassCRunner runner(db(), embedder(), &host);
  // Set up after the files are added and before the run, so it records what the run itself does on
  // this connection.
  test::StatementLog log(db());
  runTask(runner.run());
  EXPECT_EQ(runner.pending(), 0);
  // The scan's own query never ran on the connection of the user-interface thread.
  for (const QString& statement : log.statements())
    EXPECT_FALSE(statement.contains("SELECT id, display_name, size_bytes FROM file")) << statement.toStdString();
}

TEST_F(PassCRunnerTest, AFailureOutsideTheFilesEndsThePassAfterItsClosingSteps) {
  addReadFile("harbour.txt", {"The northern harbour has a lighthouse and three keepers."});
  RecordingHost host;
  // The host refuses at the start, before any file is embedded, so the error belongs to no single
  // file and reaches the caller of run.
  host.failStart = true;
  PassCRunner runner(db(), embedder(), &host);
  try {
    runTask(runner.run());
    ADD_FAILURE() << "the run did not fail";
  } catch (const UserError& error) {
    EXPECT_EQ(error.message(), "the host refused");
  }
  EXPECT_FALSE(runner.progress().running);
  // Stop is sent even though the start failed.
  EXPECT_EQ(host.calls.last(), "stop");
  EXPECT_TRUE(SettingsRepository(db()).timestamp(kLastFinished).has_value());
  EXPECT_EQ(runner.progress().message, "0 embedded. 1 still to go — start again to carry on.");
}

TEST_F(PassCRunnerTest, MeaningSearchFindsTheFileThatSharesTheQuestionsWords) {
  const qint64 lighthouse =
      addReadFile("coast.txt", {"The lighthouse keepers of the northern harbour climb the tower every night."});
  addReadFile("kitchen.txt", {"Chocolate cake with whipped cream, baked slowly in a warm oven."});
  addReadFile("garden.txt", {"Roses and tulips grow in the garden beside the old stone wall."});
  RecordingHost host;
  PassCRunner runner(db(), embedder(), &host);
  runTask(runner.run());

  // The question goes through the same model as the files, so its vector has the same size and can
  // be compared with theirs.
  const std::vector<float> question = runTask(embedder().embedQuery("lighthouse keepers northern harbour"));
  const QList<VectorHit> hits = VectorRepository(db()).nearest(question);
  // Must end the test on a wrong count, because first() on an empty list is not allowed.
  ASSERT_EQ(hits.size(), 3);
  EXPECT_EQ(hits.first().fileId, lighthouse);
}

// The time left is elapsed × files left ÷ files done, rounded to the nearest millisecond: 1000 × 4
// ÷ 3 gives 1333. With nothing done there is no pace to go by, and with everything done nothing is
// left, so both give no value.
TEST(PassCProgress, RemainingFollowsThePaceSoFar) {
  const struct {
    int done, total;
    qint64 elapsed;
    std::optional<qint64> remaining;
  } cases[] = {
      {0, 4, 500, std::nullopt},
      {4, 4, 500, std::nullopt},
      {1, 4, 1000, 3000},
      {3, 7, 1000, 1333},
      {2, 3, 1001, 501},  // 500,5 rounds up
  };
  for (const auto& c : cases) {
    PassCProgress p{true, c.done, c.total, std::nullopt, milliseconds(c.elapsed), std::nullopt};
    const auto left = p.remaining();
    EXPECT_EQ(left ? std::optional<qint64>(left->count()) : std::nullopt, c.remaining) << c.done << "/" << c.total;
  }
}

}  // namespace
}  // namespace cartolan
