// The answer controller driven by a scripted source: what each event leaves in
// the controller, its notifications, and a compose that outlives the
// controller's dispose, deletion or reset.
#include <gtest/gtest.h>

#include <QPointer>
#include <memory>
#include <optional>
#include <stdexcept>

#include "answer/answer_controller.h"
#include "support/run_task.h"
#include "support/scripted_answer_source.h"

namespace cartolan {
namespace {

using test::Hold;
using test::ScriptedAnswerSource;
using test::Step;
using test::Throw;

// What a listener sees at one notification.
struct Seen {
  AnswerPhase phase;
  QString answer;
  std::optional<QString> note;
  std::optional<AnswerFailed> failure;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* os) {
  *os << "{phase " << int(seen.phase) << ", answer \"" << seen.answer.toStdString() << "\", note "
      << (seen.note ? seen.note->toStdString() : "none") << ", failure "
      << (seen.failure ? seen.failure->message.toStdString() + (seen.failure->retryable ? " (retryable)" : "")
                       : "none")
      << "}";
}

// Records every notification of a controller as what the screen would read.
class Listener {
 public:
  explicit Listener(AnswerController& controller) {
    QObject::connect(&controller, &AnswerController::changed, &controller, [this, &controller] {
      seen.push_back({controller.phase(), controller.answer(), controller.note(), controller.failure()});
    });
  }
  std::vector<Seen> seen;
};

AnswerPassage passage(const QString& title, const QString& text, std::optional<QString> chapter = std::nullopt) {
  return {title, text, std::move(chapter), true};
}

TEST(AnswerController, AppliesEveryEventWithOneNotificationEachAndFinishes) {
  AnswerController controller(QStringLiteral("What is the astral light?"));
  Listener listener(controller);
  EXPECT_EQ(controller.phase(), AnswerPhase::idle);
  auto source = std::make_shared<ScriptedAnswerSource>(QList<Step>{
      AnswerToken{QStringLiteral("Light")},
      AnswerNote{QStringLiteral("first note")},
      AnswerToken{QString()},
      AnswerToken{QStringLiteral(" of [1].")},
      AnswerNote{QStringLiteral("second note")},
      AnswerDone{},
  });

  test::runTask(controller.compose(source));

  using P = AnswerPhase;
  const QString light = QStringLiteral("Light");
  const QString whole = QStringLiteral("Light of [1].");
  const QString first = QStringLiteral("first note");
  const QString second = QStringLiteral("second note");
  const std::vector<Seen> expected{
      {P::composing, "", std::nullopt, std::nullopt},
      {P::composing, light, std::nullopt, std::nullopt},
      {P::composing, light, first, std::nullopt},
      {P::composing, light, first, std::nullopt},  // the empty token is still notified
      {P::composing, whole, first, std::nullopt},
      {P::composing, whole, second, std::nullopt},  // a later note replaces the earlier
      {P::composing, whole, second, std::nullopt},  // done
      {P::finished, whole, second, std::nullopt},
  };
  EXPECT_EQ(listener.seen, expected);
  EXPECT_FALSE(controller.online());
  // Without passages the source is still asked, with the question as it stands.
  ASSERT_EQ(source->requests().size(), 1);
  EXPECT_EQ(source->requests()[0], (AnswerRequest{QStringLiteral("What is the astral light?"), {}, false}));
  EXPECT_TRUE(source->lastRun().completed);
}

TEST(AnswerController, FailureWithoutDoneStillFinishesAndKeepsTheTextBeforeIt) {
  AnswerController controller(QStringLiteral("q"));
  Listener listener(controller);
  const AnswerFailed failed{QStringLiteral("The model could not be loaded on this device: no memory."), true};
  auto source = std::make_shared<ScriptedAnswerSource>(
      QList<Step>{AnswerToken{QStringLiteral("Half an ans")}, failed}, false);

  test::runTask(controller.compose(source));

  EXPECT_EQ(controller.phase(), AnswerPhase::finished);
  EXPECT_EQ(controller.answer(), QStringLiteral("Half an ans"));
  EXPECT_EQ(controller.failure(), failed);
  EXPECT_EQ(controller.note(), std::nullopt);
  EXPECT_TRUE(controller.online());
  EXPECT_EQ(listener.seen.size(), 4u);  // start, token, failure, end
}

TEST(AnswerController, ResetKeepsThePassagesAndAgreementFollowsTheSource) {
  AnswerController controller(QStringLiteral("  Who wrote it? "));
  const QList<AnswerPassage> passages{passage("Kybalion.pdf", "The All is Mind.", "p. 3"),
                                      passage("Notes.txt", "Nothing here.")};
  controller.setPassages(passages);
  auto online = std::make_shared<ScriptedAnswerSource>(
      QList<Step>{AnswerToken{QStringLiteral("Online [1].")}, AnswerNote{QStringLiteral("n")},
                  AnswerFailed{QStringLiteral("f"), false}},
      false);
  test::runTask(controller.compose(online));
  ASSERT_EQ(controller.phase(), AnswerPhase::finished);
  ASSERT_TRUE(controller.online());

  Listener listener(controller);
  controller.reset();
  EXPECT_EQ(listener.seen, (std::vector<Seen>{{AnswerPhase::idle, "", std::nullopt, std::nullopt}}));
  EXPECT_EQ(controller.passages(), passages);
  EXPECT_TRUE(controller.online());  // stays until the next compose

  auto onDevice = std::make_shared<ScriptedAnswerSource>(
      QList<Step>{AnswerToken{QStringLiteral("Here [2].")}, AnswerDone{}}, true);
  test::runTask(controller.compose(onDevice));
  EXPECT_FALSE(controller.online());
  EXPECT_EQ(controller.answer(), QStringLiteral("Here [2]."));
  EXPECT_EQ(controller.failure(), std::nullopt);
  EXPECT_EQ(controller.note(), std::nullopt);

  ASSERT_EQ(online->requests().size(), 1);
  ASSERT_EQ(onDevice->requests().size(), 1);
  EXPECT_EQ(online->requests()[0], (AnswerRequest{QStringLiteral("  Who wrote it? "), passages, true}));
  EXPECT_EQ(onDevice->requests()[0], (AnswerRequest{QStringLiteral("  Who wrote it? "), passages, false}));
}

TEST(AnswerController, NothingRunsBeforeTheSourceIsPulled) {
  // The compose asks for the first event itself; a source that is only
  // created but never pulled would show up here as a run not started.
  AnswerController controller(QStringLiteral("q"));
  auto source = std::make_shared<ScriptedAnswerSource>(QList<Step>{Hold{}, AnswerDone{}});
  auto compose = controller.compose(source);
  ASSERT_EQ(source->runs().size(), 1u);
  EXPECT_TRUE(source->lastRun().started);
  EXPECT_TRUE(source->holding());
  EXPECT_EQ(controller.phase(), AnswerPhase::composing);
  source->release();
  EXPECT_TRUE(compose.isReady());
  EXPECT_EQ(controller.phase(), AnswerPhase::finished);
}

// Disposing cancels the source at once, not when its next event comes: an
// online answer's request must not go on after its pane has gone.
TEST(AnswerController, DisposeWhileTheSourceHoldsCancelsItAtOnce) {
  AnswerController controller(QStringLiteral("q"));
  Listener listener(controller);
  auto source = std::make_shared<ScriptedAnswerSource>(QList<Step>{
      AnswerToken{QStringLiteral("a")}, Hold{}, AnswerToken{QStringLiteral("b")}, AnswerDone{}});
  auto compose = controller.compose(source);
  ASSERT_TRUE(source->holding());
  ASSERT_EQ(listener.seen.size(), 2u);

  controller.dispose();
  EXPECT_TRUE(source->lastRun().destroyed);
  EXPECT_FALSE(source->holding());

  test::runTask(std::move(compose));
  EXPECT_FALSE(source->lastRun().completed);
  EXPECT_EQ(listener.seen.size(), 2u);
  EXPECT_EQ(controller.answer(), QStringLiteral("a"));
  EXPECT_EQ(controller.phase(), AnswerPhase::composing);

  // A disposed controller changes no more.
  controller.reset();
  test::runTask(controller.compose(std::make_shared<ScriptedAnswerSource>(QList<Step>{AnswerDone{}})));
  EXPECT_EQ(controller.answer(), QStringLiteral("a"));
  EXPECT_EQ(controller.phase(), AnswerPhase::composing);
}

// The screen deletes the controller at once, with or without disposing it
// first, while the source holds its next event: the source is cancelled with
// it. Under the address sanitizer a compose that touched the controller
// afterwards would fail here.
TEST(AnswerController, ControllerDeletedWhileTheSourceHolds) {
  for (const bool disposeFirst : {true, false}) {
    SCOPED_TRACE(disposeFirst ? "disposed, then deleted" : "deleted");
    auto* controller = new AnswerController(QStringLiteral("q"));
    int notified = 0;
    QObject::connect(controller, &AnswerController::changed, [&notified] { ++notified; });
    auto source = std::make_shared<ScriptedAnswerSource>(
        QList<Step>{Hold{}, AnswerToken{QStringLiteral("late")}, AnswerDone{}});
    auto compose = controller->compose(source);
    ASSERT_TRUE(source->holding());
    ASSERT_EQ(notified, 1);

    if (disposeFirst) controller->dispose();
    delete controller;

    EXPECT_TRUE(source->lastRun().destroyed);
    test::runTask(std::move(compose));
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(source->lastRun().completed);
  }
}

// A listener that disposes or deletes the controller in a notification stops
// the compose at once: the source is cancelled before it is pulled again.
TEST(AnswerController, ListenerThatEndsTheControllerStopsTheCompose) {
  for (const bool deleteIt : {false, true}) {
    SCOPED_TRACE(deleteIt ? "deleted by the listener" : "disposed by the listener");
    QPointer<AnswerController> controller = new AnswerController(QStringLiteral("q"));
    int notified = 0;
    QObject::connect(controller, &AnswerController::changed, controller, [&] {
      if (++notified == 2) {  // the first token
        controller->dispose();
        if (deleteIt) delete controller.data();
      }
    });
    auto source = std::make_shared<ScriptedAnswerSource>(QList<Step>{
        AnswerToken{QStringLiteral("one")}, AnswerToken{QStringLiteral("two")}, AnswerDone{}});

    test::runTask(controller->compose(source));

    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(source->lastRun().destroyed);
    EXPECT_FALSE(source->lastRun().completed);
    EXPECT_EQ(controller.isNull(), deleteIt);
    delete controller.data();
  }
}

TEST(AnswerController, ExceptionOutOfTheSourceFailsTheComposeAndLeavesItComposing) {
  AnswerController controller(QStringLiteral("q"));
  Listener listener(controller);
  auto source = std::make_shared<ScriptedAnswerSource>(
      QList<Step>{AnswerToken{QStringLiteral("so far")}, Throw{"the stream broke"}, AnswerDone{}});

  EXPECT_THROW(
      {
        try {
          test::runTask(controller.compose(source));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "the stream broke");
          throw;
        }
      },
      std::runtime_error);

  EXPECT_EQ(controller.phase(), AnswerPhase::composing);
  EXPECT_EQ(controller.answer(), QStringLiteral("so far"));
  EXPECT_EQ(controller.failure(), std::nullopt);
  EXPECT_EQ(listener.seen.size(), 2u);  // start and the token, no end
  EXPECT_TRUE(source->lastRun().destroyed);
}

// Reset while an answer is still arriving, then a new compose: the old one
// must not write its late events into the new answer.
TEST(AnswerController, ResetAndNewComposeSupersedeARunningCompose) {
  AnswerController controller(QStringLiteral("q"));
  auto first = std::make_shared<ScriptedAnswerSource>(
      QList<Step>{AnswerToken{QStringLiteral("old")}, Hold{}, AnswerToken{QStringLiteral(" stale")}, AnswerDone{}},
      false);
  auto firstCompose = controller.compose(first);
  ASSERT_TRUE(first->holding());

  controller.reset();
  EXPECT_EQ(controller.phase(), AnswerPhase::idle);
  EXPECT_EQ(controller.answer(), QString());

  auto second = std::make_shared<ScriptedAnswerSource>(
      QList<Step>{AnswerToken{QStringLiteral("new")}, Hold{}, AnswerDone{}}, true);
  auto secondCompose = controller.compose(second);
  Listener listener(controller);
  first->release();
  EXPECT_TRUE(firstCompose.isReady());
  EXPECT_TRUE(first->lastRun().destroyed);
  EXPECT_FALSE(first->lastRun().completed);
  EXPECT_TRUE(listener.seen.empty());
  EXPECT_EQ(controller.answer(), QStringLiteral("new"));
  EXPECT_FALSE(controller.online());

  second->release();
  EXPECT_TRUE(secondCompose.isReady());
  EXPECT_EQ(controller.phase(), AnswerPhase::finished);
  EXPECT_EQ(controller.answer(), QStringLiteral("new"));
  EXPECT_EQ(listener.seen.size(), 2u);  // done and the end
}

}  // namespace
}  // namespace cartolan
