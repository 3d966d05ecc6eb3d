// Screen states of the answer panel (the two choices, with and without the
// on-device model, an answer arriving, a finished answer with its note, a
// failure) and of the share preview (own files, an online answer, the
// confirmation after publishing to the stand-in service).
#include <QObject>
#include <QVBoxLayout>
#include <memory>

#include "answer/answer_controller.h"
#include "support/recording_speaker.h"
#include "support/scripted_answer_source.h"
#include "support/screen_catalogue.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/stand_in_shares.h"
#include "support/state_page.h"
#include "ui/ask/answer_panel.h"
#include "ui/ask/share_preview_screen.h"

namespace cartolan::test {
namespace {

// Builds the answer panel and the share preview in fixed states and hands each one to the
// catalogue as a widget. The panel states give the panel scripted sources, press an option where
// an answer is wanted, and wait on the source or the controller until the state is reached. The
// share states put the preview over a service of their own, which becomes a child of the screen.
// The question and answer below are shared by both groups, except in the outside-text state.
const QString kQuestion = QStringLiteral("Who kept the harbour ledger in 1788?");
const QString kAnswer = QStringLiteral(
    "The **harbour master** kept the ledger [1], and the customs clerk copied it every spring [2].\n\n"
    "- The copies went to the town hall [3].");

// Numbering starts at 1 to match the citations: passages(2) gives "Ledger 1.pdf" with "p. 1" and
// "Ledger 2.pdf" with "p. 2". The default of 3 in PanelState covers kAnswer, whose highest
// citation is [3].
QList<AnswerPassage> passages(int n) {
  QList<AnswerPassage> list;
  for (int i = 1; i <= n; ++i)
    list << AnswerPassage{QStringLiteral("Ledger %1.pdf").arg(i), QStringLiteral("Passage %1").arg(i),
                          QStringLiteral("p. %1").arg(i), true};
  return list;
}

// The panel on a page, over a controller and a speaker the page owns.
struct PanelState {
  // Must stay the first member: members are initialised in order of declaration, and the
  // controller's initialiser already needs the page's widget.
  StatePage page;
  AnswerController* controller = new AnswerController(kQuestion, page.widget.get());
  RecordingSpeaker* speaker = new RecordingSpeaker;
  AnswerPanel* panel = nullptr;

  // A null source leaves that choice without anything to ask, as when no model is on the device.
  PanelState(std::shared_ptr<AnswerSource> online, std::shared_ptr<AnswerSource> onDevice, int passageCount = 3,
             bool getModel = false) {
    // The speaker is created without a parent, so this line is what ties its life to the page.
    speaker->setParent(page.widget.get());
    controller->setPassages(passages(passageCount));
    AnswerPanel::Actions actions;
    // The stub actions are coroutines that end at once, so pressing them changes nothing outside
    // the panel.
    actions.note = [](QString, QString) -> QCoro::Task<> { co_return; };
    actions.share = [](QString) -> QCoro::Task<> { co_return; };
    actions.citation = [](const QString&) {};
    // Without the flag this action stays an empty function; only the state without a model sets
    // it.
    if (getModel) actions.getModel = [] {};
    panel = new AnswerPanel(controller, std::move(online), std::move(onDevice), speaker, std::move(actions));
    page.add(panel);
    // The stretch takes the spare height, so the panel stays at the top of the page.
    page.column->addStretch();
  }
};

std::shared_ptr<ScriptedAnswerSource> scripted(QList<Step> script, bool onDevice) {
  return std::make_shared<ScriptedAnswerSource>(std::move(script), onDevice);
}

// No option is pressed here, so the empty scripts are never played.
const ScreenState kChoices{"answer-panel/choices", [](ScreenContext&) {
  PanelState state(scripted({}, false), scripted({}, true));
  return state.page.done();
}};

const ScreenState kNoModel{"answer-panel/choices-without-model", [](ScreenContext&) {
  PanelState state(scripted({}, false), nullptr, 1, true);
  return state.page.done();
}};

const ScreenState kComposing{"answer-panel/composing", [](ScreenContext& c) {
  // The first 60 characters end just after "and the customs ", so the bold text and citation [1]
  // are complete while the sentence is not. Hold keeps the script from reaching AnswerDone.
  auto online = scripted({AnswerToken{kAnswer.left(60)}, Hold{}, AnswerDone{}}, false);
  PanelState state(online, nullptr);
  state.panel->onlineOption()->click();
  // Waits on the source rather than for the finished phase, which cannot come while the script
  // holds. The source was copied into the panel state, not moved, so it can still be asked here.
  c.waitUntil([&] { return online->holding(); });
  return state.page.done();
}};

// The note is played between the text and the end, so it is already there when the phase turns to
// finished.
const ScreenState kFinished{"answer-panel/finished-with-note", [](ScreenContext& c) {
  auto onDevice = scripted({AnswerToken{kAnswer},
                            AnswerNote{QStringLiteral("Two passages were too long and were shortened.")}, AnswerDone{}},
                           true);
  PanelState state(scripted({}, false), onDevice);
  state.panel->onDeviceOption()->click();
  c.waitUntil([&] { return state.controller->phase() == AnswerPhase::finished; });
  return state.page.done();
}};

const ScreenState kFailed{"answer-panel/failed", [](ScreenContext& c) {
  auto online = scripted({AnswerFailed{QStringLiteral("Vantorel could not be reached. Check the connection and ask again."),
                                       false}},
                         false);
  PanelState state(online, nullptr);
  state.panel->onlineOption()->click();
  // A failure ends in the finished phase too, so this wait is the same as for a complete answer.
  c.waitUntil([&] { return state.controller->phase() == AnswerPhase::finished; });
  return state.page.done();
}};

// Does without PanelState, which fixes the question to kQuestion: here the question, answer, note
// and failure all carry the outside text. The speaker is null and the actions are empty.
const ScreenState kOutside{"answer-panel/outside-text", [](ScreenContext& c) {
  const QString outside = LibraryFixture::kOutsideText;
  auto online = scripted({AnswerToken{outside + QStringLiteral(" [1]")}, AnswerNote{outside},
                          AnswerFailed{outside, true}},
                         false);
  StatePage page;
  auto* controller = new AnswerController(outside, page.widget.get());
  controller->setPassages(passages(2));
  auto* panel = new AnswerPanel(controller, online, nullptr, nullptr, {});
  page.add(panel);
  panel->onlineOption()->click();
  c.waitUntil([&] { return controller->phase() == AnswerPhase::finished; });
  return page.done();
}};

// The stand-in service a share state publishes to, living as long as the page.
struct SharingService : QObject {
  // The order of these members matters: the account needs the service, the shares need both, and
  // the token comes from the account. They are destroyed in reverse.
  StandInService service;
  StandInAccount account{service};
  StandInShares shares{service, account};
  QString token = account.pairDevice();

  // The link's callback holds its own copy of the token, but the origin is of use only while this
  // object keeps the service alive.
  std::shared_ptr<ShareLink> link() {
    return std::make_shared<ShareLink>(
        [token = token]() -> QCoro::Task<std::optional<QString>> { co_return token; }, service.origin());
  }
};

// The second source has no place within the file, so the list covers a line with a page and one
// without.
const QList<ShareSourceLine> kSources = {
    {1, QStringLiteral("Port records of Aalborg.pdf"), QStringLiteral("The harbour master kept the ledger."),
     QStringLiteral("p. 12")},
    {2, QStringLiteral("The customs book.docx"), QStringLiteral("Every spring the clerk copied the ledger."),
     std::nullopt},
};

// The service is made first because the screen's constructor needs a link to it.
std::unique_ptr<SharePreviewScreen> shareScreen(QList<ShareSourceLine> sources, bool ownFiles, ShareMode mode) {
  auto* sharing = new SharingService;
  auto screen = std::make_unique<SharePreviewScreen>(kQuestion, kAnswer, std::move(sources), ownFiles,
                                                     sharing->link(), mode);
  // Qt deletes child objects only after the screen's own destructor body and members are done, so
  // the service outlasts the link the screen was given.
  sharing->setParent(screen.get());
  return screen;
}

const ScreenState kOwnFiles{"share-preview/own-files", [](ScreenContext&) {
  return shareScreen(kSources, true, ShareMode::device);
}, QSize(560, 900)};

const ScreenState kOnline{"share-preview/online-without-sources", [](ScreenContext&) {
  return shareScreen({}, false, ShareMode::vantorel);
}, QSize(560, 620)};

const ScreenState kPublishing{"share-preview/publishing", [](ScreenContext&) {
  auto screen = shareScreen(kSources, true, ShareMode::device);
  // Nothing waits for the result, so the screen is returned with publishing just begun.
  screen->publish();
  return screen;
}, QSize(560, 620)};

const ScreenState kPublished{"share-preview/published", [](ScreenContext& c) {
  auto screen = shareScreen(kSources, true, ShareMode::device);
  screen->publish();
  // This wait is the one difference from the publishing state: the screen is returned only once it
  // has a result.
  c.waitUntil([&] { return screen->result().has_value(); });
  return screen;
}, QSize(560, 620)};

}  // namespace
}  // namespace cartolan::test
