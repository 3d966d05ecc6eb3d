// The fingerprint panel with the real runner, and the failed-read, read-again
// and set-aside panels over a real library file, inside a window with its
// navigator and snack bars.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "data/settings_repository.h"
#include "index/byte_reader.h"
#include "model/hash_pass_runner.h"
#include "support/library_fixture.h"
#include "support/screen_kit.h"
#include "support/statement_log.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/kit/run_button.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"
#include "ui/setup/hash_pass_panel.h"
#include "ui/setup/repair_panels.h"
#include "ui/setup/status_lines.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::FileSpec;
using test::IndexState;
using test::LibraryFixture;

// A window whose top page holds one panel, as the file handling screen will.
template <class P>
struct Hosted {
  MainWindow window;
  // Set by the route's builder. The layout gives the panel to the page, so it goes with the window
  // and is not deleted here.
  P* panel = nullptr;

  // Takes a function rather than a finished panel, because the panel has to be made while the
  // route builds its page. The constructor returns with the window on screen and the first counts
  // in, so a test can read the panel at once.
  explicit Hosted(const std::function<P*()>& make) {
    window.navigator()->open(Route::page(QStringLiteral("panel"), [this, make] {
      auto* page = new Page;
      auto* column = new QVBoxLayout(page);
      panel = make();
      column->addWidget(panel);
      // Takes up the spare height, so the panel keeps its own size at the top.
      column->addStretch();
      return page;
    }));
    test::showScreen(&window);
    window.snackBars()->setTimeScale(100);  // nothing goes before the test has read it
    settle();
  }

  // A panel that counts beside the window's thread: until its counts came.
  void settle() {
    // Decided at compile time: for a panel type without settled() the body is empty and the call
    // does nothing. Call it after an action too, before reading what the action changed.
    if constexpr (requires { panel->settled(); }) {
      EXPECT_TRUE(test::waitUntil([this] { return panel->settled(); }));
    }
  }
  // Empty when no snack bar is up, which the test for Cancel relies on.
  std::optional<QString> snack() const { return window.snackBars()->currentText(); }
  // Null when the top page is something other than a message dialog, so tests can wait for a
  // dialog to come and to go.
  MessageDialog* dialog() const { return qobject_cast<MessageDialog*>(window.navigator()->topPage()); }
};

bool shown(QWidget* widget) { return widget && widget->isVisible(); }

// The widget showing exactly this text, when it is visible.
QWidget* shownText(QWidget* root, const QString& text) {
  // The whole text has to match, not a part of it. Hidden widgets are passed over, so a null
  // result means the text is not on display, even if a hidden widget holds it.
  const QList<QWidget*> found =
      test::findAll<QWidget>(root, [&](QWidget* w) { return w->isVisible() && test::visibleTextOf(w) == text; });
  return found.isEmpty() ? nullptr : found.first();
}

// Printed with a failed check, to show what was on the screen instead.
std::string texts(QWidget* root) { return test::visibleTexts(root).join(" | ").toStdString(); }

// Whether the panel shows the reason line with the line of its files under it.
bool showsReason(QWidget* panel, const QString& reason, const QString& files) {
  // The first half wants a widget whose whole text is the reason. The second wants the files right
  // after it in the joined texts, as in "3 x The file is damaged. | broken 0.pdf, ...", so files
  // listed under another reason do not pass.
  return shownText(panel, reason) && test::visibleTexts(panel).join(" | ").contains(reason + " | " + files);
}

// --- fingerprints ------------------------------------------------------------

// Reads like the file reader, but past its first `free` reads every read
// waits until the gate opens.
class GateAfter final : public ByteReader {
 public:
  // The number of ranged reads let through before the gate holds. With 0 even the first one waits.
  explicit GateAfter(int free) : m_free(free) {}
  // Lets go of waiting reads when a test ends without having opened the gate itself.
  ~GateAfter() override { open(); }
  void open() {
    // The exchange returns the old value, so the promise is set by the first call alone. Setting
    // it twice would throw, and the destructor calls this again after a test has.
    if (!m_opened.exchange(true)) m_gate.set_value();
  }
  // Reading a whole file is neither counted nor held. The gate concerns the ranged read below.
  QByteArray read(const QString& path) const override { return FileByteReader::shared()->read(path); }
  QByteArray read(const QString& path, qint64 start, qint64 count) const override {
    // Counts first and compares after: with 32 free, reads 1 to 32 pass and number 33 waits. It
    // counts reads, not files, so the tests rely on their tiny files taking one read each.
    if (++m_reads > m_free) m_wait.wait();
    return FileByteReader::shared()->read(path, start, count);
  }
  qint64 sizeOf(const QString& path) const override { return FileByteReader::shared()->sizeOf(path); }

 private:
  const int m_free;
  // Atomic because the gate can be opened from a thread other than the one that reads.
  std::atomic<bool> m_opened = false;
  std::promise<void> m_gate;
  // Must stay declared after the promise, which its initializer uses. A shared future lets several
  // reads wait on the one gate.
  std::shared_future<void> m_wait = m_gate.get_future().share();
  // Changed inside const reads, hence mutable, and atomic so that reads on several threads are
  // each counted once.
  mutable std::atomic<int> m_reads = 0;
};

class HashPassPanelTest : public ::testing::Test {
 protected:
  // Gives each file its own text, so that no two have the same content.
  void addFiles(int count) {
    for (int i = 0; i < count; ++i)
      library.addFile({.name = QStringLiteral("File %1.txt").arg(i), .passages = {QStringLiteral("text %1").arg(i)}});
  }
  // A file counts as done when its recipe is 1. An untouched file, or one cleared by "Do it
  // again", has none.
  qint64 fingerprinted() { return library.db().queryInteger("SELECT count(*) FROM file WHERE content_hash_recipe = 1"); }
  // A held category link for a file that is not here, in the category `uid`.
  void holdLink(const QString& hash, const QString& uid) {
    library.db().execute("INSERT INTO filing_inbox (entity, content_hash, category_uid, arrived_at)"
                         " VALUES ('file_category', ?, ?, '2026-12-01T00:00:00Z')",
                         hash, uid);
  }
  QString categoryUid(const QString& name) {
    const QString uid = QStringLiteral("uid-") + name;
    // Sets a known uid on the new category, so that a held link can name it. A link with a uid no
    // category has stands for a category this device lacks.
    library.db().execute("UPDATE category SET uid = ? WHERE id = ?", uid, library.addCategory(name));
    return uid;
  }
  QString status(HashPassPanel* panel) { return test::findByName<QLabel>(panel, "fingerprint-status")->text(); }
  // A hidden button is returned as null, so the tests can tell "no button on show" from "a button
  // with the wrong text". Check for null before using the result.
  RunButton* runButton(HashPassPanel* panel) {
    auto* button = panel->findChild<RunButton*>();
    return shown(button) ? button : nullptr;
  }

  LibraryFixture library;
};

TEST_F(HashPassPanelTest, StartShowsTheRunAndPauseLeavesResume) {
  // 70 files make a first batch of 32 and a second of 32, with 6 left over. Held at the second
  // batch, the run stands still at a known count.
  addFiles(70);
  auto reader = std::make_shared<GateAfter>(32);  // the first batch goes through, the second waits
  HashPassRunner runner(reader);
  Hosted<HashPassPanel> h([&] { return new HashPassPanel(library.database(), &runner); });
  HashPassPanel* p = h.panel;
  EXPECT_EQ(status(p), "70 files to do");
  EXPECT_EQ(p->findChild<ThinProgressBar*>()->isVisible(), false) << "nothing fingerprinted yet";
  ASSERT_NE(runButton(p), nullptr);
  EXPECT_EQ(runButton(p)->text(), "Start");

  test::click(runButton(p));
  // Already running when the click returns, so nothing is waited for here. The count below does
  // need a wait, as it comes from the run itself.
  ASSERT_TRUE(runner.running());
  EXPECT_NE(shownText(p, "Fingerprinting your files"), nullptr) << texts(p);
  EXPECT_TRUE(shown(p->findChild<RunningMark*>()));
  ASSERT_TRUE(test::waitUntil([&] { return status(p) == "32 of 70"; })) << texts(p);
  auto* bar = p->findChild<ThinProgressBar*>();
  ASSERT_TRUE(shown(bar));
  // 32 of 70 is about 0.457. The same fraction is expected after the pause, so the bar must not
  // fall back.
  EXPECT_NEAR(bar->fraction(), 32.0 / 70.0, 0.001);
  EXPECT_EQ(runButton(p)->text(), "Pause");

  test::click(runButton(p));
  // The pause takes effect at once, although the reads of the second batch are still waiting at
  // the gate.
  EXPECT_FALSE(runner.running());
  // The numbers after the pause are counted beside the window's thread, so they have to be in
  // before the texts are compared.
  h.settle();
  EXPECT_EQ(runButton(p)->text(), "Resume");
  // 70 less the 32 written. The batch held at the gate is not counted as done.
  EXPECT_EQ(status(p), "38 files to do");
  EXPECT_NE(shownText(p, "Fingerprint your files"), nullptr);
  EXPECT_FALSE(shown(p->findChild<RunningMark*>()));
  EXPECT_NEAR(bar->fraction(), 32.0 / 70.0, 0.001);
  EXPECT_TRUE(shownText(p, "last run moments ago")) << texts(p);

  // The batch being read when the run stopped is still written.
  reader->open();
  // 32 + 32 = 64: the second batch is finished and written, but no third one begins, so the last 6
  // files stay undone.
  ASSERT_TRUE(test::waitUntil([&] { return fingerprinted() == 64; }));
}

TEST_F(HashPassPanelTest, ARunStartedElsewhereIsShownAndOutlivesThePanel) {
  addFiles(3);
  // With no free read the run cannot finish a single file, so it is sure to be going still when
  // the panel closes.
  auto reader = std::make_shared<GateAfter>(0);
  HashPassRunner runner(reader);
  {
    Hosted<HashPassPanel> h([&] { return new HashPassPanel(library.database(), &runner); });
    // Starts the runner itself rather than pressing the button, so the panel has to learn of the
    // run from the runner.
    runner.start(library.db());  // as a sync run would
    EXPECT_NE(shownText(h.panel, "Fingerprinting your files"), nullptr);
    EXPECT_EQ(status(h.panel), "0 of 3") << "the files pending before the first progress";
    EXPECT_EQ(runButton(h.panel)->text(), "Pause");
  }
  // The window and its panel were destroyed at the end of the block above, while the runner lives
  // in the test.
  EXPECT_TRUE(runner.running()) << "closing the panel leaves the run going";
  reader->open();
  ASSERT_TRUE(test::waitUntil([&] { return !runner.running(); }));
  EXPECT_EQ(fingerprinted(), 3);
}

TEST_F(HashPassPanelTest, DoItAgainClearsEveryPresentFingerprintAndStartsNothing) {
  HashPassRunner runner;
  {
    Hosted<HashPassPanel> h([&] { return new HashPassPanel(library.database(), &runner); });
    // An empty library has nothing left to do, so it reads the same as one that is finished.
    EXPECT_EQ(status(h.panel), "All files are fingerprinted.");
    EXPECT_FALSE(shown(h.panel->findChild<ThinProgressBar*>()));
    EXPECT_EQ(runButton(h.panel), nullptr);
    EXPECT_NE(shownText(h.panel, "Do it again"), nullptr);
  }
  // 2,000 present files with fingerprints, and an absent one.
  library.grant();
  // The recursive query counts from 1 to 2001. The first 2000 rows are present and row 2001 is
  // not, and each has its own hash and recipe 1. One statement is far quicker than adding the
  // files one by one.
  library.db().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2001)"
      " INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
      " modified_at, first_seen_at, last_seen_at, present, content_hash, content_hash_recipe)"
      " SELECT 1, '/nowhere/' || i, '' || i, '', '' || i, i || '.txt', 'txt', 10, 0, 0, 0, i <= 2000, 'h' || i, 1 FROM n");
  Hosted<HashPassPanel> h([&] { return new HashPassPanel(library.database(), &runner); });
  EXPECT_EQ(status(h.panel), "All files are fingerprinted.");
  test::click(shownText(h.panel, "Do it again"));
  // Asks for the number as well as for settled counts, so that a count from before the click
  // cannot end the wait.
  ASSERT_TRUE(test::waitUntil([&] { return h.panel->pending() == 2000 && h.panel->settled(); }));
  EXPECT_EQ(status(h.panel), "2.000 files to do");
  EXPECT_FALSE(shown(h.panel->findChild<ThinProgressBar*>()));
  ASSERT_NE(runButton(h.panel), nullptr);
  EXPECT_EQ(runButton(h.panel)->text(), "Start");
  EXPECT_FALSE(runner.running());
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM file WHERE content_hash_recipe IS NULL"), 2000);
  // The file that is not present keeps its fingerprint, as it could not be read again to make a
  // new one.
  EXPECT_EQ(library.db().queryInteger("SELECT content_hash_recipe FROM file WHERE present = 0"), 1);
}

TEST_F(HashPassPanelTest, HeldLinksSayWhyTheyWaitAndWhereTheyBelong) {
  const QString tax = categoryUid(QStringLiteral("Tax"));
  // No file in the library has this hash, and none is waiting for a fingerprint, so a run could
  // not place the link.
  holdLink(QStringLiteral("aa"), tax);
  HashPassRunner runner;
  {
    Hosted<HashPassPanel> h([&] { return new HashPassPanel(library.database(), &runner); });
    EXPECT_NE(shownText(h.panel, "1 category and tag entry is for file not on this device. Fingerprinting will not "
                                 "place it; it waits in case the file arrive here later."),
              nullptr)
        << texts(h.panel);
    EXPECT_NE(shownText(h.panel, "All of them are in Tax."), nullptr) << texts(h.panel);
  }
  holdLink(QStringLiteral("bb"), tax);
  // A uid that no category here carries. It counts as one more category in the line on where the
  // links belong.
  holdLink(QStringLiteral("cc"), QStringLiteral("uid-not-here"));
  // One file without a fingerprint changes the message: it might be the file a link is for, so the
  // links are now said to wait for fingerprinting.
  addFiles(1);
  Hosted<HashPassPanel> h([&] { return new HashPassPanel(library.database(), &runner); });
  EXPECT_NE(shownText(h.panel, "3 category and tag entries are waiting for their file to be fingerprinted before "
                               "they can be placed here."),
            nullptr)
      << texts(h.panel);
  // Tax holds 2 of the 3 links, more than half, so it is named and the one remaining link is
  // counted under "1 other category".
  EXPECT_NE(shownText(h.panel, "2 of them are in Tax, the rest across 1 other category."), nullptr) << texts(h.panel);
}

TEST(HashPassPanel, WhereTheHeldLinksBelong) {
  const auto in = [](qint64 count, std::optional<QString> name) { return UnmatchedLinks{count, std::move(name)}; };
  // A case gives the links per category, largest first, the number waiting in all, and the line
  // expected. A category without a name is one this device lacks.
  const QString a = QStringLiteral("Atlases");
  const struct {
    QList<UnmatchedLinks> where;
    qint64 waiting;
    QString text;
  } cases[] = {
      {{}, 4, ""},
      {{in(3, a)}, 3, "All of them are in Atlases."},
      {{in(1, std::nullopt)}, 1, "All of them are in a category this device does not have yet."},
      {{in(6, a), in(5, "B"), in(1, "C")}, 12, "They are spread across 3 categories."},
      {{in(7, a), in(3, "B"), in(1, "C")}, 11, "7 of them are in Atlases, the rest across 2 other categories."},
      {{in(7, std::nullopt), in(3, "B")}, 10,
       "7 of them are in a category this device does not have yet, the rest across 1 other category."},
      {{in(1500, a), in(10, "B")}, 1510, "1.500 of them are in Atlases, the rest across 1 other category."},
  };
  // The cases fix where naming the largest category begins: 7 of 11 name it, while 6 of 12,
  // exactly half, are "spread across 3 categories". Without any category the line is empty, even
  // with 4 links waiting.
  for (const auto& c : cases) EXPECT_EQ(HashPassPanel::whereBlurb(c.where, c.waiting), c.text) << c.text.toStdString();
}

TEST_F(HashPassPanelTest, AnErrorOfTheRunIsShownInAmber) {
  addFiles(2);
  // A TEMP trigger exists for the connection that made it and no other. It works here because the
  // run writes its fingerprints through this same connection. The abort undoes the update and its
  // text becomes the error.
  library.db().exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF content_hash ON file"
                    " BEGIN SELECT RAISE(ABORT, 'the disk refused'); END");
  HashPassRunner runner;
  Hosted<HashPassPanel> h([&] { return new HashPassPanel(library.database(), &runner); });
  test::click(runButton(h.panel));
  ASSERT_TRUE(test::waitUntil([&] { return !runner.running(); }));
  h.settle();
  // Fatal, because the next statement reads the error's text, which must be there.
  ASSERT_TRUE(runner.error());
  QLabel* line = test::findByText<QLabel>(
      h.panel, QStringLiteral("It stopped early: %1. Nothing was lost — press Start to carry on from where it got to.")
                   .arg(*runner.error()));
  ASSERT_TRUE(shown(line)) << texts(h.panel);
  // The colour is looked for as "#rrggbb" in the label's style sheet, since name() leaves out the
  // transparency.
  EXPECT_TRUE(line->styleSheet().contains(QColor::fromRgba(palette::warningText).name()));
  // Both files are still to do, so the refused write left no fingerprint behind.
  EXPECT_EQ(status(h.panel), "2 files to do");
}

// --- failed reads ------------------------------------------------------------

class RepairPanelsTest : public ::testing::Test {
 protected:
  // Adds a file whose reading failed and returns its id. The error text decides how the panel
  // treats it: one that speaks of a password is not offered for another try.
  qint64 failed(const QString& name, const QString& error) {
    return library.addFile({.name = name, .state = IndexState::failed, .failure = error});
  }

  LibraryFixture library;
  int changes = 0;
  // Given to each panel as its callback. The tests expect one call for an action that was carried
  // out and none for one that was cancelled.
  std::function<void()> onChanged = [this] { ++changes; };
};

TEST_F(RepairPanelsTest, FailuresThatAllNeedAPasswordLeaveNothingToTry) {
  {
    Hosted<FailedReadPanel> h([&] { return new FailedReadPanel(library.database(), onChanged); });
    EXPECT_FALSE(h.panel->isVisible()) << "nothing to show, not even the heading";
  }
  // This reason and the next write the word with a capital letter, once inside a longer word and
  // once by itself, while other tests have it in small letters. All must count as needing a
  // password.
  failed(QStringLiteral("locked.pdf"), QStringLiteral("PasswordProvider: the document is encrypted"));
  failed(QStringLiteral("sealed.pdf"), QStringLiteral("This file needs a Password."));
  Hosted<FailedReadPanel> h([&] { return new FailedReadPanel(library.database(), onChanged); });
  ASSERT_TRUE(h.panel->isVisible());
  EXPECT_NE(shownText(h.panel, "COULD NOT BE READ"), nullptr) << texts(h.panel);
  EXPECT_NE(shownText(h.panel, "Nothing left to try"), nullptr) << texts(h.panel);
  QWidget* password = shownText(h.panel, "2 files need a password, so trying again cannot help.");
  ASSERT_NE(password, nullptr) << texts(h.panel);
  EXPECT_TRUE(password->styleSheet().contains(QColor::fromRgba(palette::warningText).name()));
  // With no failure that a retry could mend, there is no button either.
  EXPECT_EQ(shownText(h.panel, "Try them again"), nullptr);
}

TEST_F(RepairPanelsTest, AFileReadInPartIsListedWithItsReasonAndNothingToTry) {
  const QString inPart = QStringLiteral(
      "This file is longer than Cartolan reads from one file: the first 4.194.304 characters are searchable.");
  const qint64 longOne = library.addFile({.name = QStringLiteral("long.txt"), .passages = {QStringLiteral("a")}});
  // A job that is done and still carries an error text is how a file read in part is recorded. The
  // file itself has passages and is not failed.
  library.db().execute(
      "INSERT INTO index_job (file_id, pass, state, attempts, last_error, updated_at) VALUES (?, 'B', 'done', 0, ?, 0)",
      longOne, inPart);
  Hosted<FailedReadPanel> h([&] { return new FailedReadPanel(library.database(), onChanged); });
  ASSERT_TRUE(h.panel->isVisible()) << "its reason is worth a look though nothing can be tried";
  EXPECT_EQ(h.panel->readInPart(), 1);
  EXPECT_NE(shownText(h.panel, "Nothing left to try"), nullptr) << texts(h.panel);
  // The reason is shown with its count and the file's name, in the same form as for real failures.
  EXPECT_TRUE(showsReason(h.panel, "1 x " + inPart, "long.txt")) << texts(h.panel);
  EXPECT_EQ(shownText(h.panel, "Try them again"), nullptr);
}

TEST_F(RepairPanelsTest, TryThemAgainQueuesTheRestAndSaysSo) {
  for (int i = 0; i < 3; ++i) failed(QStringLiteral("broken %1.pdf").arg(i), QStringLiteral("The file is damaged."));
  failed(QStringLiteral("locked.pdf"), QStringLiteral("needs a password"));
  Hosted<FailedReadPanel> h([&] { return new FailedReadPanel(library.database(), onChanged); });
  EXPECT_NE(shownText(h.panel, "3 files to try again"), nullptr) << texts(h.panel);
  // Failures with the same reason are put together under one line, with the number in front and
  // the names below.
  EXPECT_TRUE(showsReason(h.panel, "3 x The file is damaged.", "broken 0.pdf, broken 1.pdf, broken 2.pdf")) << texts(h.panel);
  EXPECT_TRUE(showsReason(h.panel, "1 x needs a password", "locked.pdf")) << texts(h.panel);

  // The cast gives null when the text belongs to something other than a button, so the check below
  // covers both a missing text and a wrong widget.
  auto* retry = qobject_cast<QPushButton*>(shownText(h.panel, "Try them again"));
  ASSERT_NE(retry, nullptr) << texts(h.panel);
  test::click(retry);
  // Read straight after the click, before the event loop runs again. The write goes on beside the
  // window, and a second click in the meantime must not start another.
  EXPECT_FALSE(retry->isEnabled()) << "off until what the retry left is read";
  h.settle();
  EXPECT_EQ(h.snack(), "3 files queued. Start Quick indexing above to read them.");
  EXPECT_EQ(h.window.snackBars()->currentDuration(), SnackBarHost::kDefaultDuration);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(h.panel->retryable(), 0);
  // The three damaged files are queued. The locked one is left as it was, for another try would
  // end the same way.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'queued'"), 3);
  EXPECT_EQ(shownText(h.panel, "Try them again"), nullptr);
  EXPECT_FALSE(shown(h.panel->findChild<RunningMark*>())) << "the flag is cleared";
  // The count now says "1 more", as the other failures are waiting in the queue.
  EXPECT_NE(shownText(h.panel, "1 more needs a password, so trying again cannot help."), nullptr);
}

TEST_F(RepairPanelsTest, TheRetrySpeaksOfOneFileOrOfMany) {
  failed(QStringLiteral("broken.pdf"), QStringLiteral("The file is damaged."));
  {
    Hosted<FailedReadPanel> h([&] { return new FailedReadPanel(library.database(), onChanged); });
    EXPECT_NE(shownText(h.panel, "Try it again"), nullptr) << texts(h.panel);
    EXPECT_EQ(shownText(h.panel, "Try them again"), nullptr);
  }
  // A second failure turns "it" into "them". The first panel is gone by now, so the text is
  // checked on a new one.
  failed(QStringLiteral("torn.pdf"), QStringLiteral("The file is damaged."));
  Hosted<FailedReadPanel> h([&] { return new FailedReadPanel(library.database(), onChanged); });
  EXPECT_NE(shownText(h.panel, "Try them again"), nullptr) << texts(h.panel);
}

TEST_F(RepairPanelsTest, QueuedFailuresAreCountedInPlainDigits) {
  library.grant();
  // Makes 1500 files, each with a job that is queued, has one attempt behind it and still keeps
  // its error. That is a failure waiting for its next try, so it is counted as waiting and not
  // offered for a retry.
  library.db().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)"
      " INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
      " modified_at, first_seen_at, last_seen_at) SELECT 1, '/nowhere/' || i, '' || i, '', '' || i, i || '.pdf', 'pdf', 1, 0, 0, 0 FROM n;"
      "INSERT INTO index_job (file_id, pass, state, attempts, last_error, updated_at)"
      " SELECT id, 'A', 'queued', 1, 'The disk was busy.', 0 FROM file");
  Hosted<FailedReadPanel> h([&] { return new FailedReadPanel(library.database(), onChanged); });
  // The headline and the sentence below print the number without a separator, while the lines with
  // reasons group it as "1.500".
  EXPECT_NE(shownText(h.panel, "1500 files waiting to be read again"), nullptr) << texts(h.panel);
  EXPECT_NE(shownText(h.panel, "1500 files failed and are queued to be tried again. The reason is below."), nullptr);
  // Three names are shown and 1500 - 3 = 1497 are summed up. The names are ordered as text, which
  // puts 10.pdf and 100.pdf before 2.pdf.
  EXPECT_TRUE(showsReason(h.panel, "1.500 x The disk was busy.", "1.pdf, 10.pdf, 100.pdf and 1.497 more")) << texts(h.panel);
  EXPECT_EQ(shownText(h.panel, "Try them again"), nullptr);
}

// --- read again --------------------------------------------------------------

TEST_F(RepairPanelsTest, QueueThemAsksFirstAndQueuesOnYes) {
  {
    library.addFile({.name = QStringLiteral("fine.txt"), .passages = {QStringLiteral("words")}});
    Hosted<ReadAgainPanels> h([&] { return new ReadAgainPanels(library.database(), onChanged); });
    EXPECT_FALSE(h.panel->isVisible()) << "no criterion matches: no heading";
  }
  for (const char* name : {"empty.txt", "blank.png"}) {
    const qint64 id = library.addFile({.name = QString::fromLatin1(name)});
    // A file without passages, with no page of either kind and an old reading on record, is what
    // the "nothing read" criterion looks for. The other criterion must not list it as well.
    library.db().execute("UPDATE file SET text_layer_pages = 0, scanned_pages = 0, read_recipe = 1 WHERE id = ?", id);
  }
  Hosted<ReadAgainPanels> h([&] { return new ReadAgainPanels(library.database(), onChanged); });
  ASSERT_TRUE(h.panel->isVisible());
  EXPECT_NE(shownText(h.panel, "READ AGAIN"), nullptr) << texts(h.panel);
  EXPECT_NE(shownText(h.panel, SweepCriterion::nothingRead().title), nullptr) << texts(h.panel);
  EXPECT_NE(shownText(h.panel, "2 files"), nullptr) << texts(h.panel);
  EXPECT_EQ(shownText(h.panel, SweepCriterion::thinRead().title), nullptr);

  auto* queue = test::findByName<QPushButton>(h.panel, "queue:nothing-read");
  test::click(queue);
  // The question opens as a page of the navigator, so it is waited for rather than expected when
  // the click returns.
  ASSERT_TRUE(test::waitUntil([&] { return h.dialog() != nullptr; }));
  EXPECT_NE(test::findByText(h.dialog(), "Read 2 files again?"), nullptr) << texts(h.dialog());
  EXPECT_NE(test::findByText(h.dialog(), SweepCriterion::nothingRead().explanation +
                                             "\n\nThey are added to the queue. Nothing is read until indexing is "
                                             "started above, and what is already indexed stays searchable in the "
                                             "meantime."),
            nullptr)
      << texts(h.dialog());
  test::click(test::findByText(h.dialog(), "Cancel"));
  ASSERT_TRUE(test::waitUntil([&] { return h.dialog() == nullptr; }));
  // After Cancel nothing has been told to the owner, and no snack bar claims that files were
  // queued.
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(h.snack(), std::nullopt);

  // The button is looked up again, so the test does not depend on the first one having outlived
  // the dialog.
  test::click(test::findByName<QPushButton>(h.panel, "queue:nothing-read"));
  ASSERT_TRUE(test::waitUntil([&] { return h.dialog() != nullptr; }));
  test::click(test::findByText(h.dialog(), "Queue them"));
  // The snack bar comes up once the write beside the window is done, so its arrival marks the end
  // of the action.
  ASSERT_TRUE(test::waitUntil([&] { return h.snack().has_value(); }));
  EXPECT_EQ(h.snack(), "2 files queued. Start Quick indexing above to read them.");
  EXPECT_EQ(changes, 1);
  h.settle();
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM file WHERE index_status = 'pending'"), 2);
  EXPECT_TRUE(h.panel->matches().isEmpty());
  // The two files are now pending and match no criterion, so the panel hides itself, heading
  // included.
  EXPECT_FALSE(h.panel->isVisible()) << "nothing left to read again";
}

// --- set aside ---------------------------------------------------------------

TEST_F(RepairPanelsTest, BringBackMakesAFolderSearchableAgain) {
  {
    Hosted<SetAsidePanel> h([&] { return new SetAsidePanel(library.database(), onChanged); });
    EXPECT_FALSE(h.panel->isVisible());
  }
  const qint64 diary = library.addFile({.name = QStringLiteral("diary.txt"), .dir = QStringLiteral("Private"),
                                        .searchable = false});
  library.addFile({.name = QStringLiteral("a.txt"), .searchable = false});
  library.addFile({.name = QStringLiteral("b.txt"), .searchable = false});
  // Still searchable, so it is not counted: one file in Private and two in the top folder make the
  // 3 expected below.
  library.addFile({.name = QStringLiteral("c.txt")});
  Hosted<SetAsidePanel> h([&] { return new SetAsidePanel(library.database(), onChanged); });
  ASSERT_TRUE(h.panel->isVisible());
  EXPECT_NE(shownText(h.panel, "SET ASIDE"), nullptr) << texts(h.panel);
  EXPECT_NE(shownText(h.panel, "3 files are read but out of the search"), nullptr) << texts(h.panel);
  EXPECT_NE(shownText(h.panel, "(the top folder)"), nullptr) << texts(h.panel);
  EXPECT_NE(shownText(h.panel, "Private"), nullptr) << texts(h.panel);
  ASSERT_EQ(h.panel->folders().size(), 2);
  // The top folder has the empty path. With 2 files against 1 it comes before Private, and the
  // index used below relies on that order.
  EXPECT_EQ(h.panel->folders()[0].path, "") << "most files first";

  const qint64 grant = h.panel->folders()[1].grantId;
  // A button is named after its folder grant and path, because a path alone need not be unique
  // across grants.
  test::click(test::findByName<QPushButton>(h.panel, QStringLiteral("bring-back:%1:Private").arg(grant)));
  h.settle();
  EXPECT_EQ(h.snack(), "1 file is searchable again. Tick the folder on the folder screen to have new files there "
                       "read too.");
  // The longer message stays up for 5 seconds. The time is read as it was asked for, without the
  // factor of 100 that the window applies here.
  EXPECT_EQ(h.window.snackBars()->currentDuration(), std::chrono::milliseconds(5000));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(library.db().queryInteger("SELECT searchable FROM file WHERE id = ?", diary), 1);
  EXPECT_EQ(shownText(h.panel, "Private"), nullptr) << "the row is gone";
  // 3 files less the one brought back. The other folder's row and its files are untouched.
  EXPECT_NE(shownText(h.panel, "2 files are read but out of the search"), nullptr) << texts(h.panel);
}

TEST_F(RepairPanelsTest, AFailedWriteIsShownAndTheListStays) {
  library.addFile({.name = QStringLiteral("a.txt"), .searchable = false});
  // An ordinary trigger, not a TEMP one: it is stored in the library file and so also stops a
  // write made through another connection, which is where this panel writes.
  library.db().exec("CREATE TRIGGER refuse BEFORE UPDATE OF searchable ON file"
                    " BEGIN SELECT RAISE(ABORT, 'the disk refused'); END");
  Hosted<SetAsidePanel> h([&] { return new SetAsidePanel(library.database(), onChanged); });
  // value(0) gives an empty folder when the list is empty, where an index would be out of range.
  const SetAsideFolder folder = h.panel->folders().value(0);
  // The top folder's path is empty, so the button's name ends with the colon.
  test::click(test::findByName<QPushButton>(h.panel, QStringLiteral("bring-back:%1:").arg(folder.grantId)));
  h.settle();
  ASSERT_TRUE(h.snack().has_value());
  EXPECT_TRUE(h.snack()->contains(QStringLiteral("the disk refused"))) << h.snack()->toStdString();
  // The list is the same as before the click: a folder leaves it when the write has succeeded, not
  // when the button is pressed.
  EXPECT_EQ(h.panel->folders(), QList<SetAsideFolder>{folder});
  EXPECT_NE(shownText(h.panel, "(the top folder)"), nullptr) << texts(h.panel);
}

// The three panels count over every file of the library when made and after
// each action, and their actions write as many rows as there are files to
// mend: beside the window's thread, never on its connection.
TEST_F(RepairPanelsTest, ThePanelsCountAndWriteBesideTheWindow) {
  failed(QStringLiteral("broken.pdf"), QStringLiteral("The file is damaged."));
  failed(QStringLiteral("locked.pdf"), QStringLiteral("needs a password"));
  const qint64 blank = library.addFile({.name = QStringLiteral("blank.png")});
  library.db().execute("UPDATE file SET text_layer_pages = 0, scanned_pages = 0, read_recipe = 1 WHERE id = ?", blank);
  library.addFile({.name = QStringLiteral("a.txt"), .searchable = false});
  std::vector<std::unique_ptr<QWidget>> panels;
  // Records the statements run on the window's connection. It starts after the files have been
  // added, so what it holds comes from the panels.
  const test::StatementLog log(library.db());
  auto* failedPanel = new FailedReadPanel(library.database(), onChanged);
  auto* readAgain = new ReadAgainPanels(library.database(), onChanged);
  auto* setAside = new SetAsidePanel(library.database(), onChanged);
  panels.emplace_back(failedPanel);
  panels.emplace_back(readAgain);
  panels.emplace_back(setAside);
  for (const auto& panel : panels) test::showScreen(panel.get(), QSize(520, 400));
  // The panels count independently of each other, so the test waits until all three are done.
  const auto allSettled = [&] { return failedPanel->settled() && readAgain->settled() && setAside->settled(); };
  ASSERT_TRUE(test::waitUntil(allSettled));
  EXPECT_EQ(failedPanel->retryable(), 1);
  EXPECT_EQ(failedPanel->permanent(), 1);
  EXPECT_NE(shownText(failedPanel, "1 file to try again"), nullptr) << texts(failedPanel);
  EXPECT_EQ(readAgain->matches().size(), 1);
  EXPECT_EQ(setAside->folders().size(), 1);
  for (const auto& panel : panels) EXPECT_TRUE(panel->isVisible()) << panel->objectName().toStdString();

  // Their actions write, and what is left is read again.
  test::click(shownText(failedPanel, "Try it again"));
  // Clicked without waiting for the retry above, so the two actions overlap and both must still be
  // carried out.
  test::click(test::findByName<QPushButton>(setAside, QStringLiteral("bring-back:%1:").arg(setAside->folders()[0].grantId)));
  ASSERT_TRUE(test::waitUntil(allSettled));
  EXPECT_EQ(failedPanel->retryable(), 0);
  EXPECT_TRUE(setAside->folders().isEmpty());
  // None of the tables the panels count or change may appear in a statement on the window's
  // connection. The spaces around "file" keep names that merely contain the word, such as file_id,
  // from matching.
  for (const QString& statement : log.statements())
    for (const char* table : {" file ", "index_job", "folder_grant", "chunk"})
      EXPECT_FALSE(statement.contains(QLatin1String(table))) << statement.toStdString();
  // Comes after the loop, since this query runs on the recorded connection and names index_job
  // itself. One job is queued, the damaged file's, and the locked one stays failed.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'queued'"), 1);
}

// Actions clicked just before the window closes, while a long write beside
// it holds the workers' turn until the close cuts it: the close makes them.
TEST_F(RepairPanelsTest, ActionsClickedJustBeforeACloseAreMadeByTheClose) {
  const qint64 broken = failed(QStringLiteral("broken.pdf"), QStringLiteral("The file is damaged."));
  const qint64 aside = library.addFile({.name = QStringLiteral("a.txt"), .searchable = false});
  // Kept aside, because the file is opened again after the library has been closed.
  const QString path = library.db().fileName();
  // Owned by the test, not by a window, so that it can decide the moment each panel is destroyed.
  auto failedPanel = std::make_unique<FailedReadPanel>(library.database(), onChanged);
  auto setAside = std::make_unique<SetAsidePanel>(library.database(), onChanged);
  test::showScreen(failedPanel.get(), QSize(520, 400));
  test::showScreen(setAside.get(), QSize(520, 400));
  ASSERT_TRUE(test::waitUntil([&] { return failedPanel->settled() && setAside->settled(); }));

  // Tells the test that the thread has the turn. Without it the clicks might come first and be
  // written in the ordinary way, and the test would show nothing.
  std::promise<void> held;
  std::thread longWrite([&path, &held] {
    // While this lock is held the panels' own writes cannot begin. The thread lets it go once
    // writes on this file have been cut, which the loop looks for every millisecond.
    const std::lock_guard turn(CartolanDatabase::workerWriteTurn());
    held.set_value();
    while (!CartolanDatabase::writesBesideCut(path)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // From here on the turn is taken for certain, so both clicks leave an action that is still
  // waiting.
  held.get_future().wait();
  test::click(shownText(failedPanel.get(), "Try it again"));
  test::click(test::findByName<QPushButton>(setAside.get(),
                                            QStringLiteral("bring-back:%1:").arg(setAside->folders()[0].grantId)));
  // The window closes.
  CartolanDatabase::cutWritesBeside(path);
  // The cut has ended the loop, so the thread finishes. Joining it first means the turn is free
  // again before the panels are destroyed.
  longWrite.join();
  // Both panels go before the library closes, in the order a closing window would take. After the
  // close there would be no library left to write to.
  failedPanel.reset();
  setAside.reset();
  library.database().close();

  // A new connection reads what is really in the file, so an action that was merely pending in
  // memory would show as lost.
  sqlite::Connection next = sqlite::Connection::open(path);
  // The job is looked up by the id of the damaged file, so a queued job of another file could not
  // stand in for it.
  EXPECT_EQ(next.queryInteger("SELECT count(*) FROM index_job WHERE file_id = ? AND state = 'queued'", broken), 1)
      << "Try it again was lost";
  EXPECT_EQ(next.queryInteger("SELECT searchable FROM file WHERE id = ?", aside), 1) << "Bring back was lost";
}

}  // namespace
}  // namespace cartolan
