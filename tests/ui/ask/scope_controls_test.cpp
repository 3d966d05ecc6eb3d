// Aiming a question: the scope choice and its filter, the meaning rule, the
// category subtitle, the picker sheet, the sources switch and the chips.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/category_repository.h"
#include "data/tag_repository.h"
#include "support/library_fixture.h"
#include "support/screen_kit.h"
#include "ui/ask/meaning_block.h"
#include "ui/ask/mode_chip.h"
#include "ui/ask/scope_button.h"
#include "ui/ask/scope_chips.h"
#include "ui/ask/scope_choice.h"
#include "ui/ask/scope_picker.h"
#include "ui/ask/scope_toggle.h"
#include "ui/kit/group_label.h"
#include "ui/kit/navigator.h"
#include "ui/library/category_subtitle.h"
#include "ui/setup/scope_chip.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::click;
using test::findAll;
using test::findByText;
using test::LibraryFixture;
using test::showScreen;
using test::waitUntil;

// A filter that only stands for a choice (kind and id), under a label.
Scope chosen(ScopeKind kind, qint64 id, const QString& label = QStringLiteral("x")) {
  // The builder returns an empty fragment, so a filter made here narrows nothing in SQL. It suits
  // tests that compare kind and id; the tests that query files take their filters from the
  // repositories.
  return std::make_shared<const ScopeFilter>(label, [](const QString&) { return SqlFragment{}; }, kind, id);
}

// A filter without an id is listed as -1 instead of being skipped, so positions stay aligned and a
// missing id shows up as a mismatch. The kind is lost here, which is why callers mostly compare
// categories and tags separately.
QList<qint64> idsOf(const std::vector<Scope>& filters) {
  QList<qint64> ids;
  for (const Scope& f : filters) ids << f->id().value_or(-1);
  return ids;
}

// Follows one choice through a chain of toggles. The categories go from {1, 2} to {2} and then to
// {2, 1}, while the tag list stays {1} throughout.
TEST(ScopeChoice, TogglingDropsAChosenFilterAndAppendsANewOneLast) {
  const Scope a = chosen(ScopeKind::category, 1), b = chosen(ScopeKind::category, 2);
  // Takes id 1 on purpose, the same as category `a`: if identity rested on the id alone, toggling
  // `t` would remove the category instead of adding a tag.
  const Scope t = chosen(ScopeKind::tag, 1);
  ScopeChoice choice = ScopeChoice().toggled(a).toggled(b).toggled(t);
  EXPECT_EQ(idsOf(choice.categories()), (QList<qint64>{1, 2}));
  EXPECT_EQ(idsOf(choice.tags()), (QList<qint64>{1})) << "a tag of the same id is another filter";

  // The same category under another label is the same filter.
  choice = choice.toggled(chosen(ScopeKind::category, 1, QStringLiteral("renamed")));
  EXPECT_EQ(idsOf(choice.categories()), (QList<qint64>{2}));
  EXPECT_EQ(idsOf(choice.tags()), (QList<qint64>{1}));
  choice = choice.toggled(a);
  EXPECT_EQ(idsOf(choice.categories()), (QList<qint64>{2, 1})) << "toggled again, it comes last";

  EXPECT_EQ(choice.length(), 3);
  // Categories come before tags whatever the order of the toggles: the tag was added before
  // category 1 came back, yet the list reads 2, 1 and then the tag's 1.
  EXPECT_EQ(idsOf(choice.all()), (QList<qint64>{2, 1, 1}));
  // A newly made filter counts as held, so the comparison goes by kind and id and not by the
  // shared pointer.
  EXPECT_TRUE(choice.holds(*chosen(ScopeKind::tag, 1)));
  EXPECT_FALSE(choice.holds(*chosen(ScopeKind::tag, 2)));
  // `cleared` returns a new choice and leaves `choice` as it was. That is why the tag cleared here
  // is still found by the last check of this test.
  EXPECT_TRUE(choice.cleared(ScopeKind::tag).tags().empty());
  EXPECT_EQ(idsOf(choice.cleared(ScopeKind::tag).categories()), (QList<qint64>{2, 1}));
  EXPECT_TRUE(choice.cleared(ScopeKind::category).categories().empty());
  EXPECT_EQ(choice.cleared(ScopeKind::category).tags().size(), 1u);
}

// Having nothing chosen is expressed as a null filter, not as a filter that admits all files, so
// code that takes a filter has to accept null.
TEST(ScopeChoice, OfNothingIsEmptyWithoutAFilter) {
  const ScopeChoice none = ScopeChoice::of();
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(none.length(), 0);
  EXPECT_EQ(none.filter(), nullptr);
  // The category goes first and the tag second, and both ids must end up on their own axis.
  const ScopeChoice both = ScopeChoice::of(chosen(ScopeKind::category, 4), chosen(ScopeKind::tag, 5));
  EXPECT_EQ(idsOf(both.categories()), (QList<qint64>{4}));
  EXPECT_EQ(idsOf(both.tags()), (QList<qint64>{5}));
}

// Runs the filter of a choice against a real file table, so the SQL it produces is tested by the
// rows it lets through. googletest builds a new fixture for each test, so files and categories do
// not carry over.
class ScopeLibrary : public ::testing::Test {
 protected:
  // Gives the ids of the present files that pass the filter, in rising order; a null filter adds
  // no condition. Expected lists must therefore be written in the order in which the files were
  // added.
  QList<qint64> admitted(const Scope& filter) {
    // The alias has to be the one used in the FROM clause below, as the fragment's conditions
    // refer to the file table through it.
    const SqlFragment where = filter ? filter->forAlias(QStringLiteral("f")) : SqlFragment{};
    auto statement = library.db().prepare(
        (QStringLiteral("SELECT f.id FROM file f WHERE f.present = 1") + where.andClause() +
         QStringLiteral(" ORDER BY f.id"))
            .toStdString());
    // The text around the fragment has no placeholders of its own, so the fragment's arguments are
    // the only values to bind, in their own order. They must be bound before the first step.
    statement.bindValues(where.arguments);
    QList<qint64> ids;
    while (statement.step()) ids << statement.row().integer(0);
    return ids;
  }

  LibraryFixture library;
};

// The rule is (A or B) and T. Of the four files, a.txt has A and T, b.txt has B and T, c.txt has
// only A and d.txt has only T, so each way of combining the axes wrongly gives a different list.
TEST_F(ScopeLibrary, CategoriesAreAlternativesAndTagsNarrowThem) {
  const qint64 inAWithT = library.addFile({.name = QStringLiteral("a.txt")});
  const qint64 inBWithT = library.addFile({.name = QStringLiteral("b.txt")});
  const qint64 inAWithoutT = library.addFile({.name = QStringLiteral("c.txt")});
  const qint64 onlyT = library.addFile({.name = QStringLiteral("d.txt")});
  const qint64 a = library.addCategory(QStringLiteral("A"), {inAWithT, inAWithoutT});
  const qint64 b = library.addCategory(QStringLiteral("B"), {inBWithT});
  const qint64 t = library.addTag(QStringLiteral("T"), {inAWithT, inBWithT, onlyT});
  CategoryRepository categories(library.db());
  TagRepository tags(library.db());

  const ScopeChoice choice = ScopeChoice().toggled(categories.scope(a)).toggled(categories.scope(b)).toggled(tags.scope(t));
  // c.txt fails for lack of the tag and d.txt for lack of a category. Were the two categories
  // joined by "and", the list would be empty, since no file is in both.
  EXPECT_EQ(admitted(choice.filter()), (QList<qint64>{inAWithT, inBWithT}));
  EXPECT_EQ(admitted(choice.cleared(ScopeKind::tag).filter()), (QList<qint64>{inAWithT, inBWithT, inAWithoutT}));
  EXPECT_EQ(admitted(choice.cleared(ScopeKind::category).filter()), (QList<qint64>{inAWithT, inBWithT, onlyT}));
  // With nothing chosen the filter is null and all four files come back.
  EXPECT_EQ(admitted(ScopeChoice().filter()).size(), 4);
}

TEST_F(ScopeLibrary, TheFilterButtonIsOfferedOnlyWithACategoryOrATag) {
  EXPECT_FALSE(hasScopes(library.db()));
  library.addTag(QStringLiteral("later"));
  EXPECT_TRUE(hasScopes(library.db()));
  // A second library is needed because the first already has a tag, which would hide whether a
  // category alone is enough.
  LibraryFixture other;
  other.addCategory(QStringLiteral("Only a category"));
  EXPECT_TRUE(hasScopes(other.db()));
}

// The label depends on how many filters are chosen: none gives the plain word, one gives that
// filter's own label, and two give a count. The second half shows that an inert button still takes
// clicks but reports them through another signal.
TEST(ScopeButton, NamesTheChoiceAndSaysWhyItIsInert) {
  const QString outside = LibraryFixture::kOutsideText;
  const std::pair<ScopeChoice, QString> cases[] = {
      {ScopeChoice(), QStringLiteral("Filter")},
      {ScopeChoice::of(nullptr, chosen(ScopeKind::tag, 1, outside)), outside},
      {ScopeChoice::of(chosen(ScopeKind::category, 1), chosen(ScopeKind::tag, 1)), QStringLiteral("2 filters")},
  };
  for (const auto& [choice, label] : cases) EXPECT_EQ(ScopeButton::labelFor(choice), label);

  ScopeButton button(ScopeChoice::of(chosen(ScopeKind::category, 1)));
  int picks = 0, inertTaps = 0;
  QObject::connect(&button, &ScopeButton::pick, [&] { ++picks; });
  QObject::connect(&button, &ScopeButton::inertTapped, [&] { ++inertTaps; });
  showScreen(&button, button.sizeHint());
  EXPECT_TRUE(button.isSelected());
  EXPECT_EQ(button.toolTip(), QStringLiteral("Search inside categories or tags"));
  click(&button);
  // Being inert hides the selected look although the choice is still there, swaps the tooltip for
  // the reason, and sends the next click to `inertTapped`. Two clicks in all thus leave both
  // counters at 1.
  button.setInert(true);
  EXPECT_FALSE(button.isSelected());
  EXPECT_TRUE(button.isMuted());
  EXPECT_EQ(button.toolTip(), kScopeIsLocalOnly);
  click(&button);
  EXPECT_EQ(picks, 1);
  EXPECT_EQ(inertTaps, 1);
  // Inertness is lifted first, since an inert button is unselected anyway and the check below
  // would then say nothing about the empty choice.
  button.setInert(false);
  button.setChoice(ScopeChoice());
  EXPECT_FALSE(button.isSelected()) << "an empty choice is not shown as chosen";
}

// The table fixes which reason wins when several apply. A missing model comes first, even during a
// build with 9 vectors; then a running build, even with 50 vectors ready; and last an index with
// no vectors. Search can run only with a model, no build and at least one vector.
TEST(MeaningBlock, TellsWhyMeaningSearchCannotRun) {
  struct Case {
    bool building;
    bool model;
    qint64 vectors;
    // No value means that meaning search can run; the note of such a case is not looked at.
    std::optional<MeaningAction> action;
    QString note;
  };
  const Case cases[] = {
      {false, true, 1, std::nullopt, {}},
      {false, true, 0, MeaningAction::buildIndex, QStringLiteral("not built")},
      {true, true, 0, MeaningAction::wait, QStringLiteral("building…")},
      {true, true, 50, MeaningAction::wait, QStringLiteral("building…")},
      {false, false, 0, MeaningAction::downloadModel, QStringLiteral("needs model")},
      {true, false, 9, MeaningAction::downloadModel, QStringLiteral("needs model")},
  };
  for (const Case& c : cases) {
    const auto block = meaningUnavailable(c.building, c.model, c.vectors);
    // Has to be an ASSERT: it ends the test on a mismatch, so `*c.action` below is read only when
    // there is an action.
    ASSERT_EQ(block.has_value(), c.action.has_value()) << c.building << c.model << c.vectors;
    if (!block) continue;
    EXPECT_EQ(block->action, *c.action);
    EXPECT_EQ(block->note(), c.note);
  }
  EXPECT_EQ(meaningUnavailable(false, true, 0)->message,
            QStringLiteral("The meaning index has not been built yet. Settings → Meaning search → Start."));
  EXPECT_EQ(meaningUnavailable(true, true, 0)->message,
            QStringLiteral("The meaning index is being built. Search by meaning once it finishes — the model can "
                           "only be open once."));
  EXPECT_EQ(meaningUnavailable(false, false, 0)->message,
            QStringLiteral("Meaning search needs a 295 MB language model on this computer. It is downloaded once "
                           "and then works offline, like everything else here."));
}

TEST(ModeChip, ABlockedModeIsMutedAndExplainsItselfInsteadOfBeingChosen) {
  const QIcon none;
  // Built as selected but with a reason and no note. The reason wins over the selection, and the
  // label falls back to "not built".
  ModeChip chip(QStringLiteral("Meaning"), true, none, QStringLiteral("why"));
  EXPECT_EQ(chip.label(), QStringLiteral("Meaning · not built"));
  EXPECT_FALSE(chip.isSelected());
  EXPECT_TRUE(chip.isMuted());
  int taps = 0, blockedTaps = 0;
  QObject::connect(&chip, &ModeChip::tapped, [&] { ++taps; });
  QObject::connect(&chip, &ModeChip::blockedTapped, [&] { ++blockedTaps; });
  showScreen(&chip, chip.sizeHint());
  click(&chip);
  EXPECT_EQ(blockedTaps, 1);

  const auto block = meaningUnavailable(true, true, 0);
  // The arguments are the wanted selection, the reason and the short note for the label. Without a
  // reason the chip is free again, and the same click that raised `blockedTapped` now raises
  // `tapped`.
  chip.setState(true, block->message, block->note());
  EXPECT_EQ(chip.label(), QStringLiteral("Meaning · building…"));
  chip.setState(true, std::nullopt, std::nullopt);
  EXPECT_EQ(chip.label(), QStringLiteral("Meaning"));
  EXPECT_TRUE(chip.isSelected());
  click(&chip);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(blockedTaps, 1);

  int opened = 0;
  // The three notices go from message only, through message and label, to message, label and
  // action; only the last has a button, so `button()` can be null.
  MeaningNotice bare(block->message);
  EXPECT_EQ(bare.button(), nullptr);
  MeaningNotice labelOnly(block->message, QStringLiteral("Open settings"));
  EXPECT_EQ(labelOnly.button(), nullptr) << "a label without an action makes no button";
  MeaningNotice withButton(block->message, QStringLiteral("Open settings"), [&] { ++opened; });
  showScreen(&withButton, QSize(400, 200));
  EXPECT_EQ(withButton.textLabel()->text(), block->message);
  click(withButton.button());
  EXPECT_EQ(opened, 1);
}

TEST(CategorySubtitle, SaysWhatTheCategoryHoldsAndHowItGathersMore) {
  const FolderRule papers{1, QStringLiteral("Papers/**"), QStringLiteral("Papers"), true};
  const FolderRule letters{2, QStringLiteral("Home/Letters/*"), QStringLiteral("Home/Letters"), false};
  const KeywordRule animals{3, QStringLiteral("equine, canine"), {QStringLiteral("equine"), QStringLiteral("canine")}};
  const KeywordRule tax{4, QStringLiteral("tax"), {QStringLiteral("tax")}};
  // Sets only the count and the two rule lists; the remaining fields keep their defaults, and the
  // cases below change them on copies.
  const auto summary = [](qint64 members, QList<FolderRule> folders, QList<KeywordRule> keywords) {
    CategorySummary s;
    s.memberCount = members;
    s.folderRules = std::move(folders);
    s.keywordRules = std::move(keywords);
    return s;
  };
  // The copies are taken after `onlyElsewhere` is set, so they carry it too. A waiting count of 0
  // leaves the number out, 1 gives the singular, and 1200 is written as 1.200.
  CategorySummary elsewhere = summary(0, {}, {});
  elsewhere.onlyElsewhere = true;
  CategorySummary waiting = elsewhere;
  waiting.waitingCount = 1200;
  CategorySummary waitingOne = elsewhere;
  waitingOne.waitingCount = 1;
  CategorySummary unreadable = summary(1, {}, {});
  unreadable.unparsedRules = {QStringLiteral("odd")};
  CategorySummary twoUnreadable = summary(2, {papers}, {});
  twoUnreadable.unparsedRules = {QStringLiteral("odd"), QStringLiteral("odder")};

  // The parts come in a fixed order: file count, what the rules gather, then rules that could not
  // be read. Members decide the wording of the middle part: with some it is "plus anything", with
  // none it is "nothing in … yet".
  const std::pair<CategorySummary, QString> cases[] = {
      {summary(12, {papers}, {animals}), QStringLiteral("12 files · plus anything added to Papers/ or named equine, canine")},
      {summary(0, {papers}, {animals}), QStringLiteral("0 files · nothing in Papers/ or named equine, canine yet")},
      {summary(1, {}, {}), QStringLiteral("1 file")},
      {summary(1234, {papers, letters}, {}), QStringLiteral("1.234 files · plus anything added to Papers/, Home/Letters/")},
      {summary(3, {}, {animals, tax}), QStringLiteral("3 files · plus anything named equine, canine, tax")},
      {elsewhere, QStringLiteral("0 files · files are on your other device")},
      {waiting, QStringLiteral("0 files · 1.200 files are on your other device")},
      {waitingOne, QStringLiteral("0 files · 1 file is on your other device")},
      {unreadable, QStringLiteral("1 file · 1 rule this version cannot read")},
      {twoUnreadable, QStringLiteral("2 files · plus anything added to Papers/ · 2 rules this version cannot read")},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(categorySubtitle(s), text);
}

// A window over a library, with a page to open the picker from.
class Picker : public ::testing::Test {
 protected:
  void SetUp() override {
    window.navigator()->open(Route::page(QStringLiteral("home"), [] { return new Page; }));
    showScreen(&window);
    // Remembered before the sheet opens, so a test can tell that the sheet has left the navigator
    // by the depth coming back to this value.
    pageDepth = window.navigator()->depth();
  }

  // Opens the picker from the page; the outcome arrives in `outcome`.
  void open(const ScopeChoice& choice) {
    Page* page = window.navigator()->topPage();
    // The lambda object is gone once this statement ends, while the coroutine may still be
    // waiting. It therefore captures nothing: what it needs is passed as parameters, which are
    // kept in the coroutine's frame, with `choice` copied by value.
    run = [](Picker* self, QWidget* context, ScopeChoice start) -> QCoro::Task<> {
      QCoro::Task<std::optional<ScopeChoice>> picking = pickScope(context, start, self->library.db());
      self->outcome = co_await std::move(picking);
      // Set separately from the outcome, because closing the sheet also gives an empty outcome and
      // the two could not be told apart.
      self->done = true;
    }(this, page, choice);
    ASSERT_TRUE(waitUntil([&] { return tiles().size() > 0; }));
  }

  // The tiles of the open sheet (a closed one may linger until it is deleted).
  QList<ScopeTile*> tiles() { return findAll<ScopeTile>(&window, [](ScopeTile* t) { return t->isVisible(); }); }
  // Returns the first visible tile with exactly this title, or null. A title used by both a
  // category and a tag finds the category, as its section is listed first.
  ScopeTile* tile(const QString& title) {
    for (ScopeTile* t : tiles())
      if (t->title() == title) return t;
    return nullptr;
  }
  QList<AxisHeading*> headings() {
    return findAll<AxisHeading>(&window, [](AxisHeading* h) { return h->isVisible(); });
  }
  // Matches the accessible name of the group label inside the heading, and gives null when the
  // sheet has no such section.
  AxisHeading* heading(const QString& title) {
    for (AxisHeading* h : headings())
      if (!findAll<GroupLabel>(h, [&](GroupLabel* l) { return l->accessibleName() == title; }).isEmpty()) return h;
    return nullptr;
  }
  QWidget* overlay() {
    const QList<QWidget*> open = findAll<QWidget>(
        &window, [](QWidget* w) { return w->objectName() == QStringLiteral("sheet") && w->isVisible(); });
    return open.isEmpty() ? nullptr : open.first();
  }

  LibraryFixture library;
  // Declared after the library and so destroyed before it, because a sheet still open in the
  // window was given `library.db()`.
  MainWindow window;
  // Keeps the picking task between `open` and the end of the test; opening the picker again
  // replaces it.
  QCoro::Task<> run;
  int pageDepth = 0;
  std::optional<ScopeChoice> outcome;
  bool done = false;
};

TEST_F(Picker, ListsTheCategoryTreeAndTheTagsAndGivesTheChoiceOnSearchHere) {
  // The library is filled before the picker opens, so that the sheet has these categories and tags
  // to list.
  const auto& ids = library.fill();
  open(ScopeChoice());
  QStringList titles;
  for (ScopeTile* t : tiles()) titles << t->title();
  // Each section starts with its "All" tile, so the tiles have fixed places: 0 to 2 are categories
  // and 3 to 5 are tags. The same outside text stands at 2 and at 4.
  EXPECT_EQ(titles, (QStringList{QStringLiteral("All categories"), QStringLiteral("Strategy"),
                                 LibraryFixture::kOutsideText, QStringLiteral("All tags"),
                                 LibraryFixture::kOutsideText, QStringLiteral("to read")}));
  // An empty choice is shown as both "All" tiles ticked. Ticking a single tag below takes the tick
  // from "All tags".
  EXPECT_TRUE(tile(QStringLiteral("All categories"))->isSelected());
  EXPECT_TRUE(tile(QStringLiteral("All tags"))->isSelected());
  EXPECT_TRUE(findByText<QLabel>(&window, QStringLiteral("2 files")) != nullptr) << "the tag's file count";

  click(tile(QStringLiteral("to read")));
  click(tile(QStringLiteral("Strategy")));
  EXPECT_TRUE(tile(QStringLiteral("to read"))->isSelected());
  EXPECT_FALSE(tile(QStringLiteral("All tags"))->isSelected());
  EXPECT_FALSE(heading(QStringLiteral("Tags"))->countLabel()->isVisible()) << "one chosen: no count line";
  // Taken by position, because a search by title would give the category tile that has the same
  // text.
  click(tiles()[4]);  // the outside-text tag
  ASSERT_TRUE(heading(QStringLiteral("Tags"))->countLabel()->isVisible());
  EXPECT_EQ(heading(QStringLiteral("Tags"))->countLabel()->text(), QStringLiteral("2 chosen · any of these"));
  EXPECT_FALSE(heading(QStringLiteral("Categories"))->countLabel()->isVisible());

  click(findByText(&window, QStringLiteral("Search here")));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(idsOf(outcome->categories()), (QList<qint64>{ids.strategy}));
  // The tags come in the order they were ticked, not as listed: "to read" is the last tile but was
  // clicked first.
  EXPECT_EQ(idsOf(outcome->tags()), (QList<qint64>{ids.toRead, ids.outsideTag}));
  EXPECT_EQ(outcome->tags()[0]->label(), QStringLiteral("to read"));
  EXPECT_EQ(window.navigator()->depth(), pageDepth);
}

TEST_F(Picker, ClosingBesideTheSheetGivesNothingWhateverWasTicked) {
  const auto& ids = library.fill();
  // The repository is a temporary; the filter it returns is shared and lives on in `start`.
  const ScopeChoice start = ScopeChoice::of(CategoryRepository(library.db()).scope(ids.strategy));
  open(start);
  EXPECT_TRUE(tile(QStringLiteral("Strategy"))->isSelected()) << "the owner's choice is ticked";
  EXPECT_FALSE(tile(QStringLiteral("All categories"))->isSelected());
  // The "All" tile empties its axis, so the tick on "Strategy" goes. These edits belong to the
  // sheet alone, and `start` is untouched when it is used again below.
  click(tile(QStringLiteral("All categories")));
  click(tile(QStringLiteral("to read")));
  EXPECT_FALSE(tile(QStringLiteral("Strategy"))->isSelected());

  // A point near the corner of the overlay lies outside the sheet's panel, so this is a click
  // beside it.
  QTest::mouseClick(overlay(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  // No value, as opposed to an empty choice: the owner is told to keep what it had, not to drop
  // its filters.
  EXPECT_FALSE(outcome.has_value());
  EXPECT_EQ(window.navigator()->depth(), pageDepth);

  // Must be reset before the second round; left true, the next wait would end at once without the
  // sheet having closed.
  done = false;
  open(start);
  EXPECT_TRUE(tile(QStringLiteral("Strategy"))->isSelected()) << "opened again, it starts from the owner's choice";
  click(tile(QStringLiteral("to read")));
  test::pressKey(overlay(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(outcome.has_value());
}

TEST_F(Picker, WithoutCategoriesOnlyTheTagsAreOffered) {
  library.addTag(QStringLiteral("solo"));
  open(ScopeChoice());
  QStringList titles;
  for (ScopeTile* t : tiles()) titles << t->title();
  EXPECT_EQ(titles, (QStringList{QStringLiteral("All tags"), QStringLiteral("solo")}));
  // A section without entries is left out whole, with its heading and its "All" tile.
  EXPECT_EQ(heading(QStringLiteral("Categories")), nullptr);
  EXPECT_NE(heading(QStringLiteral("Tags")), nullptr);
  EXPECT_NE(findByText(&window, QStringLiteral("0 files")), nullptr);
  // Closes the sheet and waits for the task, so the coroutine is finished before the fixture it
  // writes to is destroyed.
  test::pressKey(overlay(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return done; }));
}

TEST_F(Picker, AnUnnamedOrVanishedCategoryIsHandledQuietly) {
  const qint64 top = library.addCategory(QStringLiteral("Top"));
  const qint64 unnamed = library.addCategory(QStringLiteral("  "), {}, top);
  const qint64 doomed = library.addCategory(QStringLiteral("Doomed"));
  open(ScopeChoice());
  QStringList titles;
  for (ScopeTile* t : tiles()) titles << t->title();
  EXPECT_EQ(titles, (QStringList{QStringLiteral("All categories"), QStringLiteral("Top"),
                                 QStringLiteral("Unnamed category"), QStringLiteral("Doomed")}));
  Q_UNUSED(unnamed);
  // Deleted while its tile is still on the sheet. The tap then finds no category to tick, so the
  // tile stays unticked and "All categories" keeps its tick.
  CategoryRepository(library.db()).deleteCategory(doomed);
  click(tile(QStringLiteral("Doomed")));
  EXPECT_FALSE(tile(QStringLiteral("Doomed"))->isSelected());
  EXPECT_TRUE(tile(QStringLiteral("All categories"))->isSelected());
  click(findByText(&window, QStringLiteral("Search here")));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  // Confirming with nothing ticked gives a choice that is empty, where closing the sheet gives no
  // choice at all.
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->isEmpty());
}

TEST(ScopeToggle, ASegmentPressAsksForItsScopeAndTheHighlightSlidesThere) {
  QList<SearchScope> asked;
  // The empty set names neither source; the toggle must still show a segment and falls back to the
  // first.
  ScopeToggle toggle{SearchScope(QSet<QString>{})};
  QObject::connect(&toggle, &ScopeToggle::changed, [&](const SearchScope& s) { asked << s; });
  showScreen(&toggle, QSize(360, toggle.sizeHint().height()));
  EXPECT_EQ(toggle.currentSegment(), 0) << "neither key: the first segment";
  EXPECT_EQ(toggle.highlightPosition(), 0);
  EXPECT_TRUE(toggle.segment(0)->isChecked());
  EXPECT_EQ(toggle.height(), ScopeToggle::kTrackHeight);

  click(toggle.segment(0));
  EXPECT_TRUE(asked.isEmpty()) << "the current segment does nothing";
  EXPECT_TRUE(toggle.segment(0)->isChecked());
  // A press only emits the scope it stands for. The checked segment changes when the owner answers
  // with `setScope`, so an owner that ignores the signal leaves the toggle as it was.
  click(findByText(&toggle, QStringLiteral("Both")));
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0].names(), (QStringList{SearchScope::kLocal, SearchScope::kVantorel}));
  EXPECT_FALSE(toggle.segment(2)->isChecked()) << "a view: the owner decides";

  // The checked segment changes at once, while the highlight needs time: it is still sliding right
  // after the call and stands at 2 only when the slide has ended.
  toggle.setScope(asked[0]);
  EXPECT_TRUE(toggle.segment(2)->isChecked());
  EXPECT_FALSE(toggle.segment(0)->isChecked());
  EXPECT_TRUE(toggle.isSliding());
  ASSERT_TRUE(waitUntil([&] { return !toggle.isSliding(); }));
  EXPECT_EQ(toggle.highlightPosition(), 2);

  click(findByText(&toggle, QStringLiteral("Vantorel")));
  ASSERT_EQ(asked.size(), 2);
  EXPECT_EQ(asked[1].names(), (QStringList{SearchScope::kVantorel}));
  // A default scope leads back to the first segment too.
  toggle.setScope(SearchScope());
  EXPECT_EQ(toggle.currentSegment(), 0);
}

TEST(ScopeChips, EachChosenFilterCanBeDroppedAndInertChipsSaySo) {
  const QString outside = LibraryFixture::kOutsideText;
  const ScopeChoice choice(std::vector<Scope>{chosen(ScopeKind::category, 1, QStringLiteral("Strategy"))},
                           std::vector<Scope>{chosen(ScopeKind::tag, 2, outside)});
  QWidget page;
  auto* column = new QVBoxLayout(&page);
  auto* empty = new ScopeChips(ScopeChoice());
  auto* chips = new ScopeChips(choice);
  // Adding the chips to the page's layout makes the page their parent, so they are deleted with it
  // and need no owner here.
  column->addWidget(empty);
  column->addWidget(chips);
  showScreen(&page);
  // Showing the page would normally show its children as well; a row without filters has to stay
  // hidden by itself.
  EXPECT_FALSE(empty->isVisible()) << "nothing at all for no filter";
  EXPECT_NE(test::findByAccessibleName(chips, QStringLiteral("In Strategy")), nullptr);
  EXPECT_NE(test::findByAccessibleName(chips, QStringLiteral("Tagged ") + outside), nullptr);
  // The remove buttons are numbered with the categories first and the tags after them, here 0 for
  // "Strategy" and 1 for the tag.
  EXPECT_EQ(chips->removeButton(0)->toolTip(), QStringLiteral("Drop the category"));
  EXPECT_EQ(chips->removeButton(1)->toolTip(), QStringLiteral("Drop the tag"));
  EXPECT_EQ(findByText(chips, QStringLiteral("not applied here")), nullptr);

  std::optional<ScopeChoice> changed;
  QObject::connect(chips, &ScopeChips::changed, [&](const ScopeChoice& c) { changed = c; });
  click(chips->removeButton(1));
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(idsOf(changed->categories()), (QList<qint64>{1}));
  EXPECT_TRUE(changed->tags().empty());

  chips->setInert(true);
  QApplication::processEvents();
  EXPECT_NE(findByText(chips, QStringLiteral("not applied here")), nullptr);
  // Emptied so that the check below can be met only by a signal from the second click.
  changed.reset();
  click(chips->removeButton(0));
  ASSERT_TRUE(changed.has_value()) << "inert chips can still be removed";
  EXPECT_TRUE(changed->categories().empty());
}

// The chip's open menu and its entries.
QList<QAction*> menuEntries(ScopeChip& chip) {
  // Opens the menu by a click and waits for it. If it does not appear the list is empty, so
  // callers assert on the list before they index into it.
  click(&chip);
  if (!waitUntil([&] { return chip.openMenu() && chip.openMenu()->isVisible(); })) return {};
  return chip.openMenu()->actions();
}

TEST(ScopeChip, MarksTheLabelTheFilterEndsWithAndTellsTheWholeLibraryApart) {
  // Two labels are awkward on purpose: one reads exactly like the fixed whole-library entry, the
  // other holds an ampersand.
  const QStringList labels{QStringLiteral("Tax"), QStringLiteral("2019"), QStringLiteral("The whole library"),
                           QStringLiteral("R&D")};
  const Scope nested = folderScope(QStringLiteral("Archive/Tax/2019"));
  ScopeChip chip(nested, labels);
  showScreen(&chip, chip.sizeHint());
  EXPECT_EQ(chip.chipText(), QStringLiteral("Archive/Tax/2019"));
  // "Tax" is in the path as well, but the mark goes to the label at its end.
  EXPECT_EQ(chip.markedValue(), QStringLiteral("2019"));
  QList<QAction*> entries = menuEntries(chip);
  // The fixed entry comes first and the four labels follow in order, so label n stands at n + 1:
  // "2019" is entry 2.
  ASSERT_EQ(entries.size(), 5);
  EXPECT_EQ(entries[0]->text(), QStringLiteral("The whole library"));
  // Qt takes a single ampersand in a menu text as the mark of a shortcut letter, so it is doubled
  // for display; the signal below still carries "R&D".
  EXPECT_EQ(entries[4]->text(), QStringLiteral("R&&D"));
  EXPECT_TRUE(entries[2]->isChecked());
  EXPECT_FALSE(entries[0]->isChecked());

  QList<std::optional<QString>> picked;
  QObject::connect(&chip, &ScopeChip::selected, [&](const std::optional<QString>& l) { picked << l; });
  entries[3]->trigger();  // a label that reads like the whole-library entry
  entries[0]->trigger();
  entries[4]->trigger();
  ASSERT_EQ(picked.size(), 3);
  EXPECT_EQ(picked[0], QStringLiteral("The whole library"));
  // The fixed entry sends no value and the label of the same text sends that text, which is how
  // the receiver tells them apart.
  EXPECT_EQ(picked[1], std::nullopt);
  EXPECT_EQ(picked[2], QStringLiteral("R&D"));
  // Closed so that the next call of `menuEntries` opens the menu afresh and reads the ticks for
  // the new filter.
  chip.openMenu()->close();

  const std::pair<Scope, QString> marks[] = {
      {nullptr, ScopeChip::kWholeLibrary},
      {folderScope(QStringLiteral("Elsewhere")), QStringLiteral("Tax")},  // none fits: the first label
      {folderScope(QStringLiteral("Tax")), QStringLiteral("Tax")},
  };
  for (const auto& [filter, marked] : marks) {
    chip.setFilter(filter);
    EXPECT_EQ(chip.markedValue(), marked);
  }
  // Without a filter the text and the tick both move to the whole library, and the label of the
  // same name is not the one ticked.
  chip.setFilter(nullptr);
  EXPECT_EQ(chip.chipText(), QStringLiteral("The whole library"));
  entries = menuEntries(chip);
  ASSERT_FALSE(entries.isEmpty());
  EXPECT_TRUE(entries[0]->isChecked());
  chip.openMenu()->close();
}

TEST(ScopeChip, DisabledItOpensNothing) {
  ScopeChip chip(nullptr, {QStringLiteral("Tax")}, false);
  showScreen(&chip, chip.sizeHint());
  QTest::mouseClick(&chip, Qt::LeftButton);
  // Handles what the click may have queued, so a menu that opened late would not be missed.
  QApplication::processEvents();
  EXPECT_EQ(chip.openMenu(), nullptr);
}

}  // namespace
}  // namespace cartolan
