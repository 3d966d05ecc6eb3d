/*
 * Asks the system for DPI and theme values and leaves the arithmetic and the dark-or-light rule to
 * the plain functions of window_placement.h. The User32 functions that older systems lack are
 * looked up by name, so the program still starts without them. The title bar is set through one
 * process-wide setter, which stays in force until it is replaced.
 */
#include "runner/win32/system_theme.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <optional>

#include "runner/window_placement.h"

namespace cartolan {

namespace {

constexpr DWORD kImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE

void setWithDwm(HWND window, bool dark) {
  const BOOL value = dark ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kImmersiveDarkMode, &value, sizeof(value));
}

// Given by reference, so an assignment through it changes what the next followSystemTheme calls.
DarkTitleBarSetter& currentSetter() {
  static DarkTitleBarSetter setter = setWithDwm;
  return setter;
}

// A function of User32 that older systems lack, found by name. The library
// stays loaded for the process, so the lookup's own reference can be dropped.
template <typename Function>
Function user32Function(const char* name) {
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (!user32) return nullptr;
  auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
  FreeLibrary(user32);
  return function;
}

}  // namespace

DarkTitleBarSetter setDarkTitleBarSetter(DarkTitleBarSetter setter) {
  DarkTitleBarSetter previous = currentSetter();
  currentSetter() = setter ? std::move(setter) : DarkTitleBarSetter(setWithDwm);
  return previous;
}

void followSystemTheme(HWND window) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  std::optional<std::uint32_t> light;
  // The type filter makes a value that is not a DWORD fail like a missing one, which leaves light
  // empty and the title bar untouched.
  if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value,
                   &size) == ERROR_SUCCESS)
    light = value;
  if (const std::optional<bool> dark = darkTitleBar(light)) currentSetter()(window, *dark);
}

unsigned windowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  // Looked up once, on the first call, and kept even when null, so a system without it goes
  // straight to 96 each time.
  static const auto getDpiForWindow = user32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  const UINT dpi = getDpiForWindow ? getDpiForWindow(window) : 0;
  return dpi ? dpi : 96;
}

void minimumTrackSize(HWND window, MINMAXINFO* info) {
  const TrackSize minimum = cartolan::minimumTrackSize(windowDpi(window));
  info->ptMinTrackSize.x = minimum.width;
  info->ptMinTrackSize.y = minimum.height;
}

void enableNonClientDpiScaling(HWND window) {
  using EnableFunction = BOOL(WINAPI*)(HWND);
  if (const auto enable = user32Function<EnableFunction>("EnableNonClientDpiScaling")) enable(window);
}

unsigned dpiNearestPoint(POINT point) {
  const HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
  UINT dpiX = 0;
  UINT dpiY = 0;
  if (!monitor || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0) return 96;
  return dpiX;
}

}  // namespace cartolan
