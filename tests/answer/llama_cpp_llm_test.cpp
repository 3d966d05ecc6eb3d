// The local language model over llama.cpp, run on tiny GGUF models written
// by the tests: loading, the chat template, sampling within the token limit,
// characters split across tokens, cancelling, disposing and the failures.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include "answer/llama_cpp_llm.h"
#include "support/qt_printers.h"
#include "support/standard_error_capture.h"
#include "tiny_models.h"

namespace cartolan {
namespace {

using test::StandardErrorCapture;

using test::collect;
using test::tinyLlm;
using test::tinyModel;
using test::waitUntil;
using tiny_llm::Behaviour;

// Token ids of the Phi-3 vocabulary the tiny models share.
constexpr std::int32_t kBos = 1;
constexpr std::int32_t kAssistant = 32001;
constexpr std::int32_t kSystem = 32006;
constexpr std::int32_t kEnd = 32007;
constexpr std::int32_t kUser = 32010;

const QString kNotInstalled = QStringLiteral("The on-device model has not been downloaded yet.");
const QString kLoadFailed = QStringLiteral("The model could not be loaded on this device: ");
const QString kClosed = QStringLiteral("The on-device model was closed before the answer was finished.");

TEST(LlamaCppLlm, RendersTheModelsTemplateAndStreamsWholeCharacters) {
  const auto llm = tinyLlm(tinyModel(Behaviour::scripted));
  EXPECT_TRUE(test::runTask(llm->isInstalled()));
  EXPECT_FALSE(llm->isLoaded());

  const test::Reply reply = collect(*llm, 50, QStringLiteral("Be brief."), QStringLiteral("Why?"));
  ASSERT_EQ(reply.failure, std::nullopt);
  // "é" comes in two byte tokens and "😀" in four: each arrives whole, in
  // the piece of its last byte, and the tokens before it give no piece.
  EXPECT_EQ(reply.pieces, (QStringList{" Answer", "ed", " [", "1", "].", " ", "é", " ", "😀"}));
  EXPECT_EQ(reply.pieces.join(QString()), test::scriptedText());
  EXPECT_TRUE(llm->isLoaded());

  const LlamaCppLlm::RunReport run = llm->lastRun();
  EXPECT_EQ(run.prompt, QStringLiteral("<|system|>Be brief.<|end|><|user|>Why?<|end|><|assistant|>"));
  // Special tokens are read as such, and the vocabulary's BOS comes first.
  ASSERT_FALSE(run.promptTokens.empty());
  EXPECT_EQ(run.promptTokens.front(), kBos);
  EXPECT_EQ(run.promptTokens.back(), kAssistant);
  const auto count = [&](std::int32_t id) { return std::count(run.promptTokens.begin(), run.promptTokens.end(), id); };
  EXPECT_EQ(count(kSystem), 1);
  EXPECT_EQ(count(kUser), 1);
  EXPECT_EQ(count(kEnd), 2);
  EXPECT_EQ(run.sampledTokens, 14);  // the 13 of the script and the turn's end
  EXPECT_FALSE(run.stopped);

  // The loaded model serves the next generation from a clean context; a
  // prompt longer than a batch is read in slices.
  const QString longQuestion = QStringLiteral("again and again, ").repeated(400);
  EXPECT_EQ(collect(*llm, 50, QStringLiteral("Other."), longQuestion).pieces.join(QString()), test::scriptedText());
  EXPECT_GT(llm->lastRun().promptTokens.size(), 1200u);
}

TEST(LlamaCppLlm, PiecesThatWaitForTheListenerStillArriveOneByOne) {
  // The user-interface thread is woken once for however many pieces wait: a
  // listener kept busy until the whole reply is written still gets each
  // piece on its own, as the model wrote them, characters whole.
  const auto llm = tinyLlm(tinyModel(Behaviour::scripted));
  QStringList pieces;
  bool ended = false;
  auto body = [&]() -> QCoro::Task<> {
    auto generator = llm->generate(50, QStringLiteral("Be brief."), QStringLiteral("Why?"));
    auto it = co_await generator.begin();
    QDeadlineTimer deadline(60'000);
    while (llm->isBusy() && !deadline.hasExpired()) QThread::msleep(2);  // the thread kept busy
    for (; it != generator.end(); co_await ++it) pieces << *it;
    ended = true;
  };
  auto task = body();
  ASSERT_TRUE(waitUntil([&] { return ended; }));
  EXPECT_EQ(pieces, (QStringList{" Answer", "ed", " [", "1", "].", " ", "é", " ", "😀"}));
}

TEST(LlamaCppLlm, NeverDrawsMoreTokensThanAsked) {
  struct Case {
    Behaviour behaviour;
    int maxTokens;
  };
  for (const Case& c : {Case{Behaviour::neverEnds, 1}, Case{Behaviour::neverEnds, 7}, Case{Behaviour::neverEnds, 60},
                        Case{Behaviour::scripted, 3}}) {
    SCOPED_TRACE(c.maxTokens);
    const auto llm = tinyLlm(tinyModel(c.behaviour));
    const test::Reply reply = collect(*llm, c.maxTokens, QStringLiteral("System."), QStringLiteral("Go on."));
    ASSERT_EQ(reply.failure, std::nullopt);
    EXPECT_EQ(llm->lastRun().sampledTokens, c.maxTokens);
    EXPECT_FALSE(llm->lastRun().stopped);
    EXPECT_LE(reply.pieces.size(), c.maxTokens);
    for (const QString& piece : reply.pieces) EXPECT_FALSE(piece.isEmpty());
    if (c.maxTokens >= 7) {
      EXPECT_FALSE(reply.pieces.isEmpty());
    }
    if (c.behaviour == Behaviour::scripted) {
      EXPECT_EQ(reply.pieces, (QStringList{" Answer", "ed", " ["}));
    }
  }
}

TEST(LlamaCppLlm, TheSeedComesFromTheClock) {
  const QString path = tinyModel(Behaviour::random);
  const auto first = tinyLlm(path);
  const test::Reply a = collect(*first, 50, QStringLiteral("System."), QStringLiteral("Say something."));
  const test::Reply b = collect(*first, 50, QStringLiteral("System."), QStringLiteral("Say something."));
  ASSERT_EQ(a.failure, std::nullopt);
  EXPECT_FALSE(a.pieces.isEmpty());
  EXPECT_EQ(a.pieces, b.pieces);

  LlamaCppLlm::Options later = test::tinyOptions();
  later.clock = test::SettableClock(test::SettableClock::kStart + 1).fn();
  LlamaCppLlm second(path, later);
  EXPECT_NE(collect(second, 50, QStringLiteral("System."), QStringLiteral("Say something.")).pieces, a.pieces);
}

TEST(LlamaCppLlm, AModelThatEndsAtOnceGivesNoPieces) {
  const auto llm = tinyLlm(tinyModel(Behaviour::endsAtOnce));
  const test::Reply reply = collect(*llm, 50, QStringLiteral("System."), QStringLiteral("Anything?"));
  EXPECT_EQ(reply.failure, std::nullopt);
  EXPECT_TRUE(reply.pieces.isEmpty());
  EXPECT_EQ(llm->lastRun().sampledTokens, 1);
}

TEST(LlamaCppLlm, AMissingFileIsNotInstalled) {
  QTemporaryDir folder;
  const QString path = folder.filePath("phi4-mini-q4.gguf");
  test::copyTinyModel(Behaviour::scripted, path);
  const auto llm = tinyLlm(path);
  EXPECT_TRUE(test::runTask(llm->isInstalled()));

  // Deleted after the screen found it.
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_FALSE(test::runTask(llm->isInstalled()));
  const test::Reply reply = collect(*llm, 10, QStringLiteral("System."), QStringLiteral("Why?"));
  EXPECT_EQ(reply.failure, kNotInstalled);
  EXPECT_EQ(reply.problem, LocalLlmProblem::notInstalled);
  EXPECT_TRUE(reply.pieces.isEmpty());
  EXPECT_EQ(LocalLlmException(LocalLlmProblem::notInstalled, kNotInstalled).toString(),
            QStringLiteral("LocalLlmException(LocalLlmProblem.notInstalled): ") + kNotInstalled);
  EXPECT_EQ(LocalLlmException(LocalLlmProblem::failed, QStringLiteral("Broken.")).toString(),
            QStringLiteral("LocalLlmException(LocalLlmProblem.failed): Broken."));

  // Back again: the next generation loads it.
  test::copyTinyModel(Behaviour::scripted, path);
  EXPECT_EQ(collect(*llm, 50, QStringLiteral("System."), QStringLiteral("Why?")).pieces.join(QString()),
            test::scriptedText());
}

TEST(LlamaCppLlm, AFileLlamaCppCannotLoadFailsWithItsReasonAndIsTriedAgain) {
  QTemporaryDir folder;
  const QString path = folder.filePath("phi4-mini-q4.gguf");
  QFile model(tinyModel(Behaviour::scripted));
  ASSERT_TRUE(model.open(QIODevice::ReadOnly));
  const QByteArray whole = model.readAll();

  struct Case {
    const char* name;
    QByteArray bytes;
    QString reason;  // llama.cpp's words
  };
  const QByteArray garbage = QByteArray("not a model at all, only words. ").repeated(200);
  for (const Case& c : {Case{"garbage", garbage, "invalid magic characters: 'not ', expected 'GGUF'"},
                        Case{"empty", QByteArray(), "failed to read magic"},
                        Case{"cut short", whole.left(whole.size() / 2), "data is not within the file bounds"}}) {
    SCOPED_TRACE(c.name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.bytes);
    file.close();

    const auto llm = tinyLlm(path);
    StandardErrorCapture capture;
    const test::Reply reply = collect(*llm, 10, QStringLiteral("System."), QStringLiteral("Why?"));
    const QString chatter = capture.finish();
    ASSERT_TRUE(reply.failure);
    EXPECT_EQ(reply.problem, LocalLlmProblem::failed);
    EXPECT_TRUE(reply.failure->startsWith(kLoadFailed)) << reply.failure->toStdString();
    // llama.cpp's own words follow, taken from its log and kept off standard error.
    EXPECT_TRUE(reply.failure->contains(c.reason)) << reply.failure->toStdString();
    EXPECT_EQ(chatter, QString());
    EXPECT_FALSE(llm->isLoaded());

    // A failed load leaves nothing loaded: once the file is mended, the next generation loads it.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(model.fileName(), path));
    EXPECT_EQ(collect(*llm, 50, QStringLiteral("System."), QStringLiteral("Why?")).pieces.join(QString()),
              test::scriptedText());
  }

  // A model that loads says nothing on standard error either.
  const auto llm = tinyLlm(path);
  StandardErrorCapture capture;
  EXPECT_EQ(collect(*llm, 5, QStringLiteral("System."), QStringLiteral("Why?")).failure, std::nullopt);
  EXPECT_EQ(capture.finish(), QString());
}

TEST(LlamaCppLlm, APromptLongerThanTheContextFailsToSetUp) {
  LlamaCppLlm::Options options = test::tinyOptions();
  options.contextLength = 256;
  LlamaCppLlm llm(tinyModel(Behaviour::scripted), options);
  const test::Reply reply =
      collect(llm, 10, QStringLiteral("System."), QStringLiteral("a long question, ").repeated(100));
  ASSERT_TRUE(reply.failure);
  EXPECT_EQ(reply.problem, LocalLlmProblem::failed);
  EXPECT_TRUE(reply.failure->startsWith(QStringLiteral("The question and its passages are too long")))
      << reply.failure->toStdString();
  // The model stays loaded and answers a prompt that fits.
  EXPECT_TRUE(llm.isLoaded());
  EXPECT_EQ(collect(llm, 50, QStringLiteral("S."), QStringLiteral("Why?")).pieces.join(QString()),
            test::scriptedText());
}

TEST(LlamaCppLlm, CancellingAfterTheFirstPieceStopsTheWorker) {
  const auto llm = tinyLlm(tinyModel(Behaviour::neverEnds));
  constexpr int kMany = 6000;
  QString first;
  auto listen = [&]() -> QCoro::Task<> {
    auto pieces = llm->generate(kMany, QStringLiteral("System."), QStringLiteral("Go on."));
    auto it = co_await pieces.begin();
    if (it != pieces.end()) first = *it;
  };  // the generator is destroyed here: the listener cancels
  test::runTask(listen());
  EXPECT_FALSE(first.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return !llm->isBusy(); }));
  const LlamaCppLlm::RunReport run = llm->lastRun();
  EXPECT_TRUE(run.stopped);
  EXPECT_GE(run.sampledTokens, 1);
  EXPECT_LT(run.sampledTokens, kMany);

  // The worker takes the next generation.
  EXPECT_EQ(collect(*llm, 5, QStringLiteral("System."), QStringLiteral("Go on.")).failure, std::nullopt);
  EXPECT_EQ(llm->lastRun().sampledTokens, 5);

  // Cancelled, then the model is destroyed at once: it waits for the worker.
  auto listenAgain = [&]() -> QCoro::Task<> {
    auto pieces = llm->generate(kMany, QStringLiteral("System."), QStringLiteral("Go on."));
    co_await pieces.begin();
  };
  test::runTask(listenAgain());
}

TEST(LlamaCppLlm, DisposeDuringAGenerationWaitsForItAndTheNextGenerationLoadsAgain) {
  const auto llm = tinyLlm(tinyModel(Behaviour::neverEnds));
  constexpr int kMany = 6000;
  bool busyAfterDispose = true;
  bool loadedAfterDispose = true;
  QStringList pieces;
  std::optional<QString> failure;
  auto listen = [&]() -> QCoro::Task<> {
    auto generation = llm->generate(kMany, QStringLiteral("System."), QStringLiteral("Go on."));
    auto it = co_await generation.begin();
    pieces << *it;
    QCoro::Task<> disposing = llm->dispose();
    co_await std::move(disposing);
    busyAfterDispose = llm->isBusy();
    loadedAfterDispose = llm->isLoaded();
    // The generation still listened to ends with a failure, after what it had written.
    try {
      for (co_await ++it; it != generation.end(); co_await ++it) pieces << *it;
    } catch (const LocalLlmException& e) {
      failure = e.message();
    }
  };
  test::runTask(listen());
  EXPECT_FALSE(busyAfterDispose);
  EXPECT_FALSE(loadedAfterDispose);
  EXPECT_EQ(failure, kClosed);
  EXPECT_FALSE(pieces.isEmpty());
  EXPECT_TRUE(llm->lastRun().stopped);
  EXPECT_LT(llm->lastRun().sampledTokens, kMany);

  // Disposing an idle model, twice, is harmless; the next generation loads it again.
  test::runTask(llm->dispose());
  test::runTask(llm->dispose());
  EXPECT_FALSE(llm->isLoaded());
  EXPECT_EQ(collect(*llm, 5, QStringLiteral("System."), QStringLiteral("Go on.")).failure, std::nullopt);
  EXPECT_TRUE(llm->isLoaded());
  EXPECT_EQ(llm->lastRun().sampledTokens, 5);
}

}  // namespace
}  // namespace cartolan
