// Screen states of the controls that aim a question: the sources switch, the
// filter, mode and scope chips, the meaning notice, the picker sheet, and the
// read-aloud and microphone buttons.
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "data/category_repository.h"
#include "data/tag_repository.h"
#include "support/library_fixture.h"
#include "support/recording_speaker.h"
#include "support/screen_catalogue.h"
#include "support/state_page.h"
#include "support/scripted_dictation.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/glyph.h"
#include "ui/kit/group_label.h"
#include "ui/shell/main_window.h"
#include "ui/ask/meaning_block.h"
#include "ui/ask/mic_button.h"
#include "ui/ask/mode_chip.h"
#include "ui/kit/navigator.h"
#include "ui/kit/plain_text.h"
#include "ui/ask/scope_button.h"
#include "ui/setup/scope_chip.h"
#include "ui/ask/scope_chips.h"
#include "ui/ask/scope_picker.h"
#include "ui/ask/scope_toggle.h"
#include "ui/kit/spacing.h"
#include "ui/ask/speak_button.h"
#include "ui/kit/theme.h"

namespace cartolan::test {
namespace {

// Builds pages that line up variants of the controls that aim a question, and two windows with the
// scope picker open. Filter and picker data come from the library fixture, while the other
// controls get values made in place. Only the speech page has to wait, because its buttons change
// look after they are built. The picker states share one helper and differ in what it puts into
// the library and the choice.
const QString kOutside = LibraryFixture::kOutsideText;

using Column = StatePage;

// The standard library's category and tags as a choice.
ScopeChoice standardChoice(LibraryFixture& library) {
  // The library must be filled before the lookups below, which go by the ids it returns.
  const auto& ids = library.fill();
  TagRepository tags(library.db());
  // Starts from one category and one tag, then toggles a second tag that was not yet in the
  // choice.
  return ScopeChoice::of(CategoryRepository(library.db()).scope(ids.strategy), tags.scope(ids.outsideTag))
      .toggled(tags.scope(ids.toRead));
}

const ScreenState kSources{"scope/sources-and-filters", [](ScreenContext& c) {
  Column page;
  page.heading(QStringLiteral("Sources"));
  // The three switches show the default scope, one named source alone, and both sources together.
  page.add(new ScopeToggle(SearchScope()));
  page.add(new ScopeToggle(SearchScope({SearchScope::kVantorel})));
  page.add(new ScopeToggle(SearchScope({SearchScope::kLocal, SearchScope::kVantorel})));

  const ScopeChoice choice = standardChoice(c.library());
  page.heading(QStringLiteral("Filter"));
  FlowLayout* buttons = page.chips();
  buttons->addWidget(new ScopeButton(ScopeChoice()));
  // Taking the front needs at least one tag, which standardChoice provides.
  buttons->addWidget(new ScopeButton(ScopeChoice::of(choice.tags().front())));
  buttons->addWidget(new ScopeButton(choice));
  buttons->addWidget(new ScopeButton(choice, true));
  page.add(new ScopeChips(choice, false, QMargins()));
  page.add(new ScopeChips(choice, true, QMargins()));
  page.add(new ScopeBothNote());

  page.heading(QStringLiteral("Mode"));
  FlowLayout* modes = page.chips();
  const QColor muted = QColor::fromRgba(palette::mutedText);
  // The result is used below without a check, so these arguments must be ones for which meaning
  // search is unavailable. The same holds for the download notice further down.
  const auto block = meaningUnavailable(false, true, 0);
  modes->addWidget(new ModeChip(QStringLiteral("Keyword"), true, glyphIcon(Glyph::search, muted, 13)));
  modes->addWidget(new ModeChip(QStringLiteral("Meaning"), false, glyphIcon(Glyph::sparkle, muted, 13),
                                block->message, block->note()));
  modes->addWidget(new ModeChip(QStringLiteral("Meaning"), true, glyphIcon(Glyph::sparkle, muted, 13)));
  page.add(new MeaningNotice(block->message));
  const auto download = meaningUnavailable(false, false, 0);
  // The empty action is there so that the notice has something to offer; pressing it does nothing.
  page.add(new MeaningNotice(download->message, QStringLiteral("Download the model"), [] {}));
  return page.done();
}};

const ScreenState kScopeChips{"scope/scope-chips", [](ScreenContext&) {
  Column page;
  page.heading(QStringLiteral("What to read"));
  // One label has an ampersand, which Qt can take as the mark of a shortcut letter in widget
  // texts, and one is the outside text.
  const QStringList labels{QStringLiteral("Papers"), QStringLiteral("R&D"), kOutside};
  FlowLayout* row = page.chips();
  row->addWidget(new ScopeChip(nullptr, labels));
  // The folder is given by its path, "Archive/R&D", while the labels hold only its last part,
  // "R&D".
  row->addWidget(new ScopeChip(folderScope(QStringLiteral("Archive/R&D")), labels));
  row->addWidget(new ScopeChip(folderScope(QStringLiteral("Papers")), labels, false));
  auto* cut = new ScopeChip(folderScope(QStringLiteral("A folder with a name far too long for the space it has")),
                            labels);
  // The width limit is what forces the long name to be cut; the chip stands in the column by
  // itself, outside the flowing row.
  cut->setMaximumWidth(180);
  page.add(cut);
  return page.done();
}};

const ScreenState kSpeech{"scope/speech-buttons", [](ScreenContext& c) {
  Column page;
  // The speaker and the dictation belong to the page's widget because the buttons go on using them
  // after this function has returned.
  auto* speaker = new RecordingSpeaker(page.widget.get());
  auto* dictation = new ScriptedDictation(page.widget.get());
  // The stretch at the end keeps each control at its own width, next to its label.
  const auto line = [&](const QString& text, QWidget* control) {
    QHBoxLayout* row = page.row();
    row->addWidget(plainLabel(text));
    row->addWidget(control);
    row->addStretch();
  };
  page.heading(QStringLiteral("Read aloud"));
  line(QStringLiteral("Idle"), new SpeakButton(speaker, QStringLiteral("idle"), [] { return QStringLiteral("x"); }));
  // The key "reading" must be the same as in the speak call below; the button with the key "idle"
  // shares the speaker but stays idle.
  auto* reading = new SpeakButton(speaker, QStringLiteral("reading"), [] { return QStringLiteral("x"); }, 16);
  line(QStringLiteral("Reading (answer panel, 16)"), reading);
  // A null speaker, like the null dictation further down, gives the button for a machine that
  // lacks the feature.
  line(QStringLiteral("No voices"), new SpeakButton(nullptr, QStringLiteral("none"), [] { return QString(); }));
  page.heading(QStringLiteral("Dictation"));
  auto* mic = new MicButton(dictation, [](const QString&) {});
  line(QStringLiteral("Microphone"), mic);
  line(QStringLiteral("No recogniser"), new MicButton(nullptr, [](const QString&) {}));
  speaker->speak(QStringLiteral("reading"), QStringLiteral("The answer"), std::nullopt);
  // Both conditions are needed: returning earlier could show the reading button still idle or the
  // microphone not yet supported.
  c.waitUntil([&] { return reading->look() == SpeakButton::Look::reading && mic->isSupported(); });
  return page.done();
}};

std::unique_ptr<QWidget> pickerOver(LibraryFixture& library, bool withCategories) {
  ScopeChoice choice;
  if (withCategories) {
    choice = standardChoice(library);
  } else {
    // Only tags are added here and the choice stays empty, so the picker has no categories to
    // list.
    library.addTag(QStringLiteral("to read"));
    library.addTag(kOutside);
  }
  auto window = std::make_unique<MainWindow>();
  // The plain page is opened first so that the sheet has something to lie over.
  window->navigator()->open(Route::page(QStringLiteral("ask"), [] { return new Page; }));
  // The sheet's builder keeps a share of the choice, so it lives on after this function. The
  // database is held only as a plain pointer, so the library must outlive the window.
  auto working = std::make_shared<ScopeChoice>(choice);
  sqlite::Connection* db = &library.db();
  window->navigator()->open(
      Route::sheet(QStringLiteral("scope-picker"), [working, db] { return new ScopePickerSheet(working, *db); }));
  // The window is handed on as a QWidget, whose virtual destructor still destroys the whole
  // MainWindow.
  return std::unique_ptr<QWidget>(std::move(window));
}

// The standard library with a category and two tags already chosen; the state below passes false
// for tags alone and nothing chosen.
const ScreenState kPicker{"scope/picker", [](ScreenContext& c) { return pickerOver(c.library(), true); },
                          QSize(560, 620)};

const ScreenState kPickerTagsOnly{"scope/picker-tags-only",
                                  [](ScreenContext& c) { return pickerOver(c.library(), false); }, QSize(560, 620)};

}  // namespace
}  // namespace cartolan::test
