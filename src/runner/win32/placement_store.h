// The main window's placement in the registry: five REG_DWORD values under
// HKEY_CURRENT_USER "Software\Cartolan\Window", and the placement of a first
// start on the monitor under the mouse pointer.
#pragma once

#include <windows.h>

#include <optional>

#include "runner/window_placement.h"

namespace cartolan {

class PlacementStore {
 public:
  // The key under HKEY_CURRENT_USER; it holds X, Y, Width, Height, Maximized.
  static constexpr const wchar_t* kKey = L"Software\\Cartolan\\Window";

  // The stored placement when the key holds a usable one: the four of X, Y,
  // Width and Height as DWORDs, at least 560 × 620, on some monitor.
  static std::optional<SavedPlacement> load();

  // Writes the window's normal rectangle and whether it is maximized (a
  // minimized window writes 0). Nothing when there is no window, its placement
  // cannot be read or the key cannot be created.
  static void save(HWND window);
};

// The placement of a first start and of every worker: on the work area of the
// monitor under the mouse pointer (the primary when it is on none).
SavedPlacement defaultPlacement();

}  // namespace cartolan
