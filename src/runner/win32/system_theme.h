// What the host window asks of the running system beyond the window itself:
// its DPI, the light or dark setting for the title bar.
#pragma once

#include <windows.h>

#include <functional>

namespace cartolan {

// The value under HKEY_CURRENT_USER that says whether apps use the light theme.
inline constexpr const wchar_t* kPersonalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Sets the window's dark title bar on or off. The default sets the immersive
// dark-mode attribute (20) through DWM; tests put a recorder in its place.
using DarkTitleBarSetter = std::function<void(HWND window, bool dark)>;

// Replaces the setter (an empty function brings back the default); returns
// the one it replaces.
DarkTitleBarSetter setDarkTitleBarSetter(DarkTitleBarSetter setter);

// Reads "AppsUseLightTheme" (a DWORD) and sets the title bar dark for 0, light
// otherwise; when the value cannot be read nothing changes.
void followSystemTheme(HWND window);

// The window's DPI from GetDpiForWindow, looked up at run time; 96 when the
// system does not offer it or it answers 0.
unsigned windowDpi(HWND window);

// Sets the minimum track size of WM_GETMINMAXINFO to 560 × 620 at the
// window's DPI; nothing else of the information changes.
void minimumTrackSize(HWND window, MINMAXINFO* info);

// Asks the system to scale the window's non-client area with its DPI, where
// the running system offers EnableNonClientDpiScaling.
void enableNonClientDpiScaling(HWND window);

// The effective DPI of the monitor nearest the point; 96 when unknown.
unsigned dpiNearestPoint(POINT point);

}  // namespace cartolan
