// The platform host and the indexing notices: the desktop fallbacks when no
// host answers, the replies of a host that does, which addresses reach the
// system's opener, and which indexing notices go out.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include "index/host_channel.h"
#include "index/indexing_service_host.h"
#include "index/platform_host.h"
#include "index/wakeup.h"
#include "support/channel_handler.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::answering;
using test::ChannelHandler;
using test::runTask;

const QString kPlatform = QStringLiteral("app.cartolan/platform");
const QString kIndexing = QStringLiteral("app.cartolan/indexing");

// No ChannelHandler is alive here, so the channel goes unanswered. Asking for permission then
// counts as granted, whereas a host that answers with an empty reply makes the same request false,
// as the next test shows.
TEST(PlatformHost, DesktopWithoutHostGivesTheFallbacks) {
  EXPECT_EQ(runTask(PlatformHost::deviceName()), QStringLiteral("This device"));
  EXPECT_EQ(runTask(PlatformHost::freeBytes(QStringLiteral("/"))), std::nullopt);
  EXPECT_TRUE(runTask(PlatformHost::hasNotificationPermission()));
  EXPECT_TRUE(runTask(PlatformHost::requestNotificationPermission()));
  EXPECT_FALSE(runTask(PlatformHost::lastExitReason()).has_value());
}

TEST(PlatformHost, HostRepliesAndTheirFallbacks) {
  const auto platformError = [] { throw HostPlatformError("denied"); };
  const auto otherError = [] { throw std::runtime_error("broken host"); };
  // An empty `has` or `request` stands for a throw, but an empty `free` is a value to expect: the
  // call returns nullopt and does not throw.
  struct Case {
    const char* name;
    QVariant reply;
    std::function<void()> fail;
    QString device;
    std::optional<qint64> free;
    std::optional<bool> has;      // none: the error passes on
    std::optional<bool> request;  // none: the error passes on
  };
  // One reply serves all four calls, so QVariant(true) is read as the text "true", as the number 1
  // and as a yes. The middle row shows the two permission calls differ: with no value, having
  // permission falls back to true and requesting it to false.
  const Case cases[] = {
      {"plain replies", QVariant(true), {}, QStringLiteral("true"), 1, true, true},
      {"missing reply", QVariant(), {}, QStringLiteral("This device"), std::nullopt, true, false},
      {"platform error", QVariant(), platformError, QStringLiteral("This device"), std::nullopt,
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler lasts for one pass of the loop, so each case answers the channel alone.
    ChannelHandler host(kPlatform, answering(c.reply, c.fail));
    EXPECT_EQ(runTask(PlatformHost::deviceName()), c.device);
    EXPECT_EQ(runTask(PlatformHost::freeBytes(QStringLiteral("/"))), c.free);
    // This asks whether an answer is expected at all, not whether it is yes.
    if (c.has)
      EXPECT_EQ(runTask(PlatformHost::hasNotificationPermission()), *c.has);
    else
      EXPECT_THROW(runTask(PlatformHost::hasNotificationPermission()), HostPlatformError);
    // For "missing reply" the optional holds false, so it is still full and the first branch runs,
    // comparing with false.
    if (c.request)
      EXPECT_EQ(runTask(PlatformHost::requestNotificationPermission()), *c.request);
    else
      EXPECT_THROW(runTask(PlatformHost::requestNotificationPermission()), HostPlatformError);
  }

  {
    // Blanks and line ends are trimmed from both ends, while the blank inside the name stays.
    ChannelHandler host(kPlatform, answering(QStringLiteral("  Kitchen laptop \n")));
    EXPECT_EQ(runTask(PlatformHost::deviceName()), QStringLiteral("Kitchen laptop"));
  }
  {
    // A name of blanks alone is empty once trimmed and counts as no name.
    ChannelHandler host(kPlatform, answering(QStringLiteral(" \t ")));
    EXPECT_EQ(runTask(PlatformHost::deviceName()), QStringLiteral("This device"));
  }
  {
    // A negative count becomes "unknown" and is not handed on as a size.
    ChannelHandler host(kPlatform, answering(QVariant(qint64(-5))));
    EXPECT_EQ(runTask(PlatformHost::freeBytes(QStringLiteral("/"))), std::nullopt);
  }
  {
    // deviceName turns this error into its fallback too. freeBytes does so for a
    // HostPlatformError, as in the table above, but lets this one through.
    ChannelHandler host(kPlatform, answering(QVariant(), otherError));
    EXPECT_EQ(runTask(PlatformHost::deviceName()), QStringLiteral("This device"));
    EXPECT_THROW(runTask(PlatformHost::freeBytes(QStringLiteral("/"))), std::runtime_error);
  }
  {
    // The host is asked by method name, with the path for free space.
    QStringList asked;
    // The inner lambda is a coroutine and takes `bytes` as a parameter, because its frame keeps a
    // copy of parameters, while captures would die with the temporary lambda. `asked` is declared
    // before the handler and so outlives it.
    ChannelHandler host(kPlatform, [&asked](QString method, QVariantMap arguments) {
      asked << method + QLatin1Char(' ') + arguments.value(QStringLiteral("path")).toString();
      return [](qint64 bytes) -> QCoro::Task<QVariant> { co_return bytes; }(7'000'000'000);
    });
    // The number does not fit in 32 bits, so a narrower type on the way would change it.
    EXPECT_EQ(runTask(PlatformHost::freeBytes(QStringLiteral("/data"))), 7'000'000'000);
    runTask(PlatformHost::deviceName());
    // The blank after "deviceName" is the recorder's separator: that call has no path, and the
    // missing value reads as empty text.
    EXPECT_EQ(asked, (QStringList{"freeBytes /data", "deviceName "}));
  }
}

TEST(PlatformHost, MimeTypesByExtensionInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"PDF", "application/pdf"},
      {"epub", "application/epub+zip"},
      {"Docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"doc", "application/msword"},
      {"rtf", "application/rtf"},
      {"txt", "text/plain"},
      {"jpg", "image/jpeg"},
      {"JPEG", "image/jpeg"},
      {"png", "image/png"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"heic", "image/heic"},
      {"mobi", "*/*"},
      {"", "*/*"},
  };
  for (auto [extension, mime] : cases)
    EXPECT_EQ(PlatformHost::mimeForExtension(QString::fromLatin1(extension)), QString::fromLatin1(mime))
        << extension;
}

// Stands in for the system's opener: records what it is asked to open.
class Opener : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  // QDesktopServices calls this slot by its name, "open", with the address as its one argument,
  // which is why the class needs Q_OBJECT and the moc include at the end.
  void open(const QUrl& url) { opened << url; }
};

TEST(PlatformHost, OnlyWebMailAndFileAddressesReachTheOpener) {
  Opener opener;
  const QStringList schemes{"http", "https", "mailto", "file", "myapp", "javascript", "ms-settings", "smb"};
  // The schemes to be refused get a handler as well, so one that slipped through would show up in
  // `opened`.
  for (const QString& scheme : schemes) QDesktopServices::setUrlHandler(scheme, &opener, "open");

  EXPECT_TRUE(runTask(PlatformHost::openUri(QStringLiteral("https://example.org/a?q=1"))));
  // QUrl puts the scheme in lower case, so the list below expects "http".
  EXPECT_TRUE(runTask(PlatformHost::openUri(QStringLiteral("HTTP://example.org/"))));
  EXPECT_TRUE(runTask(PlatformHost::openUri(QStringLiteral("mailto:reader@example.org?subject=Hi"))));
  EXPECT_TRUE(runTask(PlatformHost::openBrowser(QStringLiteral("https://example.org/sign-in"))));
  EXPECT_TRUE(runTask(PlatformHost::openFile(QStringLiteral("/tmp/some file.pdf"), QStringLiteral("*/*"))));
  EXPECT_TRUE(runTask(PlatformHost::openAppFile(QStringLiteral("/tmp/guide.pdf"))));
  for (const char* refused : {"myapp://run?cmd=x", "javascript:alert(1)", "ms-settings:privacy",
                              "smb://server/share/x.exe", "not an address at all", ""}) {
    EXPECT_FALSE(runTask(PlatformHost::openUri(QString::fromLatin1(refused)))) << refused;
    EXPECT_FALSE(runTask(PlatformHost::openBrowser(QString::fromLatin1(refused)))) << refused;
  }
  // The whole list is compared, so order and number count: six addresses opened, and the twelve
  // refused calls added nothing.
  EXPECT_EQ(opener.opened,
            (QList<QUrl>{QUrl(QStringLiteral("https://example.org/a?q=1")), QUrl(QStringLiteral("http://example.org/")),
                         QUrl(QStringLiteral("mailto:reader@example.org?subject=Hi")),
                         QUrl(QStringLiteral("https://example.org/sign-in")),
                         QUrl::fromLocalFile(QStringLiteral("/tmp/some file.pdf")),
                         QUrl::fromLocalFile(QStringLiteral("/tmp/guide.pdf"))}));
  // The handlers belong to the whole process, and the next test needs https to have none. The
  // checks above are EXPECTs, which do not return early, so this line is still reached when one
  // fails.
  for (const QString& scheme : schemes) QDesktopServices::unsetUrlHandler(scheme);
}

TEST(PlatformHost, OpeningWithoutASystemOpenerAnswersFalse) {
  // This test program has no windowing system, like a desktop without an
  // associated program: the opener says no, and nothing throws.
  EXPECT_FALSE(runTask(PlatformHost::openFile(QStringLiteral("/no/such/file.pdf"), QStringLiteral("application/pdf"))));
  EXPECT_FALSE(runTask(PlatformHost::openFile(QString(), QStringLiteral("application/pdf"))));
  EXPECT_FALSE(runTask(PlatformHost::openUri(QStringLiteral("https://example.org/"))));
}

// IndexingServiceHost is used through static calls, so its clock, send limit and running state
// outlast a test. The fixture sets a fake clock, records each notice as "method text progress",
// and puts things back afterwards.
class IndexingServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IndexingServiceHost::setClock([this] { return m_now; });
    m_host.emplace(kIndexing, [this](QString method, QVariantMap arguments) {
      QString notice = method;
      // A stop carries no text and is recorded as the bare word; an absent progress arrives as -1.
      if (arguments.contains(QStringLiteral("text")))
        notice += QLatin1Char(' ') + arguments.value(QStringLiteral("text")).toString() + QLatin1Char(' ') +
                  arguments.value(QStringLiteral("progress")).toString();
      m_sent << notice;
      return []() -> QCoro::Task<QVariant> { co_return QVariant(); }();
    });
  }
  void TearDown() override {
    // The recorder goes first, so the stop below reaches no handler of the fixture. That stop ends
    // a service a test left running, as the last test does.
    m_host.reset();
    runTask(IndexingServiceHost::stop());
    // The clock lambda holds `this` and must not outlive the fixture.
    IndexingServiceHost::setClock({});
    IndexingServiceHost::setSendLimit(std::chrono::milliseconds(5000));
  }

  // Moves the fake clock to `at` ms and sends an update.
  void updateAt(qint64 at, const char* text, std::optional<int> progress) {
    m_now = at;
    runTask(IndexingServiceHost::update(QString::fromUtf8(text), progress));
  }

  qint64 m_now = 1'000'000;
  QStringList m_sent;
  // Declared after `m_sent`, which its lambda writes to, so it is destroyed first. Being optional,
  // it can also be dropped in mid-test.
  std::optional<ChannelHandler> m_host;
};

TEST_F(IndexingServiceHostTest, NoticesAreThrottledAndDeduplicated) {
  // The clock stands still until the first updateAt, so the start goes out at exactly t0.
  const qint64 t0 = m_now;
  runTask(IndexingServiceHost::update(QStringLiteral("early"), 5));
  runTask(IndexingServiceHost::stop());
  EXPECT_TRUE(m_sent.isEmpty()) << "update and stop without a start send nothing";

  runTask(IndexingServiceHost::start(QStringLiteral("Quick indexing your library…")));
  updateAt(t0 + 1000, "1 of 4 files", 25);     // within 2 s of the start: dropped
  // Exactly 2000 ms after the start is enough; the limit itself is not dropped.
  updateAt(t0 + 2000, "2 of 4 files", 50);     // sent
  // 2500 ms have passed since the last notice, so only the sameness holds this one back.
  updateAt(t0 + 4500, "2 of 4 files", 50);     // the same as the last: nothing
  updateAt(t0 + 4500, "2 of 4 files", std::nullopt);  // progress gone: sent
  updateAt(t0 + 5000, "3 of 4 files", 75);     // 0.5 s after the last sent: dropped
  // The wait runs from the last notice sent, at t0 + 4500. Had the dropped one at t0 + 5000
  // restarted it, only 1500 ms would have passed.
  updateAt(t0 + 6500, "3 of 4 files", 75);     // sent
  runTask(IndexingServiceHost::stop());
  runTask(IndexingServiceHost::stop());
  // The interval is long over, so it is the stop that silences this one.
  updateAt(t0 + 9000, "4 of 4 files", 100);

  EXPECT_EQ(m_sent, (QStringList{QStringLiteral("start Quick indexing your library… -1"),
                                 "update 2 of 4 files 50", "update 2 of 4 files -1",
                                 "update 3 of 4 files 75", "stop"}));
}

TEST_F(IndexingServiceHostTest, ALaterStartReplacesTheTextAndOneStopEndsIt) {
  // The object and the static calls drive the same service, so the test mixes them freely.
  const RealServiceHost real;
  const ServiceHost& host = real;
  runTask(host.start(QStringLiteral("Reading your library in full")));
  runTask(IndexingServiceHost::start(QStringLiteral("Quick indexing your library…")));
  // This takes the update past the interval, leaving the equal text as the only ground for
  // silence.
  m_now += 2000;
  // Equal to the text of the second start: nothing new to say.
  runTask(host.update(QStringLiteral("Quick indexing your library…"), std::nullopt));
  // Starts are not counted: this stop ends both, and the next sends nothing.
  runTask(host.stop());
  runTask(IndexingServiceHost::stop());
  EXPECT_EQ(m_sent, (QStringList{QStringLiteral("start Reading your library in full -1"),
                                 QStringLiteral("start Quick indexing your library… -1"), "stop"}));
}

TEST_F(IndexingServiceHostTest, FailingOrSilentHostsNeverHoldUpTheCaller) {
  m_host.reset();
  // The desktop: nobody answers.
  runTask(IndexingServiceHost::start(QStringLiteral("a")));
  runTask(IndexingServiceHost::stop());

  {
    // The test passes this point only if the host's error does not come out of start or stop.
    ChannelHandler failing(kIndexing, answering(QVariant(), [] { throw HostPlatformError("no service"); }));
    runTask(IndexingServiceHost::start(QStringLiteral("b")));
    runTask(IndexingServiceHost::stop());
  }

  // A host that does not answer until told to: the caller goes on after the
  // send limit, and the call itself still ends normally later.
  IndexingServiceHost::setSendLimit(std::chrono::milliseconds(50));
  const Wakeup answer;
  bool answered = false;
  {
    // The coroutine gets its own copy of the wakeup and a pointer to `answered`, as it is still
    // suspended when this handler goes out of scope.
    ChannelHandler silent(kIndexing, [answer, &answered](QString, QVariantMap) {
      return [](Wakeup answer, bool* answered) -> QCoro::Task<QVariant> {
        co_await answer;
        *answered = true;
        co_return QVariant();
      }(answer, &answered);
    });
    runTask(IndexingServiceHost::start(QStringLiteral("c")));
    // start has returned although the host is still waiting, so it was the 50 ms limit that
    // released the caller.
    EXPECT_FALSE(answered);
  }
  answer.wake();
  // Waiting on the same wakeup runs the event loop, and the pass after it handles what is still
  // queued, so the suspended reply can finish before the check.
  runTask([](Wakeup w) -> QCoro::Task<> { co_await w; }(answer));
  QCoreApplication::processEvents();
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace cartolan

#include "platform_host_test.moc"
