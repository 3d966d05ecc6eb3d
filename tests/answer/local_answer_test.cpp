// Answers composed on this computer: the on-device composer over the real
// llama.cpp model (tiny GGUF models written by the tests), through the answer
// controller as the search screen runs it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "answer/answer_controller.h"
#include "answer/llama_cpp_llm.h"
#include "answer/phi4_mini_answer.h"
#include "answer_printers.h"
#include "support/qt_printers.h"
#include "tiny_models.h"

namespace cartolan {
namespace {

using test::tinyLlm;
using test::tinyModel;
using test::waitUntil;
using tiny_llm::Behaviour;

// Each test builds a tiny model whose behaviour is fixed in advance, wraps it in a Phi4MiniAnswer
// and, in all but one case, lets an AnswerController consume the events. What the user would see
// is read from the controller, and what the model was really given or drew is read from lastRun().
// The controller must have its passages before it composes, and the same model and controller may
// serve several composes in a row, so several tests also check that nothing carries over from one
// to the next.
const QString kNoAnswer = QStringLiteral("No answer came back from the model. The passages below are unaffected.");

// Eight passages are more than the five that go into the prompt, so the cut can be seen. Number
// and page stay tied together: passage 3 is "Book 3.pdf" at "p. 30".
QList<AnswerPassage> eightPassages() {
  QList<AnswerPassage> passages;
  for (int i = 1; i <= 8; ++i) {
    passages << AnswerPassage{QStringLiteral("Book %1.pdf").arg(i), QStringLiteral("Passage number %1 says little.").arg(i),
                              QStringLiteral("p. %1").arg(i * 10), true};
  }
  return passages;
}

// Runs one compose of `llm` through a controller with eight passages.
struct Composed {
  AnswerPhase phase;
  QString answer;
  std::optional<QString> note;
  std::optional<AnswerFailed> failure;
  int notifications = 0;
};

// The controller belongs to the caller, so it can be composed again. The returned state is copied
// out only after the whole compose has run.
Composed compose(const std::shared_ptr<LocalLlm>& llm, AnswerController& controller) {
  Composed composed;
  const QMetaObject::Connection counting =
      QObject::connect(&controller, &AnswerController::changed, [&composed] { ++composed.notifications; });
  test::runTask(controller.compose(std::make_shared<Phi4MiniAnswer>(llm)));
  // The counting slot holds a reference to a local of this function while the controller lives on,
  // so it has to go before the return.
  QObject::disconnect(counting);
  composed.phase = controller.phase();
  composed.answer = controller.answer();
  composed.note = controller.note();
  composed.failure = controller.failure();
  return composed;
}

// The exact prompt is compared, which pins both the chat template and the cut at five passages.
TEST(LocalAnswer, TheModelAnswersFromTheFirstFivePassagesAndLoadsAgainAfterDispose) {
  const auto llm = tinyLlm(tinyModel(Behaviour::scripted));
  AnswerController controller(QStringLiteral("What do the books say?"));
  controller.setPassages(eightPassages());

  const Composed first = compose(llm, controller);
  EXPECT_EQ(first.phase, AnswerPhase::finished);
  EXPECT_EQ(first.failure, std::nullopt);
  EXPECT_EQ(first.note, std::nullopt);
  EXPECT_EQ(first.answer, test::scriptedText());
  EXPECT_FALSE(controller.online());
  // composing, nine tokens, done, finished
  EXPECT_EQ(first.notifications, 12);

  // The model was given the system text and the prompt of passages 1 to 5.
  const AnswerRequest request{controller.question(), eightPassages(), false};
  const QString prompt = llm->lastRun().prompt;
  EXPECT_EQ(prompt, QStringLiteral("<|system|>") + Phi4MiniAnswer::systemText() + QStringLiteral("<|end|><|user|>") +
                        Phi4MiniAnswer::buildPrompt(request, 5) + QStringLiteral("<|end|><|assistant|>"));
  // Both %1 marks take the first arg and %2 the second: for i = 2 the text sought is "[2] (Book
  // 2.pdf, p. 20)".
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(prompt.contains(QStringLiteral("[%1] (Book %1.pdf, p. %2)").arg(i).arg(i * 10)));
  EXPECT_FALSE(prompt.contains(QStringLiteral("[6]")));
  EXPECT_FALSE(prompt.contains(QStringLiteral("Book 6.pdf")));

  test::runTask(llm->dispose());
  EXPECT_FALSE(llm->isLoaded());
  // The same controller composes again, so an answer equal to one script, not two, shows that the
  // earlier text was replaced.
  const Composed second = compose(llm, controller);
  EXPECT_EQ(second.answer, test::scriptedText());
  EXPECT_EQ(second.failure, std::nullopt);
  EXPECT_TRUE(llm->isLoaded());
}

// The model never ends its turn by itself, so only the token limit can finish this answer.
// Reaching the limit counts as a normal finish: no failure, and stopped remains false.
TEST(LocalAnswer, TheModelWritesAtMost700Tokens) {
  const auto llm = tinyLlm(tinyModel(Behaviour::neverEnds));
  AnswerController controller(QStringLiteral("Go on forever?"));
  controller.setPassages(eightPassages());
  const Composed composed = compose(llm, controller);
  EXPECT_EQ(composed.phase, AnswerPhase::finished);
  EXPECT_EQ(composed.failure, std::nullopt);
  EXPECT_FALSE(composed.answer.isEmpty());
  EXPECT_EQ(llm->lastRun().sampledTokens, 700);
  EXPECT_FALSE(llm->lastRun().stopped);
}

// The composer is listened to directly here, without a controller, so that the exact order of
// events can be compared.
TEST(LocalAnswer, AnEmptyReplyGivesTheNoteAndDone) {
  const auto llm = tinyLlm(tinyModel(Behaviour::endsAtOnce));
  Phi4MiniAnswer composer(llm);
  AnswerRequest request{QStringLiteral("Anything?"), eightPassages(), false};
  QList<AnswerEvent> events;
  auto listen = [&]() -> QCoro::Task<> {
    auto stream = composer.generate(request);
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) events << *it;
  };
  test::runTask(listen());
  EXPECT_EQ(events, (QList<AnswerEvent>{AnswerNote{kNoAnswer}, AnswerDone{}}));
}

TEST(LocalAnswer, AMissingOrUnloadableModelFailsTheAnswer) {
  QTemporaryDir folder;
  const QString path = folder.filePath("phi4-mini-q4.gguf");

  // Deleted after the screen found it, even after it was loaded.
  test::copyTinyModel(Behaviour::scripted, path);
  const auto found = tinyLlm(path);
  AnswerController controller(QStringLiteral("Why?"));
  controller.setPassages(eightPassages());
  ASSERT_EQ(compose(found, controller).failure, std::nullopt);
  // The model is already loaded at this point, yet the next compose must still notice that the
  // file is gone.
  ASSERT_TRUE(QFile::remove(path));
  Composed composed = compose(found, controller);
  EXPECT_EQ(composed.phase, AnswerPhase::finished);
  EXPECT_EQ(composed.failure, (AnswerFailed{QStringLiteral("The on-device model has not been downloaded yet."), false}));
  // The first compose left a full answer in this controller; the failed one must not go on showing
  // it.
  EXPECT_EQ(composed.answer, QString());

  // A file that is not a model: asking again can help once it is replaced.
  QFile garbage(path);
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write(QByteArray(4096, '\x5a'));
  // Closing writes out the buffered bytes, so the model finds the whole file when it loads.
  garbage.close();
  const auto broken = tinyLlm(path);
  composed = compose(broken, controller);
  EXPECT_EQ(composed.phase, AnswerPhase::finished);
  ASSERT_TRUE(composed.failure);
  EXPECT_TRUE(composed.failure->retryable);
  EXPECT_TRUE(composed.failure->message.startsWith(QStringLiteral("The model could not be loaded on this device: ")))
      << composed.failure->message.toStdString();
}

TEST(LocalAnswer, AFailureAfterSomePiecesKeepsThem) {
  // The model is closed while it writes: what it wrote stays, then the failure.
  const auto llm = tinyLlm(tinyModel(Behaviour::neverEnds));
  AnswerController controller(QStringLiteral("Go on?"));
  controller.setPassages(eightPassages());
  // Holds the disposal begun inside the slot, where it cannot be awaited, and also marks that it
  // has begun, so later notifications do not start another.
  std::optional<QCoro::Task<>> disposing;
  QObject::connect(&controller, &AnswerController::changed, [&] {
    if (!disposing && !controller.answer().isEmpty()) disposing.emplace(llm->dispose());
  });
  const Composed composed = compose(llm, controller);
  ASSERT_TRUE(disposing);
  // The disposal is awaited before lastRun() is read, so the run has ended by then.
  test::runTask(std::move(*disposing));
  EXPECT_EQ(composed.phase, AnswerPhase::finished);
  EXPECT_FALSE(composed.answer.isEmpty());
  EXPECT_EQ(composed.failure,
            (AnswerFailed{QStringLiteral("The on-device model was closed before the answer was finished."), true}));
  EXPECT_LT(llm->lastRun().sampledTokens, 700);
}

TEST(LocalAnswer, CancellingAfterTheFirstPieceDeliversNothingMore) {
  const auto llm = tinyLlm(tinyModel(Behaviour::neverEnds));
  AnswerController controller(QStringLiteral("Go on?"));
  controller.setPassages(eightPassages());
  int afterDispose = 0;
  bool disposed = false;
  QString answerAtDispose;
  QObject::connect(&controller, &AnswerController::changed, [&] {
    // Tested before the flag is set below, so the notification that triggers the dispose is not
    // counted, while one sent by dispose() itself would be.
    if (disposed) ++afterDispose;
    if (!disposed && !controller.answer().isEmpty()) {
      answerAtDispose = controller.answer();
      disposed = true;
      controller.dispose();
    }
  });
  test::runTask(controller.compose(std::make_shared<Phi4MiniAnswer>(llm)));
  EXPECT_TRUE(disposed);
  // The compose can return while the worker is still winding down, so the run's figures are read
  // only once it is idle.
  ASSERT_TRUE(waitUntil([&] { return !llm->isBusy(); }));
  EXPECT_EQ(afterDispose, 0);
  EXPECT_EQ(controller.answer(), answerAtDispose);
  // A disposed controller keeps the phase it had and never moves on to finished.
  EXPECT_EQ(controller.phase(), AnswerPhase::composing);
  EXPECT_TRUE(llm->lastRun().stopped);
  EXPECT_LT(llm->lastRun().sampledTokens, 700);
}

}  // namespace
}  // namespace cartolan
