// The main window: the placement it keeps in an INI file between starts.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "support/screen_kit.h"
#include "ui/shell/main_window.h"
#include "ui/shell/prompt_turns.h"

#if defined(Q_OS_LINUX)
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace cartolan {
namespace {

// Each test gets a directory of its own. The INI file in it does not exist until `store()` or a
// closing window writes it, which is what lets a test check that nothing was saved.
class MainWindowPlacement : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

  QString file() const { return m_dir.filePath(QStringLiteral("Cartolan.ini")); }

  // Writes a placement under the keys the window reads. The local QSettings writes to disk when it
  // is destroyed at the end, so a window made after this call finds the values.
  void store(int x, int y, int width, int height, int maximized) {
    QSettings settings(file(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Window"));
    settings.setValue(QStringLiteral("X"), x);
    settings.setValue(QStringLiteral("Y"), y);
    settings.setValue(QStringLiteral("Width"), width);
    settings.setValue(QStringLiteral("Height"), height);
    settings.setValue(QStringLiteral("Maximized"), maximized);
  }

  // Opens the file afresh for each value, so it is read as it stands after the window has closed.
  // The prefix "Window/" names the same group that `store()` opens.
  QVariant stored(const char* name) const {
    QSettings settings(file(), QSettings::IniFormat);
    return settings.value(QStringLiteral("Window/") + QLatin1String(name));
  }

  // What a first start gets: centred on the one offscreen screen's work area.
  static QRect defaultRect() {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The height is 92 % of the work area, but at least 620 and no more than the area. For an area
    // of 1920 by 1080 this is 993, cut down from 993.6.
    const int height = std::min(std::max(int(area.height() * 0.92), 620), area.height());
    // The width is the smaller of 85 % of the area's width and three quarters of the 92 % height,
    // but at least 560. For 1920 by 1080: min(1632, 744) = 744, placed at (588, 43). The tests
    // compare rectangles exactly, so each step has to round down where the window does.
    const int width = std::max(std::min(int(area.width() * 0.85), int(int(area.height() * 0.92) * 0.75)), 560);
    return QRect(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width, height);
  }

  QTemporaryDir m_dir;
};

TEST_F(MainWindowPlacement, ClosedMaximizedReopensMaximizedAndRestoresToItsRectangle) {
  store(40, 30, 640, 700, 0);
  {
    // The block ends the first window before the second one is made, so the second can know the
    // placement from the file alone.
    MainWindow window(file());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.geometry(), QRect(40, 30, 640, 700));
    window.showMaximized();
    // The window is maximised when it closes. The file must then hold the rectangle from before
    // that, not the size of the screen, or there would be nothing to restore to.
    window.close();
  }
  EXPECT_EQ(stored("X").toInt(), 40);
  EXPECT_EQ(stored("Y").toInt(), 30);
  EXPECT_EQ(stored("Width").toInt(), 640);
  EXPECT_EQ(stored("Height").toInt(), 700);
  EXPECT_EQ(stored("Maximized").toInt(), 1);

  MainWindow again(file());
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  EXPECT_TRUE(again.isMaximized());
  again.showNormal();
  // The system restores the window in its own time.
  EXPECT_TRUE(QTest::qWaitFor([&again] { return again.geometry() == QRect(40, 30, 640, 700); }, 30000))
      << again.geometry().width() << "x" << again.geometry().height();
  again.close();
  // A close in the normal state has to overwrite the 1 saved by the first window, or the next
  // start would be maximised again.
  EXPECT_EQ(stored("Maximized").toInt(), 0);
}

TEST_F(MainWindowPlacement, UnusableStoredValuesOpenAtTheDefault) {
  // The right edge of the screen is taken from the running system, so the first case lies outside
  // it whatever the size of the screen.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  struct Case {
    const char* what;
    int x, y, width, height;
  };
  // The sizes are one pixel below the least allowed, 560 by 620. In the last case the right edge
  // would be 2147483000 + 800 = 2147483800, above the largest 32-bit number, 2147483647, so a sum
  // in plain int would overflow.
  const Case cases[] = {
      {"off every screen", screen.right() + 100, 0, 640, 700},
      {"too narrow", 10, 10, 559, 700},
      {"too low", 10, 10, 640, 619},
      {"past the 32-bit range", 2147483000, 0, 800, 900},
  };
  for (const Case& c : cases) {
    store(c.x, c.y, c.width, c.height, 0);
    MainWindow window(file());
    // The window is not shown: the constructor alone has to settle the placement.
    EXPECT_EQ(window.geometry(), defaultRect()) << c.what;
    EXPECT_FALSE(window.windowState() & Qt::WindowMaximized) << c.what;
  }
  // The temporary is destroyed at the end of this statement and writes the file then, before the
  // next window reads it.
  QSettings(file(), QSettings::IniFormat).setValue(QStringLiteral("Window/Width"), QStringLiteral("wide"));
  MainWindow garbled(file());
  EXPECT_EQ(garbled.geometry(), defaultRect());
}

TEST_F(MainWindowPlacement, AWindowNeverShownOrWithoutAFileSavesNothing) {
  {
    // This window has a file but was never on the screen, so its close has no placement worth
    // keeping and must not even create the file.
    MainWindow hidden(file());
    hidden.close();
  }
  EXPECT_FALSE(QFile::exists(file()));

  // Without a file there is nothing to read, so the window opens at the default rectangle.
  MainWindow unsaved;
  unsaved.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&unsaved));
  EXPECT_EQ(unsaved.geometry(), defaultRect());
  // The request is far below the least size, and the window stops at 560 by 620, the same limits
  // that stored values have to meet.
  unsaved.resize(300, 300);
  EXPECT_EQ(unsaved.size(), QSize(560, 620));
  unsaved.close();
}

// A second start brings the window back as it was before it was minimised,
// also when the window manager reports the minimised window as minimised only.
TEST(MainWindowToFront, AMinimisedWindowComesBackAsItWas) {
  // `maximized` is how the window is first shown and what must come back; `minimised` is the full
  // state set in between.
  struct Case {
    const char* name;
    bool maximized;
    Qt::WindowStates minimised;
  };
  for (const Case& c : {Case{"normal", false, Qt::WindowMinimized},
                        Case{"maximised, reported minimised only", true, Qt::WindowMinimized},
                        Case{"maximised, reported both", true, Qt::WindowMinimized | Qt::WindowMaximized}}) {
    SCOPED_TRACE(c.name);
    MainWindow window;
    if (c.maximized) window.showMaximized(); else window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.isMaximized(), c.maximized);
    // This replaces all the state bits. In the second case the maximised bit is lost with it, so
    // the window has to remember by itself that it was maximised.
    window.setWindowState(c.minimised);
    ASSERT_TRUE(window.isMinimized());
    window.bringToFront();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(window.isMaximized(), c.maximized);
    EXPECT_TRUE(window.isVisible());
  }
}

#if defined(Q_OS_LINUX) && defined(SYS_sched_setattr)
// The thread is first put back to the system's own turn length, because other tests here build
// windows on this same thread and their request may still hold.
TEST(MainWindowTurns, TheWindowsThreadAsksForShortTurnsOnTheProcessor) {
  // The thread's turns as the system gives them unasked.
  struct {
    // The fields follow the kernel's `sched_attr` in order and width, 56 bytes in all. The kernel
    // reads and writes them by position, so none may be moved or resized.
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
    std::uint32_t utilMin, utilMax;
  } unasked{};
  // A process id of 0 means the calling thread. Reading first keeps its policy and nice value, so
  // the call below changes nothing but the turn length.
  ASSERT_EQ(::syscall(SYS_sched_getattr, 0, &unasked, sizeof unasked, 0), 0);
  unasked.size = sizeof unasked;
  unasked.flags = 0;
  unasked.runtime = 0;  // the system's own length
  ASSERT_EQ(::syscall(SYS_sched_setattr, 0, &unasked, 0), 0);
  const long long before = promptTurnOfThisThread();
  if (before == 0) GTEST_SKIP() << "this kernel keeps no turn length of a thread's own";
  // If the thread already had the window's length at this point, the check after the constructor
  // would hold whether or not the window had asked for it.
  ASSERT_NE(before, kWindowTurnNs);
  MainWindow window;
  EXPECT_EQ(promptTurnOfThisThread(), kWindowTurnNs);
}
#endif

}  // namespace
}  // namespace cartolan
