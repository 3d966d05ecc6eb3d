// The host window under wine: its placement in the registry, the minimum size
// at a DPI, the title bar following the system theme, and the worker and
// failed-start cases that must leave the registry alone.
#include <gtest/gtest.h>

#include <vector>

#include "runner/win32/engine_window.h"
#include "runner/win32/placement_store.h"
#include "runner/win32/system_theme.h"
#include "win32_support.h"

#ifndef WM_DWMCOLORIZATIONCOLORCHANGED
// Defined here only when the included headers leave the message out; the theme test below sends it
// by hand.
#define WM_DWMCOLORIZATIONCOLORCHANGED 0x0320
#endif

namespace cartolan {
namespace {

using namespace cartolan::testing;

const std::wstring kWindowKey = L"Software\\Cartolan\\Window";
const std::wstring kPersonalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Builds a map in the shape registryDwords gives, so one comparison also fails on a missing or an
// extra value.
std::map<std::string, long long> fiveValues(long long x, long long y, long long width, long long height,
                                            long long maximized) {
  return {{"X", x}, {"Y", y}, {"Width", width}, {"Height", height}, {"Maximized", maximized}};
}

RECT windowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// Starts a window as the program does: created at the placement, the
// placement applied, shown when its first frame comes round.
class StartedWindow {
 public:
  // When create fails, both flags stay false and the window is not touched further, so a test
  // asserts created or shown before it uses the handle.
  explicit StartedWindow(const SavedPlacement& placement) {
    created = window.create(L"Cartolan", placement.left, placement.top, placement.width, placement.height);
    if (!created) return;
    window.applyPlacement(placement);
    // The window becomes visible only while messages are dispatched, so this turns the loop until
    // it does, for at most 20 s.
    shown = pumpUntil([this] { return IsWindowVisible(window.handle()) != FALSE; });
  }

  // Closes it as the user does, with the close message.
  void close() {
    // SendMessageW returns only after the window has handled the message, so the save has been
    // done by then; the short pump lets anything posted meanwhile run.
    SendMessageW(window.handle(), WM_CLOSE, 0, 0);
    pumpFor(50);
  }

  EngineWindow window;
  bool created = false;
  bool shown = false;
};

class HostWindowTest : public ::testing::Test {
 protected:
  // Every test starts with no stored placement and no theme value. The assert stops a test whose
  // key could not be removed, because a later check that nothing was written would then mean
  // nothing.
  void SetUp() override {
    deleteRegistryKey(kWindowKey);
    deleteRegistryValue(kPersonalize, L"AppsUseLightTheme");
    ASSERT_EQ(registryDwords(kWindowKey), std::nullopt);
  }
  void TearDown() override { deleteRegistryKey(kWindowKey); }
};

TEST_F(HostWindowTest, AMoveThenCloseStoresTheFiveValues) {
  StartedWindow started(SavedPlacement{100, 80, 700, 800, false});
  ASSERT_TRUE(started.created);
  ASSERT_TRUE(started.shown);
  EXPECT_FALSE(IsZoomed(started.window.handle()));
  const RECT rect = windowRect(started.window.handle());
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.right - rect.left, 700);

  // This moves the window without a WM_EXITSIZEMOVE, so the values found below can only come from
  // the close.
  SetWindowPos(started.window.handle(), nullptr, 160, 90, 720, 810, SWP_NOZORDER | SWP_NOACTIVATE);
  started.close();
  EXPECT_EQ(started.window.handle(), nullptr);
  // The result is read twice: through the reg tool, which proves what is stored, and through load,
  // which proves that the program reads back what it wrote.
  EXPECT_EQ(registryDwords(kWindowKey), fiveValues(160, 90, 720, 810, 0));
  EXPECT_EQ(PlacementStore::load(), (SavedPlacement{160, 90, 720, 810, false}));
}

TEST_F(HostWindowTest, TheEndOfAMoveStoresThePlacement) {
  StartedWindow started(SavedPlacement{100, 80, 700, 800, false});
  ASSERT_TRUE(started.shown);
  SetWindowPos(started.window.handle(), nullptr, 300, 200, 640, 700, SWP_NOZORDER | SWP_NOACTIVATE);
  // A change of position alone stores nothing. The write comes with WM_EXITSIZEMOVE, which the
  // system sends once at the end of a drag, so a drag does not write at each step.
  EXPECT_EQ(registryDwords(kWindowKey), std::nullopt);
  SendMessageW(started.window.handle(), WM_EXITSIZEMOVE, 0, 0);
  EXPECT_EQ(registryDwords(kWindowKey), fiveValues(300, 200, 640, 700, 0));
}

TEST_F(HostWindowTest, ClosingMaximizedOrMinimizedStoresTheRestoredRectangle) {
  struct Case {
    int show;
    long long maximized;
  };
  // Both cases expect the rectangle from before the show command, not the maximized or minimized
  // one. Minimized is stored as Maximized 0, and the second pass must overwrite the 1 left by the
  // first.
  for (const Case c : {Case{SW_MAXIMIZE, 1}, Case{SW_MINIMIZE, 0}}) {
    StartedWindow started(SavedPlacement{120, 60, 700, 800, false});
    ASSERT_TRUE(started.shown);
    ShowWindow(started.window.handle(), c.show);
    pumpFor(50);
    started.close();
    EXPECT_EQ(registryDwords(kWindowKey), fiveValues(120, 60, 700, 800, c.maximized)) << "show command " << c.show;
  }
}

TEST_F(HostWindowTest, StoredMaximizedShowsMaximizedAndRestoresToItsRectangle) {
  // Maximized is stored as 2 here, and load must still give true: a value other than 0 and 1
  // counts as maximized.
  for (const auto& [name, value] : fiveValues(50, 40, 700, 800, 2))
    setRegistryDword(kWindowKey, std::wstring(name.begin(), name.end()), value);
  const std::optional<SavedPlacement> placement = PlacementStore::load();
  ASSERT_EQ(placement, (SavedPlacement{50, 40, 700, 800, true}));

  StartedWindow started(*placement);
  ASSERT_TRUE(started.shown);
  EXPECT_TRUE(IsZoomed(started.window.handle()));
  // Restoring must bring back the stored rectangle, which shows that it was set as the window's
  // normal position beneath the maximized state.
  ShowWindow(started.window.handle(), SW_RESTORE);
  pumpFor(50);
  const RECT rect = windowRect(started.window.handle());
  EXPECT_EQ(rect.left, 50);
  EXPECT_EQ(rect.top, 40);
  EXPECT_EQ(rect.right - rect.left, 700);
  EXPECT_EQ(rect.bottom - rect.top, 800);

  // Without the Maximized value the rectangle is still usable, and the flag is read as false.
  deleteRegistryValue(kWindowKey, L"Maximized");
  EXPECT_EQ(PlacementStore::load(), (SavedPlacement{50, 40, 700, 800, false}));
}

TEST_F(HostWindowTest, UnusableStoredValuesLoadAsNone) {
  EXPECT_EQ(PlacementStore::load(), std::nullopt) << "no key";
  struct Case {
    const char* what;
    long long x, y, width, height;
    std::optional<SavedPlacement> expected;
  };
  // The limits are 560 by 620, and one pixel less in either direction rejects the whole placement
  // instead of enlarging it. In the last case the right edge is 2147483000 + 800 = 2147483800,
  // above the 32-bit maximum of 2147483647, so the sum must not wrap round to a position that
  // seems to be on a monitor.
  const std::vector<Case> cases = {
      {"smallest size", 10, 20, 560, 620, SavedPlacement{10, 20, 560, 620, false}},
      {"one too narrow", 10, 20, 559, 620, std::nullopt},
      {"one too low", 10, 20, 560, 619, std::nullopt},
      {"off every monitor", 5000, 20, 700, 800, std::nullopt},
      {"right edge past 32 bits", 2147483000, 0, 800, 900, std::nullopt},
  };
  for (const Case& c : cases) {
    deleteRegistryKey(kWindowKey);
    for (const auto& [name, value] : fiveValues(c.x, c.y, c.width, c.height, 0))
      setRegistryDword(kWindowKey, std::wstring(name.begin(), name.end()), value);
    EXPECT_EQ(PlacementStore::load(), c.expected) << c.what;
  }
  // A width of the wrong type, then missing altogether.
  reg(L"add \"HKCU\\" + kWindowKey + L"\" /v Width /t REG_SZ /d 700 /f");
  EXPECT_EQ(PlacementStore::load(), std::nullopt) << "width as text";
  deleteRegistryValue(kWindowKey, L"Width");
  EXPECT_EQ(PlacementStore::load(), std::nullopt) << "width missing";
}

TEST_F(HostWindowTest, DefaultPlacementIsCentredOnTheWorkArea) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  POINT cursor{};
  GetCursorPos(&cursor);
  // The monitor under the cursor is the one expected, or the primary one when the cursor is on
  // none.
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &info));
  const RECT& work = info.rcWork;
  // The overload without arguments must find this same work area by itself. PixelRect takes a
  // width and a height, so the right and bottom edges are turned into differences first.
  EXPECT_EQ(defaultPlacement(),
            cartolan::defaultPlacement(PixelRect{work.left, work.top, work.right - work.left, work.bottom - work.top}));
}

TEST_F(HostWindowTest, TheTitleBarFollowsTheSystemThemeWhileRunning) {
  std::vector<bool> set;
  // The recorder takes the place of the real setter and keeps each value it is given; the previous
  // setter is kept to be put back below.
  const DarkTitleBarSetter previous = setDarkTitleBarSetter([&set](HWND, bool dark) { set.push_back(dark); });
  StartedWindow started(SavedPlacement{100, 80, 700, 800, false});
  ASSERT_TRUE(started.created);
  EXPECT_TRUE(set.empty()) << "no value at creation, nothing set";

  setRegistryDword(kPersonalize, L"AppsUseLightTheme", 0);
  SendMessageW(started.window.handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  setRegistryDword(kPersonalize, L"AppsUseLightTheme", 1);
  SendMessageW(started.window.handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  // With the value gone, the third message must set nothing, so the list still has two entries:
  // true for the stored 0 (dark) and false for the stored 1 (light).
  deleteRegistryValue(kPersonalize, L"AppsUseLightTheme");
  SendMessageW(started.window.handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  EXPECT_EQ(set, (std::vector<bool>{true, false}));

  setRegistryDword(kPersonalize, L"AppsUseLightTheme", 0);
  // A window created while the value is 0 must go dark without waiting for a message, which adds
  // the third entry.
  EngineWindow second;
  ASSERT_TRUE(second.create(L"Cartolan", 100, 80, 700, 800));
  EXPECT_EQ(set, (std::vector<bool>{true, false, true})) << "followed at creation";
  // The recorder refers to the local vector, so it is taken out before the vector goes; the call
  // below then reaches the real setter.
  setDarkTitleBarSetter(previous);

  // The real attribute: accepted by the system, and nothing to see here.
  followSystemTheme(second.handle());
  deleteRegistryValue(kPersonalize, L"AppsUseLightTheme");
}

TEST_F(HostWindowTest, AWorkerWindowIsNeverShownAndNeverCreatesTheKey) {
  {
    EngineWindow worker;
    // Worker mode is set before create, so it already holds while the window is being made.
    worker.setWorker(true);
    const SavedPlacement placement = defaultPlacement();
    ASSERT_TRUE(worker.create(L"Cartolan", placement.left, placement.top, placement.width, placement.height));
    worker.setQuitOnClose(false);
    // This leaves time for a first frame, the event that shows a normal window.
    pumpFor(300);
    EXPECT_FALSE(IsWindowVisible(worker.handle()));
    // Even the direct request to show must be ignored by a worker.
    worker.showOnFirstFrame();
    EXPECT_FALSE(IsWindowVisible(worker.handle()));
    SetWindowPos(worker.handle(), nullptr, 10, 10, 800, 900, SWP_NOZORDER | SWP_NOACTIVATE);
    // The end of a move and the close are the two events that store a normal window's placement,
    // so both are sent here.
    SendMessageW(worker.handle(), WM_EXITSIZEMOVE, 0, 0);
    SendMessageW(worker.handle(), WM_CLOSE, 0, 0);
  }
  // Checked after the scope has ended, so that the destructor is covered as well.
  EXPECT_EQ(registryDwords(kWindowKey), std::nullopt);
}

TEST_F(HostWindowTest, AFailedStartWritesNothing) {
  // The lone X serves as a marker: it must come through unchanged and with no other value beside
  // it.
  setRegistryDword(kWindowKey, L"X", 77);
  {
    // The function given to the constructor makes the content; a null result makes create fail.
    EngineWindow failing([](HWND, int, int) -> HWND { return nullptr; });
    EXPECT_FALSE(failing.create(L"Cartolan", 100, 80, 700, 800));
  }
  EXPECT_EQ(registryDwords(kWindowKey), (std::map<std::string, long long>{{"X", 77}}));

  // The same failure again without a key, which must not be created either.
  deleteRegistryKey(kWindowKey);
  {
    EngineWindow failing([](HWND, int, int) -> HWND { return nullptr; });
    EXPECT_FALSE(failing.create(L"Cartolan", 100, 80, 700, 800));
  }
  EXPECT_EQ(registryDwords(kWindowKey), std::nullopt);
}

TEST_F(HostWindowTest, TheContentFillsTheClientAreaAndTheClassGoesWithTheLastWindow) {
  {
    StartedWindow started(SavedPlacement{100, 80, 700, 800, false});
    ASSERT_TRUE(started.shown);
    const HWND content = started.window.content();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(GetParent(content), started.window.handle());
    // SWP_NOMOVE makes the two zeros count for nothing, so only the size changes and the content
    // has to follow it.
    SetWindowPos(started.window.handle(), nullptr, 0, 0, 900, 950, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{};
    RECT inner{};
    GetClientRect(started.window.handle(), &client);
    GetClientRect(content, &inner);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    EXPECT_EQ(inner.right, client.right);
    EXPECT_EQ(inner.bottom, client.bottom);
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    EXPECT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), HostWindow::kClassName, &info));
  }
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  // The window went with the scope above, and the class must have been unregistered with it. This
  // holds only while no other host window lives in the process.
  EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), HostWindow::kClassName, &info));
}

TEST_F(HostWindowTest, ClosingWithQuitOnClosePostsTheQuitMessage) {
  StartedWindow started(SavedPlacement{100, 80, 700, 800, false});
  ASSERT_TRUE(started.shown);
  started.window.setQuitOnClose(true);
  PostMessageW(started.window.handle(), WM_CLOSE, 0, 0);
  // GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop, so the message
  // itself is checked afterwards. The wParam of WM_QUIT is the exit code.
  MSG message{};
  int code = -1;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  code = static_cast<int>(message.wParam);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(registryDwords(kWindowKey), fiveValues(100, 80, 700, 800, 0));
}

// The minimum size at 144 DPI needs a process that starts at that DPI: this
// test sets it, runs the check below in a child, and puts the DPI back.
constexpr wchar_t kDpiChild[] = L"CARTOLAN_WIN32_DPI_CHILD";

TEST(HighDpi, TheWindowIsScaledAndCannotBeDraggedBelowTheScaledMinimum) {
  const std::wstring desktop = L"Control Panel\\Desktop";
  // 144 DPI is 150% of the normal 96.
  setRegistryDword(desktop, L"LogPixels", 144);
  const ProcessResult child = runProcess(L"\"" + selfPath() + L"\" --gtest_filter=HighDpiChild.*",
                                         std::wstring(kDpiChild) + L"=1");
  deleteRegistryValue(desktop, L"LogPixels");
  EXPECT_EQ(child.exitCode, 0u) << child.output;
  // A skipped test also ends with exit code 0, so the line that reports one passed test is
  // required too.
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(HighDpiChild, AtLogPixels144) {
  // With no buffer the call gives the size it needs, which is 0 only when the variable is not set;
  // an ordinary run therefore skips this test.
  if (!GetEnvironmentVariableW(kDpiChild, nullptr, 0)) GTEST_SKIP() << "runs in the child of HighDpi";
  // The call fails when the awareness was already set, for example by the manifest, so its result
  // is ignored and the awareness in force is checked instead.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  ASSERT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()), DPI_AWARENESS_PER_MONITOR_AWARE)
      << GetLastError();
  deleteRegistryKey(kWindowKey);
  EngineWindow window;
  // The arguments are in units of 96 DPI: 100 becomes 150, 600 becomes 900 and 700 becomes 1050.
  ASSERT_TRUE(window.create(L"Cartolan", 100, 60, 600, 700));
  EXPECT_EQ(windowDpi(window.handle()), 144u);
  RECT rect = windowRect(window.handle());
  EXPECT_EQ(rect.left, 150) << "origin scaled by 1.5";
  EXPECT_EQ(rect.right - rect.left, 900) << "size scaled by 1.5";
  EXPECT_EQ(rect.bottom - rect.top, 1050);
  window.applyPlacement(SavedPlacement{100, 60, 1000, 1000, false});
  ASSERT_TRUE(pumpUntil([&window] { return IsWindowVisible(window.handle()) != FALSE; }));

  // 100 by 100 is far below the minimum, so the window must stop at 560 × 1.5 = 840 by 620 × 1.5 =
  // 930.
  SetWindowPos(window.handle(), nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  rect = windowRect(window.handle());
  EXPECT_EQ(rect.right - rect.left, 840);
  EXPECT_EQ(rect.bottom - rect.top, 930);
  window.setWorker(true);  // leaves the registry to the parent's test
}

}  // namespace
}  // namespace cartolan
