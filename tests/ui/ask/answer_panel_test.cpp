// The answer panel over a real controller driven by scripted answer sources:
// the two choices, the output as it grows, the note and the failure, the
// actions of a finished answer, and the on-device option without its model.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "answer/answer_controller.h"
#include "support/recording_speaker.h"
#include "support/scripted_answer_source.h"
#include "support/screen_kit.h"
#include "ui/ask/answer_panel.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/snack_bar.h"
#include "ui/ask/speak_button.h"

namespace cartolan {
namespace {

using test::click;
using test::Hold;
using test::RecordingSpeaker;
using test::ScriptedAnswerSource;
using test::showScreen;
using test::Step;
using test::waitUntil;

// Used both to build the controller and as the expected value, in the quoted heading and in what
// the note action receives, so the tests compare against one text.
const QString kQuestion = QStringLiteral("Who kept the harbour ledger?");

// Numbers the passages from 1: passages(2) gives "Ledger 1.pdf", "Passage 1", "p. 1" and then the
// same three with 2. With n = 0 the loop never runs and the list is empty, which is the case that
// keeps the panel hidden.
QList<AnswerPassage> passages(int n) {
  QList<AnswerPassage> list;
  for (int i = 1; i <= n; ++i)
    list << AnswerPassage{QStringLiteral("Ledger %1.pdf").arg(i), QStringLiteral("Passage %1").arg(i),
                          QStringLiteral("p. %1").arg(i), true};
  return list;
}

// A window with a snack bar host holding the panel over its own controller.
struct PanelWindow {
  // A null onDevice stands for a computer without the model. The default of two passages is enough
  // to make the panel appear, and the default empty actions give it no callbacks.
  explicit PanelWindow(std::shared_ptr<AnswerSource> online, std::shared_ptr<AnswerSource> onDevice, int passageCount = 2,
                       AnswerPanel::Actions actions = {}) {
    controller = new AnswerController(kQuestion, &window);
    // Set before the panel is built, so the panel starts out with the final passage count.
    controller->setPassages(passages(passageCount));
    auto* column = new QVBoxLayout(&window);
    panel = new AnswerPanel(controller, std::move(online), std::move(onDevice), &speaker, std::move(actions));
    // The panel is created without a parent; adding it to the window's layout makes it a child of
    // the window, which then owns it.
    column->addWidget(panel);
    // The stretch takes the spare height of the 900 pixel window, so the panel isn't pulled taller
    // than it needs.
    column->addStretch();
    snack = new SnackBarHost(&window);
    showScreen(&window, QSize(560, 900));
  }

  // Asks whether the part would be visible once the window is, so the result doesn't depend on the
  // window's own state. A null part counts as not shown, so where a part must exist or must be
  // absent a test compares the pointer itself.
  bool shows(QWidget* part) const { return part && part->isVisibleTo(&window); }

  QWidget window;
  RecordingSpeaker speaker;
  AnswerController* controller = nullptr;
  AnswerPanel* panel = nullptr;
  SnackBarHost* snack = nullptr;
};

// The tests keep the returned pointer beside the one given to the panel, to release a Hold or read
// the requests afterwards.
std::shared_ptr<ScriptedAnswerSource> source(QList<Step> script, bool onDevice) {
  return std::make_shared<ScriptedAnswerSource>(std::move(script), onDevice);
}

TEST(AnswerPanel, TakesNoSpaceWithoutPassagesInEveryPhase) {
  // The Hold stops the script after its first token, so the composing phase can be checked before
  // release() lets the script reach AnswerDone.
  auto online = source({AnswerToken{QStringLiteral("Text")}, Hold{}, AnswerDone{}}, false);
  PanelWindow w(online, nullptr, 0);
  EXPECT_FALSE(w.panel->isVisible());
  EXPECT_EQ(w.panel->height() * int(w.panel->isVisible()), 0);
  // Started on the controller directly, because a hidden panel has no option to click.
  auto running = w.controller->compose(online);
  EXPECT_EQ(w.controller->phase(), AnswerPhase::composing);
  EXPECT_FALSE(w.panel->isVisible());
  online->release();
  ASSERT_TRUE(waitUntil([&] { return w.controller->phase() == AnswerPhase::finished; }));
  EXPECT_FALSE(w.panel->isVisible());
}

// Covers the singular for 1, the plural for 2, and 1234 written without a thousands separator. The
// leading space in each expected fragment keeps a longer number that merely ends in the same
// digits from matching.
TEST(AnswerPanel, OffersBothPlacesWithThePassageCountInPlainDigits) {
  for (const auto& [count, words] : {std::pair{1, QStringLiteral(" 1 passage from your documents, ")},
                                     std::pair{2, QStringLiteral(" 2 passages from your documents, ")},
                                     std::pair{1234, QStringLiteral(" 1234 passages from your documents, ")}}) {
    SCOPED_TRACE(count);
    PanelWindow w(source({}, false), source({}, true), count);
    ASSERT_TRUE(w.panel->isVisible());
    const QString texts = test::visibleTexts(w.panel).join(QLatin1Char('\n'));
    EXPECT_TRUE(texts.contains(QStringLiteral("Answer this question")));
    EXPECT_TRUE(texts.contains(QStringLiteral("“") + kQuestion + QStringLiteral("”")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Where should the answer be computed?")));
    EXPECT_EQ(w.panel->onDeviceOption()->text(), QStringLiteral("Compute on this computer"));
    EXPECT_EQ(w.panel->onlineOption()->text(), QStringLiteral("Compute on online server"));
    EXPECT_EQ(w.panel->onDeviceOption()->description(),
              QStringLiteral("From your files, by the AI model on this computer. Nothing leaves the computer."));
    EXPECT_TRUE(w.panel->onlineOption()->description().contains(words)) << w.panel->onlineOption()->description().toStdString();
    EXPECT_TRUE(texts.contains(w.panel->onlineOption()->description()));
    EXPECT_FALSE(w.shows(w.panel->answerText()));
  }
}

TEST(AnswerPanel, ShowsTheAnswerGrowingThenItsActionsWithTheNote) {
  // The two Holds cut the answer into three stages that can each be checked: the first token
  // alone, both tokens, and the finished answer with its note.
  auto onDevice = source({AnswerToken{QStringLiteral("The harbour master ")}, Hold{},
                          AnswerToken{QStringLiteral("kept it [1].")}, Hold{},
                          AnswerNote{QStringLiteral("Two passages were too long and were shortened.")}, AnswerDone{}},
                         true);
  QStringList noted;
  QStringList shared;
  AnswerPanel::Actions actions;
  // Takes its strings by value so that they live in the coroutine's own frame. The lists it and
  // the share action write to are declared before the window and so outlive the panel that calls
  // them.
  actions.note = [&](QString question, QString answer) -> QCoro::Task<> {
    noted << question << answer;
    co_return;
  };
  actions.share = [&](QString answer) -> QCoro::Task<> {
    shared << answer;
    co_return;
  };
  PanelWindow w(source({}, false), onDevice, 2, actions);

  click(w.panel->onDeviceOption());
  ASSERT_TRUE(waitUntil([&] { return onDevice->holding(); }));
  EXPECT_EQ(w.controller->phase(), AnswerPhase::composing);
  EXPECT_FALSE(w.shows(w.panel->onDeviceOption()));
  EXPECT_TRUE(w.shows(w.panel->progress()));
  EXPECT_EQ(w.panel->sourceLabel()->text(), QStringLiteral("On this device"));
  // The trailing space must survive: it is what separates this token from "kept it [1]." when the
  // next one is appended.
  EXPECT_EQ(w.panel->answerText()->answerText(), QStringLiteral("The harbour master "));
  EXPECT_FALSE(w.shows(w.panel->againButton())) << "no actions while composing";
  EXPECT_FALSE(w.shows(w.panel->speakButton()));

  onDevice->release();
  ASSERT_TRUE(waitUntil([&] { return onDevice->holding(); }));
  EXPECT_EQ(w.panel->answerText()->answerText(), QStringLiteral("The harbour master kept it [1]."));
  EXPECT_TRUE(w.shows(w.panel->progress()));

  onDevice->release();
  ASSERT_TRUE(waitUntil([&] { return w.controller->phase() == AnswerPhase::finished; }));
  EXPECT_FALSE(w.shows(w.panel->progress()));
  EXPECT_TRUE(w.shows(w.panel->speakButton()));
  EXPECT_TRUE(w.shows(w.panel->noteLabel()));
  EXPECT_EQ(w.panel->noteLabel()->text(), QStringLiteral("Two passages were too long and were shortened."));
  // Both positions are mapped to the panel, since a widget's own y is relative to its direct
  // parent and the two might not share one. The note has to start lower than the answer.
  EXPECT_GT(w.panel->noteLabel()->mapTo(w.panel, QPoint()).y(), w.panel->answerText()->mapTo(w.panel, QPoint()).y());
  EXPECT_FALSE(w.shows(w.panel->failureLabel()));
  EXPECT_TRUE(w.shows(w.panel->noteButton()));
  EXPECT_TRUE(w.shows(w.panel->shareButton()));
  EXPECT_EQ(w.panel->againButton()->text(), QStringLiteral("Ask again"));

  click(w.panel->speakButton()->readButton());
  ASSERT_EQ(w.speaker.spoken.size(), 1);
  EXPECT_EQ(w.speaker.spoken[0].key, QStringLiteral("answer"));
  // The text is handed over with its citation marker, exactly as the panel holds it.
  EXPECT_EQ(w.speaker.spoken[0].text, QStringLiteral("The harbour master kept it [1]."));
  click(w.panel->noteButton());
  // Question and answer go into one flat list, so a single call leaves exactly two entries and a
  // second call would make the comparison fail.
  EXPECT_EQ(noted, (QStringList{kQuestion, QStringLiteral("The harbour master kept it [1].")}));
  click(w.panel->shareButton());
  EXPECT_EQ(shared, QStringList{QStringLiteral("The harbour master kept it [1].")});

  click(w.panel->againButton());
  // Asking again only returns to the choice; nothing is composed until an option is clicked.
  EXPECT_EQ(w.controller->phase(), AnswerPhase::idle);
  EXPECT_TRUE(w.shows(w.panel->onDeviceOption())) << "both choices again after Ask again";
  EXPECT_TRUE(w.shows(w.panel->onlineOption()));
  EXPECT_FALSE(w.shows(w.panel->answerText()));
}

TEST(AnswerPanel, AFailureWithoutTextShowsOnlyItsMessageAndTheWayBack) {
  struct Case {
    const char* name;
    bool retryable;
    QString again;
  };
  // The two cases differ only in the retryable flag, which decides the wording of the button:
  // "Choose again" for a final failure, "Ask again" for a retryable one.
  for (const Case& c : {Case{"final", false, QStringLiteral("Choose again")},
                        Case{"retryable", true, QStringLiteral("Ask again")}}) {
    SCOPED_TRACE(c.name);
    // The failure is the first step, with no token before it, so there is no answer text to show,
    // read aloud or pass on.
    auto online = source({AnswerFailed{QStringLiteral("The service is busy."), c.retryable}}, false);
    PanelWindow w(online, nullptr);
    click(w.panel->onlineOption());
    ASSERT_TRUE(waitUntil([&] { return w.controller->phase() == AnswerPhase::finished; }));
    EXPECT_TRUE(w.shows(w.panel->failureLabel()));
    EXPECT_EQ(w.panel->failureLabel()->text(), QStringLiteral("The service is busy."));
    EXPECT_FALSE(w.shows(w.panel->answerText()));
    EXPECT_FALSE(w.shows(w.panel->speakButton()));
    EXPECT_FALSE(w.shows(w.panel->noteButton()));
    EXPECT_FALSE(w.shows(w.panel->shareButton()));
    EXPECT_FALSE(w.shows(w.panel->noteLabel()));
    EXPECT_TRUE(w.shows(w.panel->againButton()));
    EXPECT_EQ(w.panel->againButton()->text(), c.again);
  }
}

TEST(AnswerPanel, TheOnlineLabelStaysAfterFinishingAndGoesWithAnOnDeviceAnswer) {
  auto online = source({AnswerToken{QStringLiteral("Online text.")}, AnswerDone{}}, false);
  auto onDevice = source({AnswerToken{QStringLiteral("Local text.")}, AnswerDone{}}, true);
  PanelWindow w(online, onDevice);
  click(w.panel->onlineOption());
  ASSERT_TRUE(waitUntil([&] { return w.controller->phase() == AnswerPhase::finished; }));
  EXPECT_EQ(w.panel->sourceLabel()->text(), QStringLiteral("Computed online by Vantorel"));
  EXPECT_TRUE(w.shows(w.panel->sourceLabel()));
  // Choosing the online option is what gives the agreement, and the request that reaches the
  // source has to carry it.
  EXPECT_TRUE(online->requests().at(0).onlineAgreed);

  // Takes the phase back to idle, so the wait for finished below can't be satisfied by the first
  // answer.
  click(w.panel->againButton());
  click(w.panel->onDeviceOption());
  ASSERT_TRUE(waitUntil([&] { return w.controller->phase() == AnswerPhase::finished; }));
  EXPECT_EQ(w.panel->sourceLabel()->text(), QStringLiteral("On this device"));
  // The second answer replaces the first; the online text isn't kept in front of it.
  EXPECT_EQ(w.panel->answerText()->answerText(), QStringLiteral("Local text."));
}

TEST(AnswerPanel, WithoutTheModelTheOnDeviceOptionLooksDisabledAndTellsWhy) {
  auto online = source({AnswerToken{QStringLiteral("Text")}, AnswerDone{}}, false);
  {
    PanelWindow w(online, nullptr);
    AnswerOption* option = w.panel->onDeviceOption();
    // Qt delivers no mouse or key input to a disabled widget, so the option stays enabled in order
    // to explain itself, while its accessible state reports it as disabled and still focusable.
    EXPECT_TRUE(option->isEnabled()) << "it must still take the click";
    EXPECT_FALSE(option->hasAction());
    EXPECT_EQ(option->description(), QStringLiteral("From your files, by the AI model on this computer. Needs a 2,4 GB "
                                                    "download. Nothing would leave the computer."));
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(option);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->role(), QAccessible::Button);
    EXPECT_TRUE(a11y->state().disabled);
    EXPECT_TRUE(a11y->state().focusable);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Compute on this computer"));
    QAccessibleInterface* onlineA11y = QAccessible::queryAccessibleInterface(w.panel->onlineOption());
    EXPECT_FALSE(onlineA11y->state().disabled);
    // Without the action the button isn't created at all, rather than being created and hidden.
    EXPECT_EQ(w.panel->getModelButton(), nullptr) << "no get-model action given";
    EXPECT_EQ(option->focusPolicy(), Qt::StrongFocus);

    click(option);
    EXPECT_EQ(w.snack->currentText(),
              QStringLiteral("The on-device model has not been downloaded to this computer yet."));
    EXPECT_EQ(w.controller->phase(), AnswerPhase::idle);
    // The click ends in the message alone: the phase stays idle, and the online source isn't used
    // as a substitute.
    EXPECT_TRUE(online->requests().isEmpty());

    // Pressed from the keyboard it tells the same.
    w.snack->hideCurrent();
    // The earlier message has been hidden, so the same text must now come from the key press.
    option->setFocus();
    test::pressKey(option, Qt::Key_Space);
    EXPECT_EQ(w.snack->currentText(),
              QStringLiteral("The on-device model has not been downloaded to this computer yet."));
    EXPECT_EQ(w.controller->phase(), AnswerPhase::idle);
  }
  {
    int asked = 0;
    AnswerPanel::Actions actions;
    // Supplying this action is what makes the button exist. The counter shows that one click calls
    // it once, and the phase check that it starts no answer.
    actions.getModel = [&] { ++asked; };
    PanelWindow w(online, nullptr, 2, actions);
    ASSERT_NE(w.panel->getModelButton(), nullptr);
    EXPECT_TRUE(w.shows(w.panel->getModelButton()));
    EXPECT_EQ(w.panel->getModelButton()->text(), QStringLiteral("Get the model"));
    click(w.panel->getModelButton());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(w.controller->phase(), AnswerPhase::idle);
    // Computed on this computer, labelled without the on-device composer.
    auto local = source({AnswerToken{QStringLiteral("Text")}, AnswerDone{}}, true);
    // Run through the controller, since this panel was given no on-device source to start from its
    // option.
    auto running = w.controller->compose(local);
    ASSERT_TRUE(waitUntil([&] { return w.controller->phase() == AnswerPhase::finished; }));
    // A panel that has an on-device source labels such an answer "On this device", as the tests
    // above expect; this one has none and uses the longer wording.
    EXPECT_EQ(w.panel->sourceLabel()->text(), QStringLiteral("Computed on this computer"));
  }
}

}  // namespace
}  // namespace cartolan
