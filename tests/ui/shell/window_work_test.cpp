// Nothing the window's thread runs grows with the library. The real shell is
// driven as a user drives it (the library opened on Ask, File handling with
// a folder added and read quickly, Ask while it is read in full, the big
// folder removed) over one library at two sizes, with the work tripwire
// watching the window's thread; a statement whose work in one run grew with
// the size is a step that, with a library big enough, stops the window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "data/cartolan_database.h"
#include "data/gzip.h"
#include "data/reindex_sweep.h"
#include "data/settings_repository.h"
#include "data/sqlite/transaction.h"
#include "data/sqlite/work_tripwire.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "index/library_scanner.h"
#include "support/setup_settled.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/test_keyring.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/setup/setup_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan {
namespace {

using test::click;
using test::findByText;
using test::waitUntil;

// The most one run of a statement cost on the window's thread.
struct MostWork {
  long long vmSteps = 0;
  long long pages = 0;
  long long lockLooks = 0;
  int runs = 0;
  bool writes = false;
};
using WorkSeen = std::map<QString, MostWork>;

// A statement's text with its numbers and lists of numbers or parameters
// made one, so that the same statement of two libraries is one entry.
QString normalized(const QString& sql) {
  static const QRegularExpression number(QStringLiteral("\\b\\d+\\b"));
  static const QRegularExpression list(QStringLiteral("([#?])(\\s*,\\s*[#?])+"));
  QString text = sql.simplified();
  text.replace(number, QStringLiteral("#"));
  text.replace(list, QStringLiteral("\\1, …"));
  return text;
}

// Run by the test itself on the window's thread, to show that the tripwire
// finds a count SQLite answers from the b-tree in one step.
constexpr char kSelfCheck[] = "SELECT count(*) FROM file /* the tripwire's own check */";

// The statements the window's thread may still run with work that grows
// with the library, as the drive below finds them (their text as
// normalized() gives it), each with the caller that runs it there. None is
// left: a step that comes back on the window's thread fails the test, and is
// put beside the window rather than on this list. Were a line ever added,
// the test says when its statement no longer runs there.
const std::map<QString, const char*>& knownGrowing() {
  static const std::map<QString, const char*> known;
  return known;
}

class WindowWork : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::TestKeyring::start()); }

  // A library of `files` read files of kPassages passages each (a tenth of
  // them failed) in a folder "Shelf" of its own, made straight into the
  // tables; and a folder "Letters" on disk of a few text files to be added
  // and read.
  static void makeLibrary(const QString& databasePath, const QString& shelf, int files) {
    CartolanDatabase database = CartolanDatabase::open(databasePath);
    sqlite::Connection& db = database.connection();
    SettingsRepository(db).setText(QStringLiteral("requeued_for_build"), QString::fromLatin1(kBuildIdentity));
    sqlite::Transaction transaction(db);
    db.execute("INSERT INTO folder_grant (uri, display_name, granted_at, file_count) VALUES (?, 'Shelf', 1, ?)", shelf,
               files);
    const qint64 grant = db.lastInsertId();
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?3)"
        " INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, index_status, present, searchable, indexed_at, read_recipe)"
        " SELECT ?1, ?2 || '/d' || (i % 10) || '/f' || i || '.txt', 'd' || (i % 10) || '/f' || i || '.txt',"
        " 'd' || (i % 10), 'f' || i, 'f' || i || '.txt', 'txt', 100, 1, 1, 1,"
        " CASE WHEN i % 10 = 9 THEN 'failed' ELSE 'indexed' END, 1, 1, 1, ?4 FROM n",
        grant, shelf, files, ReindexSweep::kCurrentReadRecipe);
    db.execute(
        "INSERT INTO index_job (file_id, pass, state, attempts, last_error, updated_at)"
        " SELECT id, 'A', 'failed', 1, 'The file is damaged.', 1 FROM file WHERE index_status = 'failed'");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?)"
        " INSERT INTO chunk (file_id, ord, source, text_gz, n_chars) SELECT f.id, n.i, 'text', ?, 38"
        " FROM file f, n WHERE f.index_status = 'indexed'",
        kPassages, gzipCompress(QByteArrayLiteral("The harbour at dawn, the tide and the ledger")));
    db.exec("INSERT INTO chunk_fts (rowid, text) SELECT id, 'harbour tide ledger ' || (id % 997) FROM chunk");
    transaction.commit();
  }

  // Drives the shell over a library of `files` files with the tripwire on;
  // gives the most work each statement cost in one run on the window's thread.
  WorkSeen drive(int files) {
    QTemporaryDir home;
    const QString databasePath = home.filePath(QStringLiteral("cartolan-index.db"));
    const QString shelf = home.filePath(QStringLiteral("Shelf"));
    const QString letters = home.filePath(QStringLiteral("Letters"));
    QDir().mkpath(shelf);
    QDir().mkpath(letters);
    for (int i = 0; i < 4; ++i) {
      QFile file(QDir(letters).filePath(QStringLiteral("letter %1.txt").arg(i)));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArrayLiteral("Dear harbour master, the tide came in at dawn.\n\n").repeated(40 + i));
    }
    makeLibrary(databasePath, shelf, files);

    WorkSeen seen;
    sqlite::WorkTripwire::arm([&seen](const sqlite::StatementWork& work) {
      MostWork& most = seen[normalized(work.sql)];
      most.vmSteps = std::max(most.vmSteps, work.vmSteps);
      // A run that read the schema again (after ANALYZE beside the window)
      // read as many pages more, whatever the library's size.
      if (!work.reprepared) most.pages = std::max(most.pages, work.pages);
      most.lockLooks = std::max(most.lockLooks, work.lockLooks);
      most.runs += 1;
      most.writes = most.writes || work.writes;
    });
    {
      // Opened as a start opens it; its first view is Ask (files are read).
      CartolanDatabase database = CartolanDatabase::open(databasePath);
      auto scanner = std::make_shared<DesktopScanner>([letters]() -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(letters);
      });
      IndexController controller(database.connection(), nullptr, nullptr, scanner, host);
      ShellParts parts;
      parts.host = host;
      parts.refreshAccount = false;
      parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
        co_return std::pair(std::optional<QString>(), QStringList{QStringLiteral("/nowhere/embed.onnx: not there")});
      };
      parts.sync.storage = SecureStorage(test::TestKeyring::freshService());
      MainWindow window;
      QPointer<Shell> shell = new Shell(database, controller, programPlaces(), parts);
      window.showHome(shell);
      test::showScreen(&window, QSize(900, 900));
      EXPECT_EQ(shell->view(), ShellView::home);
      // The start's steps after the first frame.
      QTest::qWait(300);
      database.connection().queryInteger(kSelfCheck);

      // File handling: a folder added, read quickly while it shows.
      shell->showView(ShellView::setup);
      auto* screen = qobject_cast<SetupScreen*>(shell->screen());
      EXPECT_NE(screen, nullptr);
      if (screen) {
        QCoreApplication::processEvents();
        if (screen->manualSection() && !screen->manualSection()->isExpanded()) click(screen->manualSection()->header());
        EXPECT_TRUE(waitUntil([&] { return screen->addButton()->isVisible(); }));
        click(screen->addButton());
        EXPECT_TRUE(waitUntil([&] { return !screen->isBusy() && controller.progress().phase != IndexPhase::scanning; }));
        test::runTask(controller.startIndexing());
        QTest::qWait(200);
      }

      // Ask while the folder is read in full.
      shell->showView(ShellView::home);
      EXPECT_TRUE(test::runTask(shell->runDeep()));
      QTest::qWait(200);

      // The big folder removed from File handling.
      shell->showView(ShellView::setup);
      screen = qobject_cast<SetupScreen*>(shell->screen());
      EXPECT_NE(screen, nullptr);
      if (screen) removeShelf(window, *screen);

      shell->stopAll();
      EXPECT_TRUE(QTest::qWaitFor([&] { return !shell || shell->isIdle(); }, 60000));
      window.showHome(new Page);  // the shell goes before the controller
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    sqlite::WorkTripwire::disarm();

    // What the drive did: every letter read in full, the shelf gone.
    CartolanDatabase database = CartolanDatabase::open(databasePath);
    EXPECT_EQ(database.connection().queryInteger("SELECT count(*) FROM file WHERE index_status = 'indexed'"), 4)
        << "size " << files;
    EXPECT_EQ(database.connection().queryInteger("SELECT count(*) FROM folder_grant WHERE uri = ?", shelf), 0);
    return seen;
  }

  void removeShelf(MainWindow& window, SetupScreen& screen) {
    // The folder rows are read beside the window.
    ASSERT_TRUE(waitUntil([&] { return test::settled(screen); }, 60000));
    std::optional<GrantRow> shelf;
    for (const GrantRow& row : screen.grants())
      if (row.displayName == QStringLiteral("Shelf")) shelf = row;
    ASSERT_TRUE(shelf);
    const QString rowName = QStringLiteral("folder:%1").arg(shelf->id);
    auto* button = test::findByName<QToolButton>(&screen, QStringLiteral("folder-menu:%1").arg(shelf->id));
    ASSERT_NE(button, nullptr);
    QAction* remove = nullptr;
    for (QAction* action : button->menu()->actions())
      if (action->text() == QStringLiteral("Remove folder")) remove = action;
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    const auto dialog = [&] { return qobject_cast<MessageDialog*>(window.navigator()->topPage()); };
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    click(findByText(dialog(), QStringLiteral("Remove")));
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr && !screen.isBusy(); }, 120000));
    ASSERT_TRUE(waitUntil(
        [&] {
          const QWidget* row = test::findByName(&screen, rowName);
          return !row || !row->isVisible();
        },
        120000));
  }

  static constexpr int kPassages = 4;
  std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
};

// Grown: eight times the library cost a run at least three times as much,
// and a few pages or steps more. A deeper b-tree adds a page to each look in
// an index, far less than that; SQLite counts a table's rows in one step,
// reading every page of its smallest index.
bool grew(const MostWork& small, const MostWork& big) {
  const auto more = [](long long a, long long b) { return b >= 3 * a && b - a >= 4; };
  return more(small.vmSteps, big.vmSteps) || more(small.pages, big.pages);
}

TEST_F(WindowWork, NothingTheWindowsThreadRunsGrowsWithTheLibrary) {
  constexpr int kFiles = 300;
  const WorkSeen small = drive(kFiles);
  const WorkSeen big = drive(8 * kFiles);
  ASSERT_FALSE(HasFailure());

  QStringList growing;
  for (const auto& [sql, most] : big) {
    const auto before = small.find(sql);
    const MostWork none;
    if (!grew(before == small.end() ? none : before->second, most)) continue;
    const MostWork& was = before == small.end() ? none : before->second;
    growing << QStringLiteral("%1\n    steps %2 -> %3, pages %4 -> %5, runs %6 -> %7")
                   .arg(sql)
                   .arg(was.vmSteps)
                   .arg(most.vmSteps)
                   .arg(was.pages)
                   .arg(most.pages)
                   .arg(was.runs)
                   .arg(most.runs);
  }
  // Everything seen, for a look by hand.
  if (qEnvironmentVariableIsSet("CARTOLAN_WINDOW_WORK")) {
    for (const auto& [sql, most] : big)
      std::printf("%s%s: steps %lld, pages %lld, lock looks %lld, runs %d\n", most.writes ? "WRITE " : "",
                  qPrintable(sql), most.vmSteps, most.pages, most.lockLooks, most.runs);
    std::printf("grown:\n%s\n", qPrintable(growing.join(QLatin1Char('\n'))));
  }
  // The tripwire sees a count answered from the b-tree in one step.
  const QString selfCheck = normalized(QString::fromLatin1(kSelfCheck));
  EXPECT_EQ(std::count_if(growing.begin(), growing.end(),
                          [&](const QString& line) { return line.startsWith(selfCheck + QLatin1Char('\n')); }),
            1)
      << growing.join(QLatin1Char('\n')).toStdString();

  QStringList unexpected;
  for (const QString& line : growing) {
    const QString sql = line.section(QLatin1Char('\n'), 0, 0);
    if (sql == selfCheck || knownGrowing().contains(sql)) continue;
    unexpected << line;
  }
  EXPECT_TRUE(unexpected.isEmpty()) << "run on the window's thread, growing with the library:\n"
                                    << unexpected.join(QLatin1Char('\n')).toStdString();
  // A known line whose statement no longer grows is to be taken out.
  for (const auto& [sql, caller] : knownGrowing()) {
    if (std::none_of(growing.begin(), growing.end(),
                     [&](const QString& line) { return line.section(QLatin1Char('\n'), 0, 0) == sql; }))
      std::printf("no longer grows on the window's thread (take it off the list): %s\n  %s\n", caller,
                  qPrintable(sql));
  }
}

}  // namespace
}  // namespace cartolan
