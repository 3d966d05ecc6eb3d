// The speaker over the real QTextToSpeech, driven by the scripted engine
// that is built into this binary.
#include "speech/tts_speaker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextToSpeech>
#include <QThread>
#include <functional>
#include <memory>

#include "fake_tts_engine.h"
#include "speech/qt_speech_plugin.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::fakeTtsJournal;
using test::runTask;
using Keys = QList<std::optional<QString>>;

// Lets the event loop run until `done` holds; the limit is far above the
// normal time and only keeps a broken build from hanging.
bool waitUntil(const std::function<bool()>& done) {
  // The condition is checked before the clock, so one that already holds returns at once. After 20
  // seconds the result is false, which callers have to assert.
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// Several rounds, because a coroutine resumed in one round may post work for the next. It does not
// wait for time to pass: an utterance of kLong is still running afterwards.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The voices replace any "voices" entry already in `more`.
QVariantMap engine(QStringList voices, QVariantMap more = {}) {
  more.insert(QStringLiteral("voices"), voices);
  return more;
}

std::unique_ptr<TtsSpeaker> speakerOver(const QVariantMap& parameters) {
  return std::make_unique<TtsSpeaker>(std::make_unique<QtSpeechPlugin>(QStringLiteral("cartolan-fake"), parameters));
}

// What one speaker sends on its two channels.
struct Channels {
  // An empty optional marks the end, so one full utterance leaves two entries: its key, then
  // nullopt. The connected lambdas hold `this`, so an instance must stay where it was constructed.
  Keys speaking;
  Keys held;
  explicit Channels(Speaker& speaker) {
    QObject::connect(&speaker, &Speaker::speaking, &speaker,
                     [this](const std::optional<QString>& key) { speaking << key; });
    QObject::connect(&speaker, &Speaker::paused, &speaker,
                     [this](const std::optional<QString>& key) { held << key; });
  }
};

const QStringList kEnglish = {QStringLiteral("Kal@en_US")};
// Also three times the limit of waitUntil, so a wait that succeeds cannot owe it to the timer
// running out.
constexpr int kLong = 60000;  // never completes within a test

class TtsSpeakerTest : public ::testing::Test {
 protected:
  // The journal outlives each test, and most tests compare it as a whole.
  void SetUp() override { fakeTtsJournal().clear(); }
  // Speaks still waiting for their utterance resume from the event loop.
  void TearDown() override { settle(); }
};

TEST_F(TtsSpeakerTest, CompletedUtteranceSendsItsKeyThenNone) {
  auto speaker = speakerOver(engine(kEnglish, {{"utteranceMs", 20}}));
  Channels channels(*speaker);

  // Returns only when the 20 ms utterance has ended. The spaces and the line break around the text
  // must be gone by the time the engine gets it, as the journal check below shows.
  runTask(speaker->speak(QStringLiteral("answer"), QStringLiteral("  The answer.\n"), std::nullopt));
  settle();

  EXPECT_EQ(channels.speaking, (Keys{QStringLiteral("answer"), std::nullopt}));
  EXPECT_TRUE(channels.held.isEmpty());
  EXPECT_EQ(fakeTtsJournal(), QStringList{QStringLiteral("say:Kal:The answer.")});
}

TEST_F(TtsSpeakerTest, BlankTextSaysAndSendsNothing) {
  auto speaker = speakerOver(engine(kEnglish));
  Channels channels(*speaker);

  // A language is given on purpose: the empty journal then also proves that blank text does not
  // even set the locale.
  runTask(speaker->speak(QStringLiteral("answer"), QStringLiteral(" \n\t "), QStringLiteral("en-US")));
  settle();

  EXPECT_TRUE(channels.speaking.isEmpty());
  EXPECT_TRUE(fakeTtsJournal().isEmpty());
}

TEST_F(TtsSpeakerTest, SpeakingAnotherKeyEndsTheFirstAndBothCallsReturn) {
  auto speaker = speakerOver(engine(kEnglish, {{"utteranceMs", kLong}}));
  Channels channels(*speaker);

  auto first = speaker->speak(QStringLiteral("A"), QStringLiteral("first"), std::nullopt);
  // Makes sure A is really under way before B is asked for; otherwise the order of the entries
  // below would not be certain.
  ASSERT_TRUE(waitUntil([&] { return channels.speaking.size() == 1; }));
  auto second = speaker->speak(QStringLiteral("B"), QStringLiteral("second"), std::nullopt);

  // The first speak waited for its own utterance, which the second one stopped.
  ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
  EXPECT_FALSE(second.isReady());
  // The nullopt between the keys is the end of A, sent before B is announced. The journal shows
  // the same order: the engine is stopped before the second say.
  EXPECT_EQ(channels.speaking, (Keys{QStringLiteral("A"), std::nullopt, QStringLiteral("B")}));
  EXPECT_EQ(fakeTtsJournal(), (QStringList{QStringLiteral("say:Kal:first"), QStringLiteral("stop"),
                                           QStringLiteral("say:Kal:second")}));

  runTask(speaker->stop());
  ASSERT_TRUE(waitUntil([&] { return second.isReady(); }));
  settle();
  EXPECT_EQ(channels.speaking,
            (Keys{QStringLiteral("A"), std::nullopt, QStringLiteral("B"), std::nullopt}));
}

TEST_F(TtsSpeakerTest, PauseThenResumeReadsTheWholeTextAgain) {
  auto speaker = speakerOver(engine(kEnglish, {{"utteranceMs", kLong}}));
  Channels channels(*speaker);

  auto speaking = speaker->speak(QStringLiteral("answer"), QStringLiteral("The whole text."), std::nullopt);
  // The fake cancels its timer on pause, so the held utterance cannot complete by itself.
  runTask(speaker->pause());
  ASSERT_TRUE(waitUntil([&] { return channels.held.size() == 1; }));
  EXPECT_EQ(channels.held, Keys{QStringLiteral("answer")});

  auto resumed = speaker->resume();
  ASSERT_TRUE(waitUntil([&] { return channels.held.size() == 2; }));
  EXPECT_EQ(channels.held, (Keys{QStringLiteral("answer"), std::nullopt}));
  // There is no "resume" entry: the speaker goes on by saying the whole text anew, and it does so
  // without a "stop" in between.
  EXPECT_EQ(fakeTtsJournal(), (QStringList{QStringLiteral("say:Kal:The whole text."), QStringLiteral("pause"),
                                           QStringLiteral("say:Kal:The whole text.")}));
  settle();
  // Still one utterance under way: the first speak is waiting for it too.
  EXPECT_EQ(channels.speaking, Keys{QStringLiteral("answer")});
  EXPECT_FALSE(speaking.isReady());

  // A single stop has to release both waiting calls, and the channel gets one nullopt for them,
  // not two.
  runTask(speaker->stop());
  ASSERT_TRUE(waitUntil([&] { return speaking.isReady() && resumed.isReady(); }));
  settle();
  EXPECT_EQ(channels.speaking, (Keys{QStringLiteral("answer"), std::nullopt}));
}

TEST_F(TtsSpeakerTest, ResumedReadingThatCompletesEndsTheUtteranceOnce) {
  // Long enough for the pause to arrive while the utterance still runs, short enough to let the
  // second reading complete.
  auto speaker = speakerOver(engine(kEnglish, {{"utteranceMs", 200}}));
  Channels channels(*speaker);

  auto speaking = speaker->speak(QStringLiteral("answer"), QStringLiteral("Short."), std::nullopt);
  runTask(speaker->pause());
  runTask(speaker->resume());
  ASSERT_TRUE(waitUntil([&] { return speaking.isReady(); }));
  settle();

  // One key and one end, although the engine was told to say the text twice.
  EXPECT_EQ(channels.speaking, (Keys{QStringLiteral("answer"), std::nullopt}));
  EXPECT_EQ(channels.held, (Keys{QStringLiteral("answer"), std::nullopt}));
}

TEST_F(TtsSpeakerTest, FailingSayEndsTheUtteranceWithoutThrowing) {
  auto speaker = speakerOver(engine(kEnglish, {{"failSay", true}}));
  Channels channels(*speaker);

  // The fake reports the error from within say itself, so the speaker has to cope with a failure
  // that arrives before that call has returned.
  EXPECT_NO_THROW(runTask(speaker->speak(QStringLiteral("answer"), QStringLiteral("text"), std::nullopt)));
  settle();
  EXPECT_EQ(channels.speaking, (Keys{QStringLiteral("answer"), std::nullopt}));

  // The next utterance is tried again, and fails the same quiet way.
  EXPECT_NO_THROW(runTask(speaker->speak(QStringLiteral("other"), QStringLiteral("more"), std::nullopt)));
  settle();
  // Two entries for each utterance: answer, nullopt, other, nullopt.
  EXPECT_EQ(channels.speaking.size(), 4);
  // Exactly one entry: a failed say is not repeated by the speaker.
  EXPECT_EQ(fakeTtsJournal().count(QStringLiteral("say:Kal:more")), 1);
}

TEST_F(TtsSpeakerTest, FailingPauseStopsInstead) {
  auto speaker = speakerOver(engine(kEnglish, {{"utteranceMs", kLong}, {"failPause", true}}));
  Channels channels(*speaker);

  auto speaking = speaker->speak(QStringLiteral("answer"), QStringLiteral("text"), std::nullopt);
  // The failed pause leaves the fake in Error, where its stop changes no state. The speaker
  // therefore cannot count on a Ready signal after that stop to end the utterance.
  runTask(speaker->pause());
  ASSERT_TRUE(waitUntil([&] { return speaking.isReady(); }));
  settle();

  EXPECT_EQ(channels.speaking, (Keys{QStringLiteral("answer"), std::nullopt}));
  // The pause is announced and then withdrawn, so a listener is not left showing a held utterance.
  EXPECT_EQ(channels.held, (Keys{QStringLiteral("answer"), std::nullopt}));
  EXPECT_EQ(fakeTtsJournal(),
            (QStringList{QStringLiteral("say:Kal:text"), QStringLiteral("pause"), QStringLiteral("stop")}));
}

TEST_F(TtsSpeakerTest, AvailabilityCountsTheVoicesOfEveryLanguage) {
  struct Case {
    const char* name;
    QString engineName;
    // In the second case the engine starts in en_US, where it lists no voice, while Sara exists
    // under da_DK. Asking for the current locale's voices alone would wrongly give false.
    QVariantMap parameters;
    bool available;
  };
  const QString fake = QStringLiteral("cartolan-fake");
  const QList<Case> cases = {
      {"no voices", fake, engine({}), false},
      {"only a voice of another language than the current one", fake,
       engine({QStringLiteral("Sara@da_DK")}, {{"locale", QStringLiteral("en_US")}}), true},
      {"a voice of the current language", fake, engine(kEnglish), true},
      {"no such engine", QStringLiteral("no-such-engine"), {}, false},
  };
  for (const Case& c : cases) {
    TtsSpeaker speaker(std::make_unique<QtSpeechPlugin>(c.engineName, c.parameters));
    EXPECT_EQ(runTask(speaker.isAvailable()), c.available) << c.name;
  }
}

TEST_F(TtsSpeakerTest, LanguageWithAVoiceIsChosenAndOneWithoutKeepsTheCurrentVoice) {
  // An utterance of 5 ms keeps the five speaks below quick, as each is run to its end.
  auto speaker = speakerOver(
      engine({QStringLiteral("Kal@en_US"), QStringLiteral("Sara@da_DK")}, {{"utteranceMs", 5}}));
  // Listing the voices visits every language and comes back to the first.
  ASSERT_TRUE(runTask(speaker->isAvailable()));

  const auto say = [&](const char* text, std::optional<QString> language) {
    runTask(speaker->speak(QStringLiteral("k"), QString::fromUtf8(text), std::move(language)));
  };
  // Drops the setLocale entries left by the listing, so the checks below see only what the speaks
  // caused.
  fakeTtsJournal().clear();
  say("one", std::nullopt);
  say("to", QStringLiteral("da-DK"));
  say("trois", QStringLiteral("fr-FR"));
  say("four", std::nullopt);
  say("five", QStringLiteral("en-US"));

  // Only the say entries are compared; how often the locale is set along the way is left open.
  const QStringList said = fakeTtsJournal().filter(QStringLiteral("say:"));
  // "to" switches to Sara. French has no voice and "four" names no language, so both stay with her
  // until en-US brings Kal back.
  EXPECT_EQ(said, (QStringList{QStringLiteral("say:Kal:one"), QStringLiteral("say:Sara:to"),
                               QStringLiteral("say:Sara:trois"), QStringLiteral("say:Sara:four"),
                               QStringLiteral("say:Kal:five")}));
  // A language without a voice is never set on the engine.
  EXPECT_FALSE(fakeTtsJournal().contains(QStringLiteral("setLocale:fr_FR")));
}

TEST_F(TtsSpeakerTest, NothingIsSentAfterDispose) {
  auto speaker = speakerOver(engine(kEnglish, {{"utteranceMs", kLong}}));
  Channels channels(*speaker);

  auto speaking = speaker->speak(QStringLiteral("answer"), QStringLiteral("text"), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return channels.speaking.size() == 1; }));
  // Stops the engine and lets the waiting speak return, yet sends no nullopt: the channel still
  // holds just the one key below.
  runTask(speaker->dispose());
  ASSERT_TRUE(waitUntil([&] { return speaking.isReady(); }));
  // Both calls must return instead of hanging, and neither may reach the engine, whose journal
  // ends with the "stop" from dispose.
  runTask(speaker->speak(QStringLiteral("late"), QStringLiteral("late text"), std::nullopt));
  runTask(speaker->pause());
  settle();

  EXPECT_EQ(channels.speaking, Keys{QStringLiteral("answer")});
  EXPECT_EQ(fakeTtsJournal(), (QStringList{QStringLiteral("say:Kal:text"), QStringLiteral("stop")}));
}

TEST_F(TtsSpeakerTest, DestroyingTheSpeakerMidUtteranceLetsTheWaitingSpeakFinish) {
  auto speaker = speakerOver(engine(kEnglish, {{"utteranceMs", kLong}}));
  auto speaking = speaker->speak(QStringLiteral("answer"), QStringLiteral("text"), std::nullopt);
  // The speak is suspended at this point, so its coroutine has to finish although the speaker it
  // was called on no longer exists.
  speaker.reset();
  EXPECT_TRUE(waitUntil([&] { return speaking.isReady(); }));
}

// Qt's default engine on this machine (flite, when installed) is what the
// app uses; with it the speaker must find voices.
TEST_F(TtsSpeakerTest, DefaultEngineOffersVoicesWhenFliteIsInstalled) {
  // Skipped instead of failed, since the installed engines depend on the machine and not on this
  // code.
  if (!QTextToSpeech::availableEngines().contains(QStringLiteral("flite")))
    GTEST_SKIP() << "no flite engine installed";
  TtsSpeaker speaker;
  EXPECT_TRUE(runTask(speaker.isAvailable()));
}

}  // namespace
}  // namespace cartolan
