// Screen states of the window before and around the shell: the waiting page
// while the library opens, the failure page, and the shell's home and setup
// views as the program fills them today (File handling new, with folders and
// problems, after a failed add, and its sync sections with the Sync key page),
// the home screen in a few states of its own.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QScrollArea>

#include <stdexcept>

#include "data/category_repository.h"
#include "data/settings_repository.h"
#include "data/tag_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "index/library_scanner.h"
#include "model/token_store.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_catalogue.h"
#include "support/setup_settled.h"
#include "support/screen_kit.h"
#include "support/test_keyring.h"
#include "ui/ask/home_screen.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/guarded.h"
#include "ui/kit/navigator.h"
#include "ui/kit/openable_card.h"
#include "ui/setup/filing_key_panel.h"
#include "ui/setup/settings_screen.h"
#include "ui/setup/setup_screen.h"
#include "ui/setup/sync_devices_card.h"
#include "ui/setup/sync_key_card.h"
#include "ui/shell/main_window.h"
#include "ui/shell/opening_pages.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan::test {
namespace {

std::unique_ptr<QWidget> windowShowing(Page* page) {
  auto window = std::make_unique<MainWindow>();
  window->showHome(page);
  return std::unique_ptr<QWidget>(std::move(window));
}

// The window with the shell over the context's library, in the program's
// places; the folder dialog of File handling answers `picked`, and the
// embedding model is present or not. The device keeps its keys in a keyring
// of its own, and holds a device token there when `signedIn`.
std::unique_ptr<QWidget> shellWindow(ScreenContext& c, std::optional<QString> picked = std::nullopt,
                                     bool modelPresent = false, bool signedIn = false) {
  // This build's requeue after an update counts as done: no indexing run
  // starts after the first frame and outlives the picture and its library.
  SettingsRepository(c.library().db()).setText(QStringLiteral("requeued_for_build"), QString::fromLatin1(kBuildIdentity));
  auto window = std::make_unique<MainWindow>();
  auto scanner =
      std::make_shared<DesktopScanner>([picked]() -> QCoro::Task<std::optional<QString>> { co_return picked; });
  auto* controller = new IndexController(c.library().db(), nullptr, nullptr, scanner,
                                         std::make_shared<RecordingHost>(), window.get());
  ShellParts parts;
  parts.refreshAccount = false;
  parts.host = std::make_shared<RecordingHost>();
  parts.locateModel = [modelPresent]() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
    co_return std::pair(modelPresent ? std::optional(QStringLiteral("/models/embed.onnx")) : std::nullopt,
                        QStringList());
  };
  if (TestKeyring::start()) {
    parts.sync.storage = SecureStorage(TestKeyring::freshService());
    if (signedIn && !runTask(SecureTokenStore(parts.sync.storage).write(QStringLiteral("device-token"))))
      throw std::runtime_error("the test keyring did not take the token");
  } else if (signedIn) {
    throw std::runtime_error("no test keyring to sign in with");
  }
  window->showHome(new Shell(c.library().database(), *controller, programPlaces(), parts));
  return std::unique_ptr<QWidget>(std::move(window));
}

const ScreenState kOpening{"shell/opening", [](ScreenContext&) { return windowShowing(new OpeningPage); },
                           QSize(560, 620)};

const ScreenState kFailed{"shell/failed", [](ScreenContext&) {
  return windowShowing(new FailedPage(QStringLiteral("Database is version 37, newer than this build (36)")));
}, QSize(560, 620)};

HomeScreen* homeOf(ScreenContext& c, QWidget* window);

const ScreenState kHome{"shell/home", [](ScreenContext& c) {
  c.library().fill();
  auto window = shellWindow(c);
  homeOf(c, window.get());
  return window;
}, QSize(560, 620)};

// File handling in the window above, once its folders and counts have come.
void setupSettled(ScreenContext& c, QWidget* window) {
  Shell* shell = window->findChild<Shell*>();
  c.waitUntil([&] {
    auto* screen = qobject_cast<SetupScreen*>(shell->screen());
    return screen && test::settled(*screen);
  });
}

// The home screen of the window above, once its counts are read.
HomeScreen* homeOf(ScreenContext& c, QWidget* window) {
  Shell* shell = window->findChild<Shell*>();
  c.waitUntil([&] {
    auto* home = qobject_cast<HomeScreen*>(shell->screen());
    return home && home->countsKnown();
  });
  return qobject_cast<HomeScreen*>(shell->screen());
}

const ScreenState kAskBoth{"home/ask-both-with-filter", [](ScreenContext& c) {
  const LibraryFixture::Standard& ids = c.library().fill();
  auto window = shellWindow(c, std::nullopt, true);
  HomeScreen* home = homeOf(c, window.get());
  home->setScope(SearchScope({SearchScope::kLocal, SearchScope::kVantorel}));
  home->setScopeChoice(ScopeChoice::of(CategoryRepository(c.library().db()).scope(ids.strategy)));
  c.waitUntil([&] { return home->countsKnown(); });  // the files of the choice
  return window;
}, QSize(560, 900)};

const ScreenState kAskVantorel{"home/ask-vantorel-local-only-notice", [](ScreenContext& c) {
  const LibraryFixture::Standard& ids = c.library().fill();
  auto window = shellWindow(c, std::nullopt, true);
  HomeScreen* home = homeOf(c, window.get());
  home->setScopeChoice(ScopeChoice::of(nullptr, TagRepository(c.library().db()).scope(ids.toRead)));
  home->setScope(SearchScope({SearchScope::kVantorel}));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the controls before the redraws
  findByName<QAbstractButton>(home, QStringLiteral("ask-filter"))->click();
  c.waitUntil([&] { return home->countsKnown(); });
  return window;
}, QSize(560, 900)};

const ScreenState kAskNeedsModel{"home/ask-meaning-needs-model", [](ScreenContext& c) {
  c.library().fill();
  auto window = shellWindow(c, std::nullopt, false);
  HomeScreen* home = homeOf(c, window.get());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  findByName<QAbstractButton>(home, QStringLiteral("mode-meaning"))->click();
  return window;
}, QSize(560, 900)};

// The Library tab over the standard library and a second granted folder, on
// each of its views, and the page of one folder.
// The window on the view, then `then` done on the home screen.
StateBuilder libraryState(LibraryView view, std::function<void(HomeScreen&)> then = {}) {
  return [view, then](ScreenContext& c) {
    c.library().fill();
    const qint64 office = c.library().grant(QStringLiteral("Office"));
    for (int i = 0; i < 3; ++i)
      c.library().addFile({.name = QStringLiteral("Invoice %1.pdf").arg(i + 1), .dir = QStringLiteral("Accounts/2026"),
                           .author = QStringLiteral("Harbour & Co"), .pages = 2, .grant = office});
    c.library().addFile({.name = QStringLiteral("Minutes.txt"), .dir = QStringLiteral("Meetings"), .grant = office});
    c.library().db().execute("UPDATE file SET scanned_pages = 1 WHERE display_name = 'Invoice 2.pdf'");
    std::unique_ptr<QWidget> window = shellWindow(c, std::nullopt, true);
    HomeScreen* home = homeOf(c, window.get());
    home->go(HomeTab::library, view);
    c.waitUntil([&] { return home->foldersRead(); });  // read beside the window
    if (then) then(*home);
    c.waitUntil([&] { return home->foldersRead(); });
    return window;
  };
}

const QSize kLibrarySize(560, 620);
const ScreenState kLibraryFolders{"home/library-folders", libraryState(LibraryView::folders), kLibrarySize};
const ScreenState kLibraryFoldersOfOne{"home/library-folders-one-grant", libraryState(LibraryView::folders, [](HomeScreen& home) {
  home.chooseGrant(home.folderGrants().back().id);
}), kLibrarySize};
const ScreenState kLibraryCategories{"home/library-categories", libraryState(LibraryView::categories), kLibrarySize};
const ScreenState kLibraryTags{"home/library-tags", libraryState(LibraryView::tags), kLibrarySize};
const ScreenState kLibrarySaved{"home/library-saved", libraryState(LibraryView::saved), kLibrarySize};
const ScreenState kLibraryNotes{"home/library-notes", libraryState(LibraryView::notes), kLibrarySize};
// The page of a folder of one grant, a file with scanned pages among its files.
const ScreenState kFolderPage{"home/folder-page", libraryState(LibraryView::folders, [](HomeScreen& home) {
  home.chooseGrant(home.folderGrants().back().id);
  home.openFolder(QStringLiteral("Accounts/2026"));
}), kLibrarySize};

const ScreenState kSetup{"shell/setup-new-library", [](ScreenContext& c) {
  std::unique_ptr<QWidget> window = shellWindow(c);
  setupSettled(c, window.get());
  return window;
}, QSize(560, 620)};

// File handling with granted folders and the problems section open.
const ScreenState kSetupFolders{"shell/setup-folders-and-problems", [](ScreenContext& c) {
  c.library().fill();
  c.library().grant(QStringLiteral("Scans from the office with a long name that does not fit"));
  std::unique_ptr<QWidget> window = shellWindow(c);
  auto* shell = window->findChild<Shell*>();
  shell->showView(ShellView::setup);
  setupSettled(c, window.get());
  qobject_cast<SetupScreen*>(shell->screen())->problemsSection()->header()->click();
  return window;
}, QSize(560, 1100)};

// File handling after adding a folder that was gone before it was walked.
const ScreenState kSetupFailed{"shell/setup-add-failed", [](ScreenContext& c) {
  std::unique_ptr<QWidget> window = shellWindow(c, QDir(c.library().root()).filePath(QStringLiteral("Gone")));
  auto* screen = qobject_cast<SetupScreen*>(window->findChild<Shell*>()->screen());
  startGuarded(screen, [screen] { return screen->addFolder(); });
  c.waitUntil([screen] { return !screen->isBusy() && test::settled(*screen); });
  return window;
}, QSize(560, 620)};

// Settings, signed out, with nothing set yet.
const ScreenState kSettings{"shell/settings", [](ScreenContext& c) {
  c.library().fill();
  std::unique_ptr<QWidget> window = shellWindow(c);
  auto* shell = window->findChild<Shell*>();
  shell->showView(ShellView::settings);
  auto* screen = qobject_cast<SettingsScreen*>(shell->screen());
  c.waitUntil([screen] { return screen->accountRead() && screen->statsKnown() && !screen->countingStats(); });
  return window;
}, QSize(560, 1900)};

// Settings with saved reading positions, a model folder, a text scale away
// from 100 % and the outcome of an update check in a build without a site.
const ScreenState kSettingsSet{"shell/settings-set", [](ScreenContext& c) {
  const LibraryFixture::Standard& ids = c.library().fill();
  c.library().db().execute("UPDATE file SET read_fraction = 0.4 WHERE id = ?", ids.artOfWar);
  SettingsRepository(c.library().db()).setText(QStringLiteral("model_folder"), QStringLiteral("/home/ada/models"));
  std::unique_ptr<QWidget> window = shellWindow(c);
  auto* shell = window->findChild<Shell*>();
  shell->showView(ShellView::settings);
  auto* screen = qobject_cast<SettingsScreen*>(shell->screen());
  c.waitUntil([screen] { return screen->accountRead() && screen->statsKnown() && !screen->countingStats(); });
  screen->findChild<QAbstractButton*>(QStringLiteral("check-updates"))->click();
  c.waitUntil([screen] { return screen->findChild<QAbstractButton*>(QStringLiteral("check-updates"))->isEnabled(); });
  return window;
}, QSize(560, 1900)};

// File handling's indexing sections with files waiting in two folders and
// "Manual index and sync" open.
const ScreenState kSetupSections{"shell/setup-indexing-sections", [](ScreenContext& c) {
  c.library().addFile({.name = QStringLiteral("Atlas.pdf"), .dir = QStringLiteral("Maps"), .pages = 12});
  for (int i = 0; i < 3; ++i)
    c.library().addFile({.name = QStringLiteral("paper %1.txt").arg(i), .dir = QStringLiteral("Papers"),
                         .state = IndexState::pending});
  c.library().addFile({.name = QStringLiteral("letter.txt"), .dir = QStringLiteral("Old"), .state = IndexState::pending});
  std::unique_ptr<QWidget> window = shellWindow(c);
  auto* shell = window->findChild<Shell*>();
  shell->showView(ShellView::setup);
  qobject_cast<SetupScreen*>(shell->screen())->manualSection()->header()->click();
  setupSettled(c, window.get());
  return window;
}, QSize(560, 2300)};

const QSize kSetupSyncSize(560, 2400);

// File handling's sync sections on a signed-in device without the key: the
// "Sync key" card above "Auto-index and sync", and "Sync now" at the end of
// the open manual section.
const ScreenState kSetupSync{"shell/setup-sync-sections", [](ScreenContext& c) {
  c.library().fill();
  std::unique_ptr<QWidget> window = shellWindow(c, std::nullopt, false, true);
  auto* shell = window->findChild<Shell*>();
  shell->showView(ShellView::setup);
  auto* screen = qobject_cast<SetupScreen*>(shell->screen());
  screen->manualSection()->header()->click();
  c.waitUntil([screen] {
    return screen->syncKeyCard()->state() != SyncKeyCard::KeyState::unknown &&
           screen->syncDevicesCard()->signedIn().has_value() && test::settled(*screen);
  });
  // At a large text scale the sections run on below the window: it shows
  // them down to the end of "Sync now".
  window->resize(kSetupSyncSize);
  window->show();
  c.waitUntil([screen] { return screen->syncDevicesCard()->isVisible(); });
  QCoreApplication::processEvents();
  screen->findChild<QScrollArea*>()->ensureWidgetVisible(screen->syncDevicesCard(), 0, 24);
  return window;
}, kSetupSyncSize};

// The Sync key page as both sync cards open it, on a device without the key.
const ScreenState kSyncKeyPage{"shell/setup-sync-key-page", [](ScreenContext& c) {
  std::unique_ptr<QWidget> window = shellWindow(c, std::nullopt, false, true);
  auto* screen = qobject_cast<SetupScreen*>(window->findChild<Shell*>()->screen());
  startGuarded(screen, [screen] { return screen->openSyncKey(); });
  Navigator* navigator = static_cast<MainWindow*>(window.get())->navigator();
  c.waitUntil([navigator] {
    auto* page = qobject_cast<CardPage*>(navigator->topPage());
    auto* panel = page ? qobject_cast<FilingKeyPanel*>(page->content()) : nullptr;
    return panel && panel->isLoaded();
  });
  return window;
}, QSize(560, 900)};

// The download page of the meaning-search model as File handling opens it.
const ScreenState kModelDownload{"shell/model-download-meaning", [](ScreenContext& c) {
  std::unique_ptr<QWidget> window = shellWindow(c);
  auto* shell = window->findChild<Shell*>();
  startGuarded(shell, [shell] { return shell->openModelDownload(true); });
  Navigator* navigator = static_cast<MainWindow*>(window.get())->navigator();
  c.waitUntil([navigator] { return navigator->depth() == 2; });
  return window;
}, QSize(560, 900)};

}  // namespace
}  // namespace cartolan::test
