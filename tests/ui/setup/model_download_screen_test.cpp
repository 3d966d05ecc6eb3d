// The model download page over a real downloader fetching a small test pack
// from the stand-in service on 127.0.0.1 into a temporary models folder: the
// connection and the switch for metered ones, a download followed to its end,
// Stop and carrying on, a server that closes mid-file, the build without a
// download host, and the page as the shell opens it.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "data/settings_repository.h"
#include "index/index_controller.h"
#include "model/model_downloader.h"
#include "model/network_probe.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/settable_clock.h"
#include "support/stand_in_service.h"
#include "support/test_keyring.h"
#include "ui/kit/navigator.h"
#include "ui/kit/panel.h"
#include "ui/setup/model_download_screen.h"
#include "ui/setup/switch_button.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::click;
using test::runTask;
using test::waitUntil;

constexpr qint64 kMiB = 1024 * 1024;
// 3 * 1,048,576 = 3,145,728 bytes, which the page prints as "3 MB". The expected texts below are
// written for this size.
constexpr qint64 kWeightsSize = 3 * kMiB;  // "3 MB"
const QString kModelsPath = QStringLiteral("/cartolan/models/");
// Handed to the page as the note that follows "Meaning search is ready. " on the done panel, so
// the first test compares the title and this text joined.
const QString kNote =
    QStringLiteral("Indexing carries on with meaning search by itself — you can follow it on File handling.");

// Answers from a field and waits for nothing. The field is read at each call, so a test can change
// it between two openings of the page.
class StaticProbe final : public NetworkProbe {
 public:
  // The default is a connection that holds nothing back, so tests about other matters need not set
  // it.
  NetworkStatus answer{NetworkKind::unmetered, std::nullopt};
  QCoro::Task<NetworkStatus> status() const override { co_return answer; }
};

// The seed makes the bytes the same on every run. Each step keeps the low 8 bits of one generated
// number, and the loop fills the whole array, which is why it may start uninitialized.
QByteArray randomBytes(qint64 size, quint32 seed) {
  QRandomGenerator random(seed);
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = char(random.generate() & 0xff);
  return bytes;
}

// The fatal checks leave this helper alone, not the test that called it. The test records the
// failure and runs on.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// A null pointer counts as not shown. A widget is visible in Qt when its parents are shown too, so
// the window has to be on screen before this can be true.
bool shown(QWidget* widget) { return widget && widget->isVisible(); }

// Members are destroyed in reverse order, so the window and a page still in it go before the
// downloader, the service and the library the page was given. Keep the window declared after those
// three.
class ModelDownloadScreenTest : public ::testing::Test {
 protected:
  // The weights are made first, because the served file, its size and its hash in the pack must
  // all describe the same bytes.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(QDir().mkpath(served()));
    weights = randomBytes(kWeightsSize, 7);
    writeAll(served() + QStringLiteral("/weights.bin"), weights);
    pack = ModelPack{QStringLiteral("test-pack"), QStringLiteral("Test pack"),
                     {ModelFile{QStringLiteral("weights.bin"), QStringLiteral("weights.bin"), kWeightsSize,
                                QString::fromLatin1(
                                    QCryptographicHash::hash(weights, QCryptographicHash::Sha256).toHex())}}};
    // A service without faults is the default. A test that wants a fault calls serve() again
    // before it opens the page.
    serve({});
    // An empty home page makes the navigator's depth 1, so the download page stands at depth 2 and
    // closing it brings the depth back to 1.
    window.showHome(new Page);
  }

  // The run is ended first, then the pages are closed, and all of it happens while the downloader
  // and the library still exist. An open() that never ran leaves the downloader null, hence the
  // checks.
  void TearDown() override {
    if (downloader) downloader->stop();
    // The result is dropped on purpose: a run that does not end in time does not fail the test
    // here, and the teardown goes on.
    if (downloader) static_cast<void>(waitUntil([&] { return !downloader->progress().running; }));
    while (window.navigator()->depth() > 1) window.navigator()->maybePop();
    // Carries out pending deleteLater calls now, since no event loop runs after the test to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QString served() const { return m_dir.path() + QStringLiteral("/served"); }
  QString models() const { return m_dir.path() + QStringLiteral("/models"); }
  // Called again over the route SetUp made, so the tests count on the latest call being the one
  // that answers.
  void serve(test::StandInDownloadFaults faults) {
    service.route("GET", kModelsPath + QStringLiteral("*"), test::fileDownloads(served(), faults));
  }

  // The page over a downloader of the test pack, as the top page of the window.
  ModelDownloadScreen& open(QString base = {}) {
    ModelDownloadParts parts;
    // An empty base means the test service. The test without a download host passes its own
    // address instead.
    parts.baseAddress = base.isEmpty() ? service.origin() + kModelsPath : base;
    parts.probe = probe;
    // Reports the free space as unknown, so the figures of the machine running the test do not
    // enter into it.
    parts.freeSpace = [](QString) -> QCoro::Task<std::optional<qint64>> { co_return std::nullopt; };
    parts.clock = clock.fn();
    // A second open() in the same test destroys the earlier downloader here, so the earlier page
    // has to be closed first, as the metered test does.
    downloader = std::make_unique<ModelDownloader>(models(), pack, std::move(parts));
    // Each piece arrives a second after the one before: the pace and the time
    // left have something to show.
    QObject::connect(downloader.get(), &ModelDownloader::changed, downloader.get(), [this] { clock.advance(1000); });
    // The page is made after the clock was connected. Qt calls slots in the order of connection,
    // so the clock has already moved when a slot the page connects to the same signal runs.
    ModelDownloadArguments arguments{library.database(),
                                      *downloader,
                                      probe,
                                      QStringLiteral("Meaning search"),
                                      std::nullopt,
                                      [this]() -> QCoro::Task<> {
                                        // Counted rather than flagged, so that a second call of
                                        // the done action would show as 2.
                                        ++completions;
                                        co_return;
                                      },
                                      [this]() -> std::optional<QString> {
                                        // Read when the page asks, not when the arguments are
                                        // built.
                                        if (indexingWanted) return kNote;
                                        return std::nullopt;
                                      },
                                      QStringLiteral("Back to indexing")};
    // The arguments are captured by copy, so the builder does not lean on this function's locals.
    // It also sets the page pointer, which the wait below dereferences, so it must have run by
    // then.
    window.navigator()->open(Route::page(QStringLiteral("model-download"), [this, arguments] {
      page = new ModelDownloadScreen(arguments);
      return page;
    }));
    test::showScreen(&window, QSize(480, 900));
    // The connection line, the block reason and the button depend on the probe's answer, so no
    // test looks at them before it is in. The check is not a fatal one because this function
    // returns a value.
    EXPECT_TRUE(waitUntil([&] { return page->networkStatus().has_value(); }));
    return *page;
  }

  QString partFile() const { return models() + QStringLiteral("/weights.bin.part"); }
  // A new QFileInfo at each call reads the size afresh instead of repeating a remembered one. A
  // missing file gives 0.
  qint64 partSize() const { return QFileInfo(partFile()).size(); }

  QTemporaryDir m_dir;
  test::LibraryFixture library;
  test::StandInService service;
  // Shared by the downloader and the page, so a changed answer reaches both.
  std::shared_ptr<StaticProbe> probe = std::make_shared<StaticProbe>();
  test::SettableClock clock;
  QByteArray weights;
  ModelPack pack;
  std::unique_ptr<ModelDownloader> downloader;
  MainWindow window;
  // Becomes null by itself when the page is deleted, where a plain pointer would dangle.
  QPointer<ModelDownloadScreen> page;
  int completions = 0;
  bool indexingWanted = true;
};

TEST_F(ModelDownloadScreenTest, DownloadsFollowingTheRunAndCallsTheDoneActionOnce) {
  ModelDownloadScreen& screen = open();
  EXPECT_EQ(screen.connectionLine()->text(), QStringLiteral("You are on this connection."));
  EXPECT_EQ(screen.blockReason(), std::nullopt);
  EXPECT_FALSE(screen.connectionLine()->parentWidget()->isHidden());
  EXPECT_EQ(screen.downloadButton()->text(), QStringLiteral("Download 3 MB"));
  EXPECT_TRUE(screen.downloadButton()->isEnabled());
  EXPECT_FALSE(shown(screen.onDiskLine()));
  EXPECT_FALSE(shown(screen.messagePanel()));
  EXPECT_FALSE(shown(screen.noHostPanel()));

  QStringList lines;
  bool switchDisabledWhileRunning = true;
  bool stopShownWhileRunning = true;
  // Connected once the page stands, so slots the page connected while it was built run first and
  // the labels read here already belong to this change. The page as context ends the connection
  // when it goes.
  QObject::connect(downloader.get(), &ModelDownloader::changed, &screen, [&] {
    if (!downloader->progress().running) return;
    lines << screen.progressLine()->text();
    // Once false, a flag stays false, so one bad notification among many is enough to fail. With
    // no notification at all both would stay true, which is why the list of lines must not be
    // empty.
    switchDisabledWhileRunning &= !screen.meteredSwitch()->isEnabled();
    stopShownWhileRunning &= shown(screen.stopButton()) && !shown(screen.downloadButton());
  });
  click(screen.downloadButton());
  ASSERT_TRUE(waitUntil([&] { return downloader->progress().finished; }, 30000));

  ASSERT_FALSE(lines.isEmpty());
  // Nothing has arrived at the first notification, so the line has neither a pace nor a time left.
  EXPECT_EQ(lines.first(), QStringLiteral("0% — 0 MB of 3 MB"));
  // The size of a piece is not fixed, so the pattern leaves the pace and the minutes open. One
  // matching line is enough, as the first lines have no pace yet.
  const QRegularExpression running(
      QStringLiteral("^\\d{1,3}% — \\d MB of 3 MB · \\d+ MB/s · about (a minute|\\d+ minutes?) left$"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return running.match(l).hasMatch(); }))
      << lines.join(QStringLiteral(" / ")).toStdString();
  EXPECT_TRUE(switchDisabledWhileRunning);
  EXPECT_TRUE(stopShownWhileRunning);

  EXPECT_EQ(screen.messageLine()->text(), QStringLiteral("Meaning search is ready. ") + kNote);
  EXPECT_TRUE(shown(screen.messagePanel()));
  EXPECT_NE(screen.messagePanel()->look(), Panel::Look::warning);
  ASSERT_TRUE(shown(screen.doneButton()));
  EXPECT_EQ(screen.doneButton()->text(), QStringLiteral("Back to indexing"));
  EXPECT_FALSE(shown(screen.downloadButton()));
  EXPECT_FALSE(shown(screen.stopButton()));
  // The done action is a coroutine of its own, so its count is waited for rather than read at
  // once.
  ASSERT_TRUE(waitUntil([&] { return completions == 1; }));

  // More notifications while done: the done action is not called again.
  downloader->stop();
  runTask(downloader->start(false));
  // Runs the event loop for 20 ms, so that a second call of the done action would have the time to
  // show.
  QTest::qWait(20);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(shown(screen.doneButton()));

  click(screen.doneButton());
  // Pressing the done button closes the page, which leaves the home page alone at depth 1.
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 1; }));
}

TEST_F(ModelDownloadScreenTest, WithoutIndexingWantedTheDonePanelIsTheTitleAlone) {
  indexingWanted = false;
  ModelDownloadScreen& screen = open();
  click(screen.downloadButton());
  ASSERT_TRUE(waitUntil([&] { return downloader->progress().finished; }, 30000));
  // An exact comparison: without a note there is no space left over after the full stop.
  EXPECT_EQ(screen.messageLine()->text(), QStringLiteral("Meaning search is ready."));
}

TEST_F(ModelDownloadScreenTest, StopKeepsWhatArrivedAndTheNextPressCarriesOn) {
  test::StandInDownloadFaults stall;
  // 1,048,576 + 262,144 = 1,310,720 bytes arrive and then nothing more. The page shows this as "1
  // MB".
  stall.silentAfter = kMiB + kMiB / 4;
  serve(stall);
  ModelDownloadScreen& screen = open();
  click(screen.downloadButton());
  // Waiting for the last byte that will come before pressing Stop makes the size of the part file
  // exact below.
  ASSERT_TRUE(waitUntil([&] { return downloader->progress().done >= stall.silentAfter; }, 30000));
  ASSERT_TRUE(shown(screen.stopButton()));
  click(screen.stopButton());
  ASSERT_TRUE(waitUntil([&] { return shown(screen.onDiskLine()); }, 30000)) << "read again once the press has ended";

  EXPECT_EQ(screen.messageLine()->text(), QStringLiteral("Stopped. It will carry on from here."));
  EXPECT_EQ(screen.messagePanel()->look(), Panel::Look::warning);
  EXPECT_EQ(partSize(), stall.silentAfter);
  EXPECT_EQ(screen.onDiskLine()->text(),
            QStringLiteral("1 MB of 3 MB is already downloaded. Starting again carries on from there."));
  EXPECT_EQ(screen.downloadButton()->text(), QStringLiteral("Carry on downloading"));
  EXPECT_TRUE(screen.meteredSwitch()->isEnabled());

  serve({});
  click(screen.downloadButton());
  ASSERT_TRUE(waitUntil([&] { return downloader->progress().finished; }, 30000));
  // The part holds bytes 0 to 1,310,719, so the request must ask for "bytes=1310720-". One less
  // would repeat a byte, one more would leave a gap.
  EXPECT_EQ(service.requests().last().header("range"), "bytes=" + QByteArray::number(stall.silentAfter) + "-");
  QFile installed(models() + QStringLiteral("/weights.bin"));
  ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
  // Comparing the whole file shows that the kept part and the rest were joined at the right place.
  EXPECT_EQ(installed.readAll(), weights);
}

TEST_F(ModelDownloadScreenTest, AServerClosingMidFileKeepsThePartForTheNextPress) {
  test::StandInDownloadFaults closing;
  closing.closeAfter = 2 * kMiB;
  serve(closing);
  ModelDownloadScreen& screen = open();
  click(screen.downloadButton());
  // Both conditions are needed: the line on disk says the page has read the folder again, and the
  // run must be over before the part is measured.
  ASSERT_TRUE(waitUntil([&] { return shown(screen.onDiskLine()) && !downloader->progress().running; }, 30000));

  // The reason in the middle is left open, as its wording is not this page's own.
  const QRegularExpression stopped(QStringLiteral("^The download stopped: .+\\. What arrived is kept\\.$"));
  EXPECT_TRUE(stopped.match(screen.messageLine()->text()).hasMatch()) << screen.messageLine()->text().toStdString();
  EXPECT_TRUE(shown(screen.messagePanel()));
  EXPECT_GT(partSize(), 0);
  // How much arrived before the close is not certain, so the size is checked as a range, more than
  // 0 and at most 2,097,152 bytes.
  EXPECT_LE(partSize(), closing.closeAfter);
  // Taken before the next press, which changes the part file.
  const qint64 kept = partSize();
  EXPECT_EQ(screen.bytesOnDisk(), kept);
  EXPECT_EQ(screen.downloadButton()->text(), QStringLiteral("Carry on downloading"));

  serve({});
  click(screen.downloadButton());
  ASSERT_TRUE(waitUntil([&] { return downloader->progress().finished; }, 30000));
  EXPECT_EQ(service.requests().last().header("range"), "bytes=" + QByteArray::number(kept) + "-");
  EXPECT_FALSE(QFile::exists(partFile()));
}

TEST_F(ModelDownloadScreenTest, AFinishedPackFoundOnDiskIsInstalledWithoutFetching) {
  ASSERT_TRUE(QDir().mkpath(models()));
  // Lies under its final name, without ".part", before the page opens, so the page finds all 3 MB
  // when it first looks.
  writeAll(models() + QStringLiteral("/weights.bin"), weights);
  ModelDownloadScreen& screen = open();
  ASSERT_TRUE(waitUntil([&] { return shown(screen.onDiskLine()); }));
  EXPECT_EQ(screen.onDiskLine()->text(),
            QStringLiteral("3 MB of 3 MB is already downloaded. Starting again carries on from there."));
  EXPECT_EQ(screen.downloadButton()->text(), QStringLiteral("Carry on downloading"));
  click(screen.downloadButton());
  ASSERT_TRUE(waitUntil([&] { return downloader->progress().finished; }, 30000));
  // No request reached the service, so the run finished from the file on disk alone.
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_FALSE(shown(screen.onDiskLine()));
  EXPECT_TRUE(shown(screen.doneButton()));
}

TEST_F(ModelDownloadScreenTest, AMeteredOrMissingConnectionHoldsTheDownloadUntilAllowed) {
  // Set before open(), since the page asks the probe while it opens.
  probe->answer = NetworkStatus{NetworkKind::metered, QStringLiteral("cellular")};
  ModelDownloadScreen& screen = open();
  EXPECT_EQ(screen.connectionLine()->text(), QStringLiteral("You are on mobile data."));
  ASSERT_TRUE(screen.blockReason().has_value());
  EXPECT_FALSE(screen.downloadButton()->isEnabled());
  auto* connection = qobject_cast<Panel*>(screen.findChild<Panel*>(QStringLiteral("connection")));
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->look(), Panel::Look::warning);

  click(screen.meteredSwitch());
  EXPECT_TRUE(screen.allowMetered());
  EXPECT_EQ(screen.blockReason(), std::nullopt);
  EXPECT_TRUE(screen.downloadButton()->isEnabled());
  EXPECT_NE(connection->look(), Panel::Look::warning);
  // The fallback is false, so true can come from a stored value and from nothing else.
  EXPECT_TRUE(SettingsRepository(library.db()).flag(QStringLiteral("download_over_mobile_data"), false));
  while (window.navigator()->depth() > 1) window.navigator()->maybePop();

  // A page opened again starts from the stored switch; offline holds it anyway.
  probe->answer = NetworkStatus{NetworkKind::offline, std::nullopt};
  ModelDownloadScreen& again = open();
  EXPECT_TRUE(again.allowMetered());
  EXPECT_TRUE(again.meteredSwitch()->isChecked());
  EXPECT_EQ(again.connectionLine()->text(), QStringLiteral("No connection right now."));
  // The switch lifts the hold for a metered connection and has no effect on a missing one.
  EXPECT_FALSE(again.downloadButton()->isEnabled());
}

// One warning, not two: the no-host panel, and a Download button that
// cannot be pressed in vain; the downloader's own words for the same thing
// (should a download be started anyway) do not stand over it again.
TEST_F(ModelDownloadScreenTest, ABuildWithoutADownloadHostSaysSoOnce) {
  // An address with this host counts as having no download host.
  ModelDownloadScreen& screen = open(QStringLiteral("https://REPLACE-ME/cartolan/models/"));
  ASSERT_TRUE(shown(screen.noHostPanel()));
  EXPECT_TRUE(test::visibleTexts(screen.noHostPanel())
                  .contains(QStringLiteral("This build has no download host configured, so the download cannot run yet.")));
  EXPECT_FALSE(screen.downloadButton()->isEnabled());
  // Goes past the disabled button, to make the downloader report the same thing in its own words.
  runTask(downloader->start(false));
  ASSERT_EQ(downloader->progress().message, QStringLiteral("No download host is configured in this build."));
  // Lets updates still in the queue reach the page, so that the hidden message panel is not just a
  // late one.
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown(screen.messagePanel()));
  EXPECT_TRUE(shown(screen.noHostPanel()));
  EXPECT_EQ(test::visibleTexts(&screen).filter(QStringLiteral("host")).size(), 1) << test::visibleTexts(&screen).join(" | ").toStdString();
  EXPECT_TRUE(service.requests().isEmpty());
}

TEST(ModelDownloadMinutes, WholeMinutesWithTheFractionDropped) {
  // Seconds divided by 60 without the rest: 119 gives 1 and 150 gives 2. A result of 0 reads "a
  // minute", and 25 hours are 90,000 seconds or 1500 minutes, printed with a dot between the
  // thousands.
  const QList<std::pair<int, QString>> cases{{0, QStringLiteral("a minute")},
                                             {59, QStringLiteral("a minute")},
                                             {60, QStringLiteral("1 minute")},
                                             {119, QStringLiteral("1 minute")},
                                             {150, QStringLiteral("2 minutes")},
                                             {3600 * 25, QStringLiteral("1.500 minutes")}};
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(ModelDownloadScreen::minutes(std::chrono::seconds(seconds)), text) << seconds;
}

// The page as the running program opens it: the shell's places.
TEST(ModelDownloadPlaces, TheShellOpensThisPageForBothPacks) {
  test::LibraryFixture library;
  auto host = std::make_shared<test::RecordingHost>();
  IndexController controller(library.db(), nullptr, nullptr, nullptr, host);
  ShellParts parts;
  parts.host = host;
  parts.refreshAccount = false;
  parts.probe = std::make_shared<StaticProbe>();
  EXPECT_TRUE(test::TestKeyring::start());
  parts.sync.storage = SecureStorage(test::TestKeyring::freshService());
  ShellPlaces places = programPlaces();
  // Bare widgets take the place of home and setup, while the place for the download page stays the
  // one the program uses.
  places.home = [](const HomeArguments&) { return new QWidget; };
  places.setup = [](const SetupArguments&) { return new QWidget; };
  MainWindow window;
  auto* shell = new Shell(library.database(), controller, places, parts);
  window.showHome(shell);
  test::showScreen(&window);

  // The returned task is kept while the page is open and run to its end after the page has been
  // closed. Waiting for it at this point would leave nobody to close the page.
  auto answer = shell->openAnswerModelDownload();
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 2; }));
  auto* page = qobject_cast<ModelDownloadScreen*>(window.navigator()->topPage());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(test::visibleTexts(page).contains(QStringLiteral("On-device answers")));
  EXPECT_TRUE(test::visibleTexts(page).contains(
      QStringLiteral("Writes an answer from your own passages on this computer, with nothing sent anywhere. It needs "
                     "a language model on this computer.")));
  // The dot groups thousands: 2376 MB, not a little over two.
  EXPECT_EQ(page->downloadButton()->text(), QStringLiteral("Download 2.376 MB"));
  EXPECT_EQ(page->doneButton()->text(), QStringLiteral("Back"));
  window.navigator()->maybePop();
  runTask(std::move(answer));

  auto meaning = shell->openModelDownload(true);
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 2; }));
  page = qobject_cast<ModelDownloadScreen*>(window.navigator()->topPage());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->downloadButton()->text(), QStringLiteral("Download 295 MB"));
  EXPECT_EQ(page->doneButton()->text(), QStringLiteral("Back to indexing"));
  window.navigator()->maybePop();
  runTask(std::move(meaning));
  // An empty page takes the shell's place and pending deletions are made here, while the library
  // and the controller still exist.
  window.showHome(new Page);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace cartolan
