// The deep indexing and meaning index panels over a real library file: their
// counts, status lines, estimates and run buttons, and the meaning panel
// following a real meaning pass.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>

#include "data/scope_filter.h"
#include "data/settings_repository.h"
#include "data/ui_trace.h"
#include "data/vector_repository.h"
#include "index/embedder.h"
#include "index/embedding_model.h"
#include "index/pass_c_runner.h"
#include "index/tokenizer.h"
#include "support/beside_reads.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/statement_log.h"
#include "ui/kit/run_button.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/theme.h"
#include "ui/setup/deep_read_panel.h"
#include "ui/setup/hash_pass_panel.h"
#include "ui/setup/meaning_index_panel.h"
#include "ui/setup/scope_chip.h"
#include "ui/setup/status_lines.h"

namespace cartolan {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using test::FileSpec;
using test::IndexState;
using test::LibraryFixture;

QString textOf(QWidget* root, const char* name) {
  auto* label = test::findByName<QLabel>(root, QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<none>");
}

// The run button when it is shown, else null.
RunButton* shownButton(QWidget* panel) {
  // isHidden tells whether the button itself was hidden, whatever its parents do, so the answer
  // also holds for a panel that is not on screen yet.
  auto* button = panel->findChild<RunButton*>();
  return button && !button->isHidden() ? button : nullptr;
}

QString buttonText(QWidget* panel) {
  RunButton* button = shownButton(panel);
  return button ? button->text() : QStringLiteral("<no button>");
}

bool markShown(QWidget* panel) {
  auto* mark = panel->findChild<RunningMark*>();
  return mark && !mark->isHidden();
}

ThinProgressBar* shownBar(QWidget* panel) {
  auto* bar = panel->findChild<ThinProgressBar*>();
  return bar && !bar->isHidden() ? bar : nullptr;
}

// Waits until the panel's counts, read beside the window's thread, have come.
template <typename Panel>
bool counted(const Panel& panel) {
  // The counts arrive through the event loop, so a test that has caused a new count must wait here
  // before it reads counts() or a text made from them.
  return test::waitUntil([&] { return panel.settled(); });
}

// --- deep read ---------------------------------------------------------------

class DeepReadPanelTest : public ::testing::Test {
 protected:
  // A quick-read file of `pages` pages with `deep` of them read in full.
  qint64 quickRead(const QString& name, int pages, int deep = 0, const QString& dir = {}) {
    const qint64 id = library.addFile({.name = name, .dir = dir, .state = IndexState::quickRead, .pages = pages});
    // The pages read in full are written straight into the file row; no deep read runs in these
    // tests.
    library.db().execute("UPDATE file SET deep_pages = ? WHERE id = ?", qint64(deep), id);
    return id;
  }
  void giveUp(qint64 fileId) {
    // Three attempts is the limit at which the deep read no longer counts a file as runnable. This
    // is an UPDATE, so the file must already have its pass B job; without one nothing would
    // change.
    library.db().execute("UPDATE index_job SET attempts = 3, state = 'failed' WHERE file_id = ? AND pass = 'B'", fileId);
  }
  // The callbacks capture the fixture, so the panel must be gone before the fixture is. The panel
  // is returned only after its first counts have come, which lets tests check texts at once.
  std::unique_ptr<DeepReadPanel> panel(bool quickFirst = false, PassBProgress progress = {}, Scope scope = nullptr,
                                       QStringList choices = {}) {
    auto made = std::make_unique<DeepReadPanel>(
        library.database(), quickFirst, progress, std::nullopt, [this] { ++starts; }, scope, choices,
        [this](const std::optional<QString>& label) { chosen << label.value_or(QStringLiteral("<whole>")); });
    test::showScreen(made.get(), QSize(520, 400));
    EXPECT_TRUE(counted(*made));
    return made;
  }

  LibraryFixture library;
  int starts = 0;
  QStringList chosen;
};

// Files whose quick read failed for good were not read: "every file" says so.
TEST_F(DeepReadPanelTest, EveryFileIndexedNamesTheFilesThatCouldNotBeRead) {
  library.addFile({.name = QStringLiteral("c.txt"), .state = IndexState::indexed});
  for (const QString& name : {QStringLiteral("broken.pdf"), QStringLiteral("cut.pdf")}) {
    library.addFile({.name = name, .state = IndexState::failed});
    // The file is put back to pending while its failed quick read job stays. Status alone would
    // make it look like a waiting file; the failed job is what sets it apart.
    library.db().execute("UPDATE file SET index_status = 'pending' WHERE display_name = ?", name);
    auto p = panel();
    // The number is taken from the panel's own counts, so this checks the sentence around it,
    // first with one unreadable file in the library and then with two.
    EXPECT_EQ(textOf(p.get(), "deep-status"),
              QStringLiteral("Every file has been indexed, except %1 that could not be read — see “Could not be read”.")
                  .arg(p->counts().notQuickRead));
    EXPECT_EQ(shownButton(p.get()), nullptr);
  }
}

TEST_F(DeepReadPanelTest, StatusAndButtonFollowTheCounts) {
  {
    auto p = panel();
    EXPECT_EQ(textOf(p.get(), "deep-status"), "Every file has been indexed.");
    EXPECT_EQ(shownButton(p.get()), nullptr);
    EXPECT_EQ(shownBar(p.get()), nullptr);
    EXPECT_EQ(p->findChild<QLabel*>()->text(), "Deep indexing");
  }
  // Every quick-read file gave up after three attempts; an indexed file adds its pages.
  const qint64 a = quickRead(QStringLiteral("a.pdf"), 10, 4);
  const qint64 b = quickRead(QStringLiteral("b.pdf"), 5);
  giveUp(a);
  giveUp(b);
  library.addFile({.name = QStringLiteral("c.pdf"), .state = IndexState::indexed, .pages = 1200});
  {
    auto p = panel();
    // Done is 4 pages of a.pdf plus the 1200 of the indexed c.pdf, 1204; total is 10 + 5 + 1200 =
    // 1215. Only a.pdf has pages read, so started is 1, and both quick-read files have used up
    // their attempts, so runnable is 0.
    EXPECT_EQ(p->counts(), (DeepReadCounts{.files = 2, .runnable = 0, .waiting = 0, .started = 1, .done = 1204,
                                           .total = 1215}));
    EXPECT_EQ(textOf(p.get(), "deep-status"), "1.204 of 1.215 pages · 2 could not be read — see “Could not be read”.");
    EXPECT_EQ(shownButton(p.get()), nullptr);
    ASSERT_NE(shownBar(p.get()), nullptr);
  }
  // One file waiting for the quick read (a failed quick read is not waiting).
  library.addFile({.name = QStringLiteral("scan.png"), .state = IndexState::pending});
  library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed});
  library.db().execute("UPDATE file SET index_status = 'pending' WHERE display_name = 'broken.pdf'");
  {
    auto p = panel();
    // Only scan.png waits. The button comes back although no file is runnable, because a start
    // would first quick read the waiting one.
    EXPECT_EQ(p->counts().waiting, 1);
    EXPECT_EQ(textOf(p.get(), "deep-status"),
              "1.204 of 1.215 pages · 1 waiting for Quick indexing — Start reads it first · 3 could not be read — see "
              "“Could not be read”.")
        << "the two the deep read gave up on and the one whose quick read failed";
    EXPECT_EQ(buttonText(p.get()), "Resume") << "a file was started";
    test::click(shownButton(p.get()));
    EXPECT_EQ(starts, 1);
  }
  // Files left to read add their part and the sentence about scans.
  quickRead(QStringLiteral("d.pdf"), 7);
  quickRead(QStringLiteral("e.pdf"), 3);
  // The two new files bring 7 + 3 pages, so the total goes from 1215 to 1225 while the pages done
  // stay at 1204. They are also the "2 files left".
  auto p = panel();
  EXPECT_EQ(textOf(p.get(), "deep-status"),
            "1.204 of 1.225 pages · 2 files left · 1 waiting for Quick indexing — Start reads it first · 3 could not "
            "be read — see “Could not be read”. Most pages carry selectable text and cost almost nothing; the scans "
            "among them are the hours.");
}

// The focus on the run button when its run ends: a run that ends by itself
// leaves it on the panel, where Space does nothing (the button now reads
// Resume, or goes and would hand it to the next control in line); a pause
// the user pressed leaves it on Resume.
TEST_F(DeepReadPanelTest, ARunEndingByItselfGivesTheFocusToNothingThatStartsSomething) {
  const qint64 started = quickRead(QStringLiteral("a.pdf"), 10, 4);
  PassBProgress running;
  running.running = true;
  // The choices give the panel a scope chip, a second control that the focus could fall to when
  // the button goes.
  auto p = panel(false, running, nullptr, {QStringLiteral("Tax"), QStringLiteral("Letters")});
  // QApplication::focusWidget only reports a widget of the active window, so the focus checks
  // below need this.
  p->activateWindow();
  RunButton* button = shownButton(p.get());
  ASSERT_NE(button, nullptr);
  ASSERT_EQ(button->text(), "Pause");

  // Ended by itself with a file left.
  button->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), button);
  // A default PassBProgress is a run that is over. No one pressed Pause before it, which is how
  // the panel can tell this end from a paused one.
  p->setProgress(PassBProgress{});
  ASSERT_TRUE(counted(*p));
  EXPECT_EQ(buttonText(p.get()), "Resume");
  EXPECT_EQ(QApplication::focusWidget(), p.get());

  // Paused by the user.
  p->setProgress(running);
  // The previous part left the focus on the panel, so it is put back on the button before the next
  // ending is tried.
  button->setFocus(Qt::OtherFocusReason);
  // The click is what marks the coming end as the user's own pause; the same setProgress call as
  // before must now leave the focus where it is.
  test::click(button);
  ASSERT_EQ(button->text(), "Pausing…");
  p->setProgress(PassBProgress{});
  ASSERT_TRUE(counted(*p));
  EXPECT_EQ(buttonText(p.get()), "Resume");
  EXPECT_EQ(QApplication::focusWidget(), button);

  // Ended by itself with nothing left: the button goes.
  p->setProgress(running);
  button->setFocus(Qt::OtherFocusReason);
  // The only file is given up before the run ends, so the count that follows finds nothing
  // runnable and nothing waiting, and the button is hidden while it has the focus.
  giveUp(started);
  p->setProgress(PassBProgress{});
  ASSERT_TRUE(counted(*p));
  EXPECT_EQ(shownButton(p.get()), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), p.get());
}

TEST_F(DeepReadPanelTest, WhileTheQuickStepRunsFirstThePanelIsBusyAndTheChipIsDisabled) {
  library.addFile({.name = QStringLiteral("scan.png"), .state = IndexState::pending});
  // No deep read progress is passed: the title, the mark and the Pause button come from the
  // quick-first flag alone.
  auto p = panel(true, {}, nullptr, {QStringLiteral("Tax"), QStringLiteral("Letters")});
  EXPECT_EQ(p->findChild<QLabel*>()->text(), "Deep indexing your library");
  EXPECT_TRUE(markShown(p.get()));
  EXPECT_EQ(buttonText(p.get()), "Pause");
  auto* chip = p->findChild<ScopeChip*>();
  ASSERT_NE(chip, nullptr);
  EXPECT_FALSE(chip->isEnabled());
  EXPECT_EQ(textOf(p.get(), "deep-status"),
            "Quick indexing the files waiting for it first — the deep read starts right after.");

  // The file is still pending in the library, so there is something to start. No page has been
  // read in full, so the button says Start and not Resume.
  p->setQuickFirstRunning(false);
  EXPECT_EQ(p->findChild<QLabel*>()->text(), "Deep indexing");
  EXPECT_FALSE(markShown(p.get()));
  EXPECT_EQ(buttonText(p.get()), "Start");
  EXPECT_TRUE(p->findChild<ScopeChip*>()->isEnabled());
}

TEST_F(DeepReadPanelTest, CountsAreReadAgainAtEachNotificationAndForAnotherScope) {
  quickRead(QStringLiteral("a.pdf"), 10, 0, QStringLiteral("Tax"));
  // The second folder name begins with the first, so a scope that matched by bare prefix would
  // count 2 files and 30 pages instead of 1 and 10.
  quickRead(QStringLiteral("b.pdf"), 20, 0, QStringLiteral("Taxes"));
  const Scope tax = folderScope(QStringLiteral("Tax"));
  auto p = panel(false, {}, tax, {QStringLiteral("Tax"), QStringLiteral("Taxes")});
  EXPECT_EQ(p->counts().files, 1);
  EXPECT_EQ(p->counts().total, 10);
  EXPECT_EQ(p->findChild<ScopeChip*>()->chipText(), tax->label());

  // Pages read by the running deep read appear at its next notification.
  library.db().execute("UPDATE file SET deep_pages = 4 WHERE display_name = 'a.pdf'");
  EXPECT_EQ(p->counts().done, 0) << "nothing is read without a notification";
  // The line checked below joins two sources: "4 of 10 pages" comes from deep_pages in the
  // library, "4 this run" from pagesRead here. The bar shows 4 / 10 = 0.4.
  p->setProgress({.running = true, .pagesRead = 4, .currentName = QStringLiteral("a.pdf"), .message = std::nullopt});
  ASSERT_TRUE(counted(*p));
  EXPECT_EQ(textOf(p.get(), "deep-status"), "4 of 10 pages · 4 this run");
  EXPECT_EQ(buttonText(p.get()), "Pause");
  EXPECT_NE(test::findByText(p.get(), "a.pdf"), nullptr);
  ASSERT_NE(shownBar(p.get()), nullptr);
  EXPECT_DOUBLE_EQ(shownBar(p.get())->fraction(), 0.4);

  // The checks after this do not wait for new counts: the message, the file name and the button
  // must follow the progress at once. It is Resume because a.pdf has pages read.
  p->setProgress({.running = false, .pagesRead = 10, .currentName = std::nullopt, .message = QStringLiteral("Stopped.")});
  EXPECT_NE(test::findByText(p.get(), "Stopped."), nullptr);
  EXPECT_FALSE(test::findByText(p.get(), "a.pdf")->isVisible()) << "no file is being read";
  EXPECT_EQ(buttonText(p.get()), "Resume");

  // A null scope stands for the whole library, so both files count again and the chip falls back
  // to its general text.
  p->setScope(nullptr, {QStringLiteral("Tax"), QStringLiteral("Taxes")});
  ASSERT_TRUE(counted(*p));
  EXPECT_EQ(p->counts().files, 2);
  EXPECT_EQ(p->findChild<ScopeChip*>()->chipText(), "The whole library");
  p->setLastFinished(QDateTime::currentDateTime().addSecs(-3 * 3600));
  ASSERT_TRUE(counted(*p));
  EXPECT_NE(test::findByText(p.get(), "last built 3 hours ago"), nullptr) << test::visibleTexts(p.get()).join(" | ").toStdString();
}

// The deep read's, the meaning pass's and the fingerprints' panels count
// over every file of the library, when made and at each notification of a
// pass: beside the window's thread, never on its connection. Until the
// first counts come, none says a word of them ("Every file has been
// indexed." would be untrue here).
TEST(IndexingPanelsBeside, ThePanelsCountBesideTheWindowAndSayNothingBefore) {
  LibraryFixture library;
  library.addFile({.name = QStringLiteral("a.pdf"), .state = IndexState::quickRead, .pages = 10});
  library.addFile({.name = QStringLiteral("b.txt"), .passages = {QStringLiteral("The harbour accounts.")}});
  // Declared outside the block and after the library, so the panels outlive the statement log and
  // the held reads but are destroyed before the library they read.
  std::vector<std::unique_ptr<QWidget>> panels;
  {
    // Records what runs on the window's own connection. Counts made beside the window use another
    // one and so must not appear in it.
    const test::StatementLog log(library.db());
    // Holds the reads at a gate until open() is called, which gives the test a steady moment when
    // counts are under way but not delivered.
    test::BesideReads reads(test::BesideReads::holding);
    auto* deep = new DeepReadPanel(library.database(), false, {}, std::nullopt, [] {}, nullptr, {}, {});
    auto* meaning = new MeaningIndexPanel(library.database(), nullptr, std::nullopt, [] {});
    auto* hash = new HashPassPanel(library.database());
    // The vector takes ownership; the typed pointers stay in use for settled() and the calls that
    // QWidget does not have.
    panels.emplace_back(deep);
    panels.emplace_back(meaning);
    panels.emplace_back(hash);
    const std::pair<QWidget*, const char*> lines[] = {
        {deep, "deep-status"}, {meaning, "meaning-status"}, {hash, "fingerprint-status"}};
    const auto nothingSaid = [&](const char* when) {
      for (const auto& [owner, line] : lines) EXPECT_EQ(textOf(owner, line), QString()) << line << ": " << when;
    };
    EXPECT_FALSE(deep->settled() || meaning->settled() || hash->settled());
    nothingSaid("nothing before the counts come");
    for (const auto& panel : panels) test::showScreen(panel.get(), QSize(520, 400));
    // Waits until at least one read per panel has begun and is held. Without this the next check
    // could run before any count started and would prove nothing new.
    ASSERT_TRUE(test::waitUntil([&] { return reads.started() >= 3 && reads.allAtGate(); }));
    nothingSaid("nothing while the counts are read");
    reads.open();
    ASSERT_TRUE(counted(*deep) && counted(*meaning) && counted(*hash));
    // The first 13 characters are exactly "0 of 10 pages"; the sentences after them are left to
    // other tests. The cut of 27 below likewise drops the time estimate.
    EXPECT_EQ(textOf(deep, "deep-status").left(13), QStringLiteral("0 of 10 pages"));
    EXPECT_EQ(textOf(meaning, "meaning-status").left(27), QStringLiteral("0 of 1 file has a vector · "));
    EXPECT_EQ(textOf(hash, "fingerprint-status"), QStringLiteral("2 files to do"));
    // A notification of the deep read counts again.
    deep->setProgress({.running = true, .pagesRead = 0, .currentName = QStringLiteral("a.pdf"), .message = std::nullopt});
    hash->recount();
    ASSERT_TRUE(counted(*deep) && counted(*hash));
    // Looked at only after the repeated counts have come too, so both the first count and the one
    // after a notification are covered. "FROM file" also matches any table whose name begins with
    // file.
    for (const QString& statement : log.statements())
      for (const char* table : {"FROM file", "file_vec", "index_job"})
        EXPECT_FALSE(statement.contains(QLatin1String(table))) << statement.toStdString();
  }
}

// --- meaning index -----------------------------------------------------------

TEST(MeaningIndexPanel, EstimateAndTimeLeft) {
  // The rows fit about 1.415 seconds a file: 2544 files give just under 3600 seconds and still
  // read as minutes, 2545 go over and read as hours. One decimal is kept below three hours, so
  // 7632 files give "3,0 h" and 7633 give "3 h". Zero and negative counts give no time.
  const std::pair<qint64, const char*> estimates[] = {
      {0, "no time at all"}, {-3, "no time at all"}, {1, "under a minute"},      {1000, "about 24 min"},
      {2544, "about 60 min"}, {2545, "about 1,0 h"},  {3000, "about 1,2 h"},  {8000, "about 3 h"},
      {7632, "about 3,0 h"}, {7633, "about 3 h"},    {100000, "about 39 h"}, {3000000, "about 1.179 h"}};
  for (const auto& [files, text] : estimates) EXPECT_EQ(MeaningIndexPanel::estimate(files), text) << files;

  // Minutes are cut, not rounded: one millisecond short of an hour is still 59 min. From an hour
  // on, tenths are rounded, so 125 minutes, 2.08 hours, read as "2,1 h".
  const std::pair<milliseconds, const char*> left[] = {
      {milliseconds(0), "under a minute"}, {seconds(59), "under a minute"},      {minutes(59), "59 min"},
      {minutes(60) - milliseconds(1), "59 min"}, {minutes(60), "1,0 h"}, {minutes(90), "1,5 h"},
      {minutes(125), "2,1 h"}};
  for (const auto& [duration, text] : left) EXPECT_EQ(MeaningIndexPanel::hours(duration), text) << duration.count();
}

// A model that gives every text the same small vector.
class SteadyModel final : public EmbeddingModel {
 public:
  // The tokens are ignored, so a pass can run in a test without a real model. Four values come
  // back, the same size as the vectors the fixture stores by hand.
  QCoro::Task<std::vector<float>> embed(std::vector<std::int64_t>) override { co_return {0.5F, -0.25F, 1.0F, 0.0F}; }
  QCoro::Task<> close() override { co_return; }
};

// Builds files in the three states the panel tells apart: with a vector, without one, and done
// without one. The last is what it reports as set aside.
class MeaningIndexPanelTest : public ::testing::Test {
 protected:
  // A read file with a passage, with or without a stored vector.
  qint64 readFile(const QString& name, bool vector, bool present = true) {
    const qint64 id = library.addFile(
        {.name = name, .passages = {QStringLiteral("The harbour accounts of ") + name}, .present = present});
    // The vector is stored under the current model's id, the one the panel's counts are about. The
    // blob has one byte for each of its four dimensions.
    if (vector)
      library.db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, ?, 4, 1.0, ?)", id,
                           VectorRepository::kModelId, QByteArray(4, '\x01'));
    return id;
  }
  // A read file the meaning pass set aside: done without a vector.
  void setAsideFile(const QString& name) {
    const qint64 id = readFile(name, false);
    library.db().execute("INSERT INTO index_job (file_id, pass, state, updated_at) VALUES (?, 'C', 'done', 0)", id);
  }
  std::unique_ptr<MeaningIndexPanel> panel(PassCRunner* runner = nullptr, std::optional<QString> error = {}) {
    auto made = std::make_unique<MeaningIndexPanel>(library.database(), runner, error, [this] { ++starts; });
    test::showScreen(made.get(), QSize(520, 400));
    EXPECT_TRUE(counted(*made));
    return made;
  }

  LibraryFixture library;
  int starts = 0;
};

TEST_F(MeaningIndexPanelTest, StatusAndButtonFollowTheCounts) {
  {
    auto p = panel();
    EXPECT_EQ(textOf(p.get(), "meaning-status"), "0 of 0 files have a vector · no time at all");
    EXPECT_EQ(shownButton(p.get()), nullptr);
    EXPECT_EQ(shownBar(p.get()), nullptr);
    EXPECT_EQ(p->findChild<QLabel*>()->text(), "Build the meaning index");
  }
  readFile(QStringLiteral("b.txt"), false);
  {
    auto p = panel();
    EXPECT_EQ(textOf(p.get(), "meaning-status"), "0 of 1 file has a vector · under a minute");
  }
  readFile(QStringLiteral("a.txt"), true);
  // This file has a passage but is not searchable, and the next has no passage at all. Neither may
  // enter the total, which stays at 2 with a.txt and b.txt.
  library.addFile({.name = QStringLiteral("c.txt"), .passages = {QStringLiteral("set aside")}, .searchable = false});
  library.addFile({.name = QStringLiteral("empty.txt")});  // no passage
  {
    auto p = panel();
    EXPECT_EQ(textOf(p.get(), "meaning-status"), "1 of 2 files have a vector · under a minute");
    EXPECT_EQ(buttonText(p.get()), "Resume");
    ASSERT_NE(shownBar(p.get()), nullptr);
    // One vector out of two eligible files gives 0.5. That one vector is also why the button says
    // Resume.
    EXPECT_DOUBLE_EQ(shownBar(p.get())->fraction(), 0.5);
    test::click(shownButton(p.get()));
    EXPECT_EQ(starts, 1);
  }
  // Every file with enough text has its vector; four have too little text.
  library.db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec)"
                       " SELECT id, ?, 4, 1.0, ? FROM file WHERE display_name = 'b.txt'",
                       VectorRepository::kModelId, QByteArray(4, '\x01'));
  // These four have passages and so would make six eligible files; their finished jobs without a
  // vector take them out again, which leaves "All 2 files" and "4 set aside".
  for (int i = 0; i < 4; ++i) setAsideFile(QStringLiteral("image %1.png").arg(i));
  // Written before the next panel is made, because that panel gets no other word of when the index
  // was last built.
  SettingsRepository(library.db()).setTimestamp(QStringLiteral("meaning_index_last_finished_at"),
                                                std::chrono::system_clock::now() - std::chrono::hours(2));
  // The error is passed although nothing is left to build, so the label must show on its own
  // account and not only beside a button.
  auto p = panel(nullptr, QStringLiteral("No embedding model is on this device."));
  EXPECT_EQ(textOf(p.get(), "meaning-status"), "All 2 files with enough text have a vector · 4 set aside, too little text");
  EXPECT_EQ(shownButton(p.get()), nullptr);
  EXPECT_NE(test::findByText(p.get(), "last built 2 hours ago"), nullptr);
  auto* error = test::findByName<QLabel>(p.get(), "meaning-error");
  ASSERT_TRUE(error && !error->isHidden());
  EXPECT_EQ(error->text(), "No embedding model is on this device.");
  EXPECT_TRUE(error->styleSheet().contains(QColor::fromRgba(palette::warningText).name())) << "amber";
  p->setLastError(std::nullopt);
  EXPECT_TRUE(error->isHidden());
}

// Without the model nothing can be built: no Start that could only fail, and
// no time promised; the panel offers the download instead.
TEST_F(MeaningIndexPanelTest, WithoutTheModelItOffersTheDownloadInsteadOfAStart) {
  readFile(QStringLiteral("a.txt"), true);
  readFile(QStringLiteral("b.txt"), false);
  int downloads = 0;
  auto p = panel();
  // The text and the buttons are checked without a wait: the model's presence only changes how the
  // counts already there are worded.
  p->setModel(false, [&] { ++downloads; });
  EXPECT_EQ(textOf(p.get(), "meaning-status"), "1 of 2 files have a vector · needs the meaning model, a one-time download");
  EXPECT_EQ(shownButton(p.get()), nullptr);
  auto* get = test::findByName<QPushButton>(p.get(), QStringLiteral("meaning-get-model"));
  ASSERT_TRUE(get && !get->isHidden());
  EXPECT_EQ(get->text(), "Get it · 295 MB");
  test::click(get);
  EXPECT_EQ(downloads, 1);
  // The download button must call its own callback and not the one that starts a pass.
  EXPECT_EQ(starts, 0);

  p->setModel(true, [&] { ++downloads; });
  EXPECT_EQ(textOf(p.get(), "meaning-status"), "1 of 2 files have a vector · under a minute");
  EXPECT_EQ(buttonText(p.get()), "Resume");
  EXPECT_TRUE(get->isHidden());

  // With every vector built there is nothing to download for.
  library.db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec)"
                       " SELECT id, ?, 4, 1.0, ? FROM file WHERE display_name = 'b.txt'",
                       VectorRepository::kModelId, QByteArray(4, '\x01'));
  // The vector was stored behind the first panel's back, without a notification, so a new panel is
  // made to count it.
  auto done = panel();
  done->setModel(false, [&] { ++downloads; });
  EXPECT_TRUE(test::findByName<QPushButton>(done.get(), QStringLiteral("meaning-get-model"))->isHidden());
  EXPECT_EQ(shownButton(done.get()), nullptr);
}

TEST_F(MeaningIndexPanelTest, VectorsOfFilesNoLongerHereStillCountAndTheBarIsFull) {
  readFile(QStringLiteral("a.txt"), true);
  readFile(QStringLiteral("gone.txt"), true, false);
  readFile(QStringLiteral("gone too.txt"), true, false);
  readFile(QStringLiteral("b.txt"), false);
  auto p = panel();
  // Vectors are counted whether or not their file is still present: a.txt and the two gone files
  // make 3. The total covers only the 2 files that are here, so the share, 3 / 2, is shown as a
  // full bar.
  EXPECT_EQ(p->counts().vectors, 3);
  EXPECT_EQ(textOf(p.get(), "meaning-status"), "All 2 files with enough text have a vector");
  EXPECT_EQ(shownButton(p.get()), nullptr);
  ASSERT_NE(shownBar(p.get()), nullptr);
  EXPECT_DOUBLE_EQ(shownBar(p.get())->fraction(), 1.0);
}

TEST_F(MeaningIndexPanelTest, AHiddenPanelCountsOnceItIsShownAgain) {
  readFile(QStringLiteral("File 0.txt"), false);
  test::RecordingHost host;
  // The runner works on the same library with the real tokenizer and the steady model. It is
  // declared before the panel, so it outlives the panel that listens to it.
  PassCRunner runner(library.db(),
                     Embedder(Tokenizer::fromFile(Tokenizer::assetPath()), std::make_shared<SteadyModel>()), &host);
  auto p = panel(&runner);
  // Set back after the panel has made its first count, so that the numbers below cover only counts
  // caused by notifications.
  UiTrace::reset();
  Q_EMIT runner.changed();
  ASSERT_TRUE(counted(*p));
  EXPECT_EQ(UiTrace::runs("meaning.countFor"), 1) << "once per notification while shown";

  p->hide();
  // Three notifications while hidden must cost no count at all; the panel only has to remember
  // that it missed something.
  for (int i = 0; i < 3; ++i) Q_EMIT runner.changed();
  EXPECT_EQ(UiTrace::runs("meaning.countFor"), 1);
  // Added while the panel is hidden, so the single count made on showing has something new to
  // find: vectors goes to 1.
  readFile(QStringLiteral("File 1.txt"), true);
  p->show();
  ASSERT_TRUE(counted(*p));
  EXPECT_EQ(UiTrace::runs("meaning.countFor"), 2);
  EXPECT_EQ(p->counts().vectors, 1);
  // Nothing was notified between hiding and showing this time, so the counts are still good and
  // must not be read again.
  p->hide();
  p->show();
  EXPECT_EQ(UiTrace::runs("meaning.countFor"), 2) << "shown again with nothing missed";
}

TEST_F(MeaningIndexPanelTest, ThePanelFollowsARunningPassAndPausesIt) {
  for (int i = 0; i < 5; ++i) readFile(QStringLiteral("File %1.txt").arg(i), false);
  test::RecordingHost host;
  PassCRunner runner(library.db(),
                     Embedder(Tokenizer::fromFile(Tokenizer::assetPath()), std::make_shared<SteadyModel>()), &host);
  auto p = panel(&runner);
  EXPECT_EQ(buttonText(p.get()), "Start");

  // Seen at every notification, after the panel has redrawn for it.
  QStringList titles;
  QStringList buttons;
  bool paused = false;
  // Qt calls slots in the order they were connected. The panel connected itself when it was made,
  // so this has to come after it to see the redrawn texts. Using the panel as context ends the
  // connection with it.
  QObject::connect(&runner, &PassCRunner::changed, p.get(), [&] {
    // Notifications that come when the pass is no longer running are skipped, as the mark and the
    // button then rightly show something else.
    if (!runner.progress().running) return;
    titles << p->findChild<QLabel*>()->text();
    buttons << buttonText(p.get());
    EXPECT_TRUE(markShown(p.get()));
    // Waiting for one finished file makes sure that a vector is stored before the pause. The flag
    // is set ahead of the click, so a notification raised by the click itself cannot press the
    // button twice.
    if (!paused && runner.progress().filesDone >= 1) {
      paused = true;
      test::click(shownButton(p.get()));
      EXPECT_EQ(buttonText(p.get()), "Pausing…");
      // A panel made while the pause is under way (the screen left and
      // opened again) offers no Pause either.
      auto again = panel(&runner);
      EXPECT_EQ(buttonText(again.get()), "Pausing…");
      EXPECT_FALSE(shownButton(again.get())->isEnabled());
    }
  });
  test::runTask(runner.run());
  // The checks in the slot above run only while the pass notifies; this proves that the pause was
  // really reached.
  ASSERT_TRUE(paused);
  EXPECT_TRUE(titles.contains("Building the meaning index"));
  EXPECT_TRUE(buttons.contains("Pause"));
  EXPECT_FALSE(runner.progress().running);
  const qint64 stored = library.db().queryInteger("SELECT count(*) FROM file_vec");
  // At least one file was finished before the click, and fewer than five prove that the pause
  // stopped the pass early.
  EXPECT_GE(stored, 1);
  EXPECT_LT(stored, 5) << "the pass stopped before its next file";
  EXPECT_EQ(p->findChild<QLabel*>()->text(), "Build the meaning index");
  EXPECT_EQ(buttonText(p.get()), "Resume");
  // The last notification starts one more count beside the window's thread, so the comparison with
  // the stored vectors has to wait for it.
  ASSERT_TRUE(counted(*p));
  EXPECT_EQ(p->counts().vectors, stored) << "the counts followed the pass";
  EXPECT_EQ(starts, 0) << "pausing goes to the runner, not to the start callback";
}

}  // namespace
}  // namespace cartolan
