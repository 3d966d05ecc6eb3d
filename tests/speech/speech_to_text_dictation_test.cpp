/*
 * Pins down a dictation on a device that cannot recognise speech: it reports no support, and a
 * session it hands out fails with DictationUnavailable once its events are pulled. The session
 * tests send the generator through drain, which pulls it to the end and sorts the result into an
 * Ending, so a test can check the error and the count side by side. Stopping, disposing or
 * destroying the dictation must not change that outcome. The last test checks how the error itself
 * turns into text.
 */
#include "speech/speech_to_text_dictation.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <optional>

#include "support/run_task.h"

namespace cartolan {
namespace {

using test::runTask;

// Pulls every event of a session; how many were heard.
QCoro::Task<int> countHeard(QCoro::AsyncGenerator<Heard> events) {
  int heard = 0;
  // The loop awaits the first event here, so this is where a session that cannot start throws.
  QCORO_FOREACH(const Heard& each, events) {
    Q_UNUSED(each);
    ++heard;
  }
  co_return heard;
}

struct Ending {
  std::optional<int> heard;  // set when the events ended without an error
  std::optional<DictationUnavailable> error;
};

// Exactly one field of the result is set. An exception of another type is not caught and fails the
// test that called.
Ending drain(QCoro::AsyncGenerator<Heard> events) {
  Ending ending;
  try {
    ending.heard = runTask(countHeard(std::move(events)));
  } catch (const DictationUnavailable& e) {
    ending.error = e;
  }
  return ending;
}

TEST(SpeechToTextDictation, IsNotSupported) {
  SpeechToTextDictation dictation;
  EXPECT_FALSE(runTask(dictation.isSupported()));
}

TEST(SpeechToTextDictation, ListenFailsOnItsFirstPullWithoutHearingAnything) {
  SpeechToTextDictation dictation;
  const Ending ending = drain(dictation.listen(false, QStringLiteral("da-DK")));

  // An ASSERT, since the lines below dereference the optional.
  ASSERT_TRUE(ending.error.has_value());
  EXPECT_FALSE(ending.heard.has_value());
  EXPECT_EQ(ending.error->problem(), DictationProblem::unsupported);
  EXPECT_EQ(ending.error->message(), QStringLiteral("This device has no speech recogniser."));
  EXPECT_STREQ(ending.error->what(),
               "DictationUnavailable(DictationProblem.unsupported): This device has no speech recogniser.");
}

TEST(SpeechToTextDictation, ErrorWaitsForALatePullAndStoppingTwiceDoesNothing) {
  SpeechToTextDictation dictation;
  auto events = dictation.listen(true, QStringLiteral("en-US"));
  runTask(dictation.stop());
  runTask(dictation.stop());
  // Gives the event loop a chance to bring out an error reported too early; it has to stay in the
  // session until the pull below.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();

  const Ending ending = drain(std::move(events));
  ASSERT_TRUE(ending.error.has_value());
  EXPECT_EQ(ending.error->problem(), DictationProblem::unsupported);

  // A session asked for after the first still fails the same way.
  const Ending again = drain(dictation.listen(false, QStringLiteral("da-DK")));
  ASSERT_TRUE(again.error.has_value());
  runTask(dictation.dispose());
}

TEST(SpeechToTextDictation, SessionsDroppedUnpulledOrOutlivingTheDictationAreHarmless) {
  auto dictation = std::make_unique<SpeechToTextDictation>();
  { auto dropped = dictation->listen(false, QStringLiteral("da-DK")); }
  // Pulled only after its dictation is gone, so a session must not depend on the object that made
  // it.
  auto orphan = dictation->listen(false, QStringLiteral("da-DK"));
  dictation.reset();
  EXPECT_TRUE(drain(std::move(orphan)).error.has_value());
}

TEST(DictationUnavailable, TextNamesTheProblem) {
  const std::pair<DictationProblem, const char*> cases[] = {
      {DictationProblem::noPermission, "DictationUnavailable(DictationProblem.noPermission): m"},
      {DictationProblem::unsupported, "DictationUnavailable(DictationProblem.unsupported): m"},
      {DictationProblem::onDeviceUnavailable, "DictationUnavailable(DictationProblem.onDeviceUnavailable): m"},
      {DictationProblem::failed, "DictationUnavailable(DictationProblem.failed): m"},
  };
  for (const auto& [problem, text] : cases) {
    // The short message "m" shows which part is which: text() and what() carry the problem as a
    // prefix, message() only the "m".
    const DictationUnavailable error(problem, QStringLiteral("m"));
    EXPECT_EQ(error.text(), QString::fromUtf8(text));
    EXPECT_STREQ(error.what(), text);
    EXPECT_EQ(error.message(), QStringLiteral("m"));
  }
}

}  // namespace
}  // namespace cartolan
