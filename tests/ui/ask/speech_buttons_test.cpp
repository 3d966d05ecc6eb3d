// The read-aloud and microphone controls, over a recording speaker and a
// scripted dictation (this desktop has no recogniser), and over the real
// dictation, which offers no microphone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "speech/language_of.h"
#include "speech/speech_to_text_dictation.h"
#include "support/recording_speaker.h"
#include "support/screen_kit.h"
#include "support/scripted_dictation.h"
#include "ui/ask/mic_button.h"
#include "ui/ask/speak_button.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::click;
using test::findByText;
using test::RecordingSpeaker;
using test::ScriptedDictation;
using test::showScreen;
using test::waitUntil;

// The button is given a function for its text, not the text itself, and this test pins when that
// function counts: at the press. The looks are waited for because they follow what the speaker
// reports, and the test does not assume that the report has arrived when the click returns.
TEST(SpeakButton, ReadsTheLatestTextUnderItsKeyAndFollowsTheSpeaker) {
  RecordingSpeaker speaker;
  QString text = QStringLiteral("first draft");
  // The lambda captures text by reference, so the assignment further down changes what the next
  // press reads without the button being told.
  SpeakButton button(&speaker, QStringLiteral("answer"), [&] { return text; }, 16);
  showScreen(&button, QSize(120, 40));
  EXPECT_EQ(button.look(), SpeakButton::Look::idle);
  ASSERT_TRUE(button.readButton()->isVisible());
  EXPECT_FALSE(button.pauseButton()->isVisible());
  EXPECT_EQ(button.readButton()->toolTip(), QStringLiteral("Read aloud"));
  EXPECT_EQ(button.readButton()->accessibleName(), QStringLiteral("Read aloud"));
  // The read button must stay at least 32 pixels wide and high to be easy to hit, whatever size
  // its icon has.
  EXPECT_GE(button.readButton()->width(), 32);
  EXPECT_GE(button.readButton()->height(), 32);

  text = QStringLiteral("The king and the people of the land were at war with the rest of them.");
  click(button.readButton());
  ASSERT_EQ(speaker.spoken.size(), 1);
  EXPECT_EQ(speaker.spoken[0].key, QStringLiteral("answer"));
  EXPECT_EQ(speaker.spoken[0].text, text) << "the text at the moment of pressing";
  // The expected language is worked out by the same function from the new text. A button that kept
  // the language of "first draft" would be caught only if the two texts give different languages.
  EXPECT_EQ(speaker.spoken[0].language, languageOf(text));

  ASSERT_TRUE(waitUntil([&] { return button.look() == SpeakButton::Look::reading; }));
  EXPECT_FALSE(button.readButton()->isVisible());
  EXPECT_EQ(button.pauseButton()->toolTip(), QStringLiteral("Pause"));
  EXPECT_EQ(button.stopButton()->toolTip(), QStringLiteral("Stop"));
  EXPECT_TRUE(button.stopButton()->isVisible());

  // One button both pauses and resumes. The look decides which: a press while reading pauses, a
  // press while held resumes, and the tool tip names what the next press will do.
  click(button.pauseButton());
  EXPECT_EQ(speaker.pauses, 1);
  ASSERT_TRUE(waitUntil([&] { return button.look() == SpeakButton::Look::held; }));
  EXPECT_EQ(button.pauseButton()->toolTip(), QStringLiteral("Resume"));
  click(button.pauseButton());
  EXPECT_EQ(speaker.resumes, 1);
  ASSERT_TRUE(waitUntil([&] { return button.look() == SpeakButton::Look::reading; }));
  EXPECT_EQ(button.pauseButton()->toolTip(), QStringLiteral("Pause"));

  // Stopping ends in the idle look, not the held one, so the read button comes back and the next
  // press would start from the beginning of a reading.
  click(button.stopButton());
  EXPECT_EQ(speaker.stops, 1);
  ASSERT_TRUE(waitUntil([&] { return button.look() == SpeakButton::Look::idle; }));
  EXPECT_TRUE(button.readButton()->isVisible());
}

// Two buttons share one speaker, and only the key tells each whether the reading is its own. A
// button that looked at the speaker's state alone would light up together with the other.
TEST(SpeakButton, AnotherKeyBeingReadLeavesItIdleAndAPressTakesOver) {
  RecordingSpeaker speaker;
  SpeakButton passage(&speaker, QStringLiteral("passage:3"), [] { return QStringLiteral("a passage"); });
  SpeakButton answer(&speaker, QStringLiteral("answer"), [] { return QStringLiteral("an answer"); });
  showScreen(&passage, QSize(120, 40));
  showScreen(&answer, QSize(120, 40));
  click(answer.readButton());
  ASSERT_TRUE(waitUntil([&] { return answer.look() == SpeakButton::Look::reading; }));
  EXPECT_EQ(passage.look(), SpeakButton::Look::idle);
  EXPECT_TRUE(passage.readButton()->isVisible());

  click(answer.pauseButton());
  ASSERT_TRUE(waitUntil([&] { return answer.look() == SpeakButton::Look::held; }));
  EXPECT_EQ(passage.look(), SpeakButton::Look::idle) << "another key held leaves it idle too";

  // The answer is still held when the passage is pressed, and nobody stops it first. The one press
  // must start the new reading, and the answer must drop from held to idle once the speaker moves
  // to the other key.
  click(passage.readButton());
  ASSERT_TRUE(waitUntil([&] { return passage.look() == SpeakButton::Look::reading; }));
  EXPECT_EQ(answer.look(), SpeakButton::Look::idle);
  EXPECT_EQ(speaker.spoken.last().key, QStringLiteral("passage:3"));
}

TEST(SpeakButton, WithoutASpeakerItTakesNoSpace) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  // Margins and spacing are zero so that the row's width hint can be compared directly with the
  // label's. A button that still took part in the layout would make the row wider than its label.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* label = new QLabel(QStringLiteral("Answer"));
  auto* button = new SpeakButton(nullptr, QStringLiteral("answer"), [] { return QStringLiteral("x"); });
  layout->addWidget(label);
  layout->addWidget(button);
  showScreen(&row, QSize(300, 40));
  EXPECT_FALSE(button->isVisible());
  EXPECT_EQ(layout->sizeHint().width(), label->sizeHint().width());
}

// A window whose page holds a microphone; the heard texts are collected.
class Mic : public ::testing::Test {
 protected:
  // The depth is taken after the page has been opened, so it means the page with nothing above it.
  // The online question test compares with it to tell that its dialog has closed.
  void SetUp() override {
    window.navigator()->open(Route::page(QStringLiteral("ask"), [] { return new Page; }));
    row = new QHBoxLayout(window.navigator()->topPage());
    // The stretch goes in first and each microphone is inserted at index 0, so the buttons stay
    // ahead of the stretch and keep their own width.
    row->addStretch();
    pageDepth = window.navigator()->depth();
  }

  // Support is an optional that stays empty until the dictation has answered, so this waits for an
  // answer of either kind before a test looks at the button. The check is an EXPECT because a
  // fatal assertion cannot be used in a function that returns a value.
  MicButton* make(Dictation* with) {
    // Each hand-over appends one entry, so the list shows how often the button delivered as well
    // as what it delivered.
    auto* mic = new MicButton(with, [this](const QString& text) { texts << text; }, 18,
                              window.navigator()->topPage());
    row->insertWidget(0, mic);
    showScreen(&window);
    EXPECT_TRUE(waitUntil([&] { return mic->isSupported().has_value(); }));
    return mic;
  }

  std::optional<QString> snack() const { return window.snackBars()->currentText(); }

  MainWindow window;
  QHBoxLayout* row = nullptr;
  int pageDepth = 0;
  ScriptedDictation dictation;
  QStringList texts;
};

// There are three ways to have no microphone: no dictation at all, one that says it is
// unsupported, and the real one on this desktop. All must end in the same hidden button.
TEST_F(Mic, NotSupportedItShowsNothing) {
  ScriptedDictation unsupported;
  unsupported.supported = false;
  SpeechToTextDictation real;
  MicButton* withNone = make(nullptr);
  MicButton* withUnsupported = make(&unsupported);
  MicButton* withReal = make(&real);
  for (MicButton* mic : {withNone, withUnsupported, withReal}) {
    // Comparing with false is stricter than negating: an optional that has no answer yet is not
    // equal to false and would fail here.
    EXPECT_EQ(mic->isSupported(), false);
    EXPECT_FALSE(mic->isVisible());
  }
}

TEST_F(Mic, ARunHandsOverWhatWasHeardOnceAndNothingWhenNothingWasHeard) {
  MicButton* mic = make(&dictation);
  ASSERT_TRUE(mic->isVisible());
  EXPECT_EQ(mic->button()->toolTip(), QStringLiteral("Say your question — heard on this device"));
  EXPECT_GE(mic->button()->width(), 32);

  // Each entry serves one press. The first hears nothing, the second only spaces, and the third
  // hears "where" and then a longer text that replaces it. Only the third leaves something after
  // trimming, so three runs give one hand-over.
  dictation.script = {{{}, std::nullopt, false},
                      {{QStringLiteral("   ")}, std::nullopt, false},
                      {{QStringLiteral("where"), QStringLiteral("  where is the map  ")}, std::nullopt, false}};
  for (int run = 1; run <= 3; ++run) {
    click(mic->button());
    ASSERT_EQ(dictation.listens.size(), run);
    // The run must be over before the next press, because a press during listening stops the run
    // instead of starting another.
    ASSERT_TRUE(waitUntil([&] { return !mic->isListening(); }));
  }
  EXPECT_EQ(texts, QStringList{QStringLiteral("where is the map")});
  EXPECT_FALSE(dictation.listens[0].allowOnline);
  EXPECT_EQ(dictation.listens[0].locale, currentLanguageTag());
  // The recogniser gets a tag with hyphens, such as en-US, and not the underscore form that
  // QLocale::name gives.
  EXPECT_FALSE(currentLanguageTag().contains(QLatin1Char('_')));
}

// No script is set here, so the run stays open until the second press. Every heard text is the
// whole question so far, so the last one replaces the earlier one and is not added to it.
TEST_F(Mic, ASecondPressStopsListeningAndHandsOverTheTextSoFar) {
  MicButton* mic = make(&dictation);
  click(mic->button());
  ASSERT_TRUE(mic->isListening());
  EXPECT_EQ(mic->button()->toolTip(), QStringLiteral("Stop listening"));
  dictation.hear(QStringLiteral("how tall"));
  dictation.hear(QStringLiteral("how tall was the lighthouse"));
  click(mic->button());
  EXPECT_EQ(dictation.stops, 1);
  ASSERT_TRUE(waitUntil([&] { return !mic->isListening(); }));
  EXPECT_EQ(texts, QStringList{QStringLiteral("how tall was the lighthouse")});
  EXPECT_EQ(mic->button()->toolTip(), QStringLiteral("Say your question — heard on this device"));
}

TEST_F(Mic, EachProblemEndsTheRunWithItsMessage) {
  MicButton* mic = make(&dictation);
  const std::pair<DictationProblem, QString> cases[] = {
      {DictationProblem::noPermission, QStringLiteral("Cartolan needs permission to use the microphone.")},
      {DictationProblem::unsupported, QStringLiteral("This device has no speech recognition.")},
      {DictationProblem::failed, QStringLiteral("The microphone could not be started.")},
  };
  for (const auto& [problem, message] : cases) {
    // An older message is already on show, so the check proves that the problem's message takes
    // its place at once and does not queue behind it.
    window.snackBars()->show(QStringLiteral("an earlier message"));
    // Half a question is heard before the problem arrives, which lets the last check show that a
    // failed run drops text it already had.
    dictation.script = {{{QStringLiteral("half a question")}, problem, false}};
    click(mic->button());
    ASSERT_TRUE(waitUntil([&] { return !mic->isListening(); }));
    EXPECT_EQ(snack(), message);
  }
  EXPECT_TRUE(texts.isEmpty()) << "a failed run hands nothing over";
}

TEST_F(Mic, WithoutAnOnDeviceModelItAsksBeforeSendingTheQuestionOnline) {
  MicButton* mic = make(&dictation);
  // The entries are used in order: the first press fails on the device, agreeing runs the second
  // entry online, and the next press fails on the device again.
  dictation.script = {{{}, DictationProblem::onDeviceUnavailable, false},
                      {{QStringLiteral("sent once")}, std::nullopt, false},
                      {{}, DictationProblem::onDeviceUnavailable, false}};
  click(mic->button());
  ASSERT_TRUE(waitUntil([&] { return findByText(&window, QStringLiteral("Send it this once")) != nullptr; }));
  EXPECT_NE(findByText(&window, QStringLiteral("Send this question to be transcribed?")), nullptr);
  EXPECT_NE(findByText(&window, QStringLiteral("This phone has no offline speech model for your language, so the "
                                               "only way to hear you is to send the recording of your question to "
                                               "the system's speech service — Google, on Android.\n\nOnly what you "
                                               "say into this box would be sent. Your files are not part of it, and "
                                               "nothing you have indexed leaves this device.\n\nYou will be asked "
                                               "again next time.")),
            nullptr);
  click(findByText(&window, QStringLiteral("Send it this once")));
  // Both conditions are needed. Not listening is also true while the question is on show, before
  // the second run has started.
  ASSERT_TRUE(waitUntil([&] { return dictation.listens.size() == 2 && !mic->isListening(); }));
  EXPECT_TRUE(dictation.listens[1].allowOnline);
  EXPECT_EQ(texts, QStringList{QStringLiteral("sent once")});

  // The next press asks again; declining starts nothing.
  click(mic->button());
  ASSERT_EQ(dictation.listens.size(), 3);
  // Consent covers one run only, so the third listen starts on the device again and has to ask
  // anew.
  EXPECT_FALSE(dictation.listens[2].allowOnline);
  ASSERT_TRUE(waitUntil([&] { return findByText(&window, QStringLiteral("Type it instead")) != nullptr; }));
  click(findByText(&window, QStringLiteral("Type it instead")));
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == pageDepth; }));
  // Pending events get a turn first, so a run that declining had wrongly queued would show in the
  // count below.
  QApplication::processEvents();
  EXPECT_EQ(dictation.listens.size(), 3);
  EXPECT_FALSE(mic->isListening());
}

// The button goes away in the middle of a run that has already heard something. The run must close
// during the delete itself, its release may follow later, and the heard text must never reach the
// callback.
TEST_F(Mic, DestroyingTheButtonEndsItsListeningRun) {
  MicButton* mic = make(&dictation);
  click(mic->button());
  dictation.hear(QStringLiteral("never handed over"));
  ASSERT_TRUE(dictation.isOpen());
  delete mic;
  EXPECT_FALSE(dictation.isOpen());
  ASSERT_TRUE(waitUntil([&] { return dictation.lastReleased(); }));
  EXPECT_TRUE(texts.isEmpty());
}

}  // namespace
}  // namespace cartolan
