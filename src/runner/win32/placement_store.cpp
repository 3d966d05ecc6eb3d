/*
 * Keeps the window's placement as five DWORD values under one key of the current user's registry.
 * save writes the window's normal rectangle and maximized state; load gathers the readable values
 * and leaves the verdict to acceptStoredPlacement, handing it the monitor test as a callback.
 * defaultPlacement works without the registry, from the monitor under the cursor.
 */
#include "runner/win32/placement_store.h"

#include <cstdint>

namespace cartolan {

namespace {

// One of the four required values: none when missing, longer than 4 bytes or
// not a DWORD.
std::optional<std::int32_t> readRequired(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // A value shorter than 4 bytes is read without an error, so the size that came back is checked
  // as well as the type.
  if (type != REG_DWORD || size != sizeof(value)) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool onSomeMonitor(const PixelEdges& edges) {
  const RECT rect{static_cast<LONG>(edges.left), static_cast<LONG>(edges.top), static_cast<LONG>(edges.right),
                  static_cast<LONG>(edges.bottom)};
  // Null when the rectangle touches no monitor, as after a screen was unplugged; a partial overlap
  // is enough to pass.
  return MonitorFromRect(&rect, MONITOR_DEFAULTTONULL) != nullptr;
}

void writeDword(HKEY key, const wchar_t* name, std::int32_t value) {
  // Positions left of or above the primary monitor are negative: -100 is stored as 0xFFFFFF9C, and
  // the cast in readRequired turns it back into -100.
  const DWORD raw = static_cast<DWORD>(value);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&raw), sizeof(raw));
}

}  // namespace

std::optional<SavedPlacement> PlacementStore::load() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  StoredPlacementValues values;
  // In this order; the first that is unusable leaves the rest unread.
  if ((values.x = readRequired(key, L"X")) && (values.y = readRequired(key, L"Y")) &&
      (values.width = readRequired(key, L"Width")))
    values.height = readRequired(key, L"Height");
  // Optional, unlike the four above: when it is missing or of the wrong type, values.maximized
  // keeps its initial state.
  DWORD type = 0;
  DWORD maximized = 0;
  DWORD size = sizeof(maximized);
  if (RegQueryValueExW(key, L"Maximized", nullptr, &type, reinterpret_cast<BYTE*>(&maximized), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof(maximized))
    values.maximized = maximized;
  RegCloseKey(key);
  return acceptStoredPlacement(values, onSomeMonitor);
}

void PlacementStore::save(HWND window) {
  if (!window) return;
  WINDOWPLACEMENT placement{};
  // The call reads the structure's size from this field, so it must be set first.
  placement.length = sizeof(placement);
  if (!GetWindowPlacement(window, &placement)) return;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  // The rectangle the window returns to when restored, even while it is maximized. Edges 100 and
  // 900 are stored as X 100 and Width 800, which applyPlacement adds up to 900 again.
  const RECT& normal = placement.rcNormalPosition;
  writeDword(key, L"X", normal.left);
  writeDword(key, L"Y", normal.top);
  writeDword(key, L"Width", normal.right - normal.left);
  writeDword(key, L"Height", normal.bottom - normal.top);
  // A window saved while minimized counts as not maximized.
  writeDword(key, L"Maximized", placement.showCmd == SW_SHOWMAXIMIZED ? 1 : 0);
  RegCloseKey(key);
}

SavedPlacement defaultPlacement() {
  // Stays at the origin if the cursor cannot be read, which still leads to a monitor.
  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  const HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return cartolan::defaultPlacement(std::nullopt);
  // The work area leaves out the taskbar. Its edges become a size: top 0 and bottom 1040 give a
  // height of 1040.
  const RECT& work = info.rcWork;
  return cartolan::defaultPlacement(PixelRect{work.left, work.top, work.right - work.left, work.bottom - work.top});
}

}  // namespace cartolan
