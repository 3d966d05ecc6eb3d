// Where the main window opens, how small it may get and what its title bar
// follows: the rules alone, in plain integers, shared by the Linux window and
// the Win32 host (neither Qt nor Win32 here).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace cartolan {

inline constexpr int kMinimumWindowWidth = 560;   // device-independent pixels
inline constexpr int kMinimumWindowHeight = 620;  // device-independent pixels

// A rectangle by its origin and size, in physical pixels.
struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  bool operator==(const PixelRect&) const = default;
};

// The window's normal (restored) rectangle and whether it was maximized.
struct SavedPlacement {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;

  bool operator==(const SavedPlacement&) const = default;
};

// The five stored values as they were read; none for a value that is missing
// or of another type. Maximized counts as 0 when missing.
struct StoredPlacementValues {
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
  std::int64_t maximized = 0;
};

// Edges of a rectangle, wide enough that X + Width never overflows.
struct PixelEdges {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
};

// Whether a rectangle whose edges all fit in 32 bits intersects some monitor.
using OnSomeMonitor = std::function<bool(const PixelEdges&)>;

// The stored placement when it can be used: all four of X, Y, Width and
// Height present, at least 560 × 620, and on some monitor by the caller's
// test. A rectangle reaching past the 32-bit range is on no monitor (the
// test is not asked). Maximized when the stored number is not 0.
std::optional<SavedPlacement> acceptStoredPlacement(const StoredPlacementValues& values,
                                                    const OnSomeMonitor& onSomeMonitor);

// The placement of a first start: a portrait window, 92 % of the work area
// high and three quarters of that wide (at most 85 % of the area's width),
// at least 560 × 620 but never higher than the area, centred on the area.
// No work area (the monitor could not be read) counts as 0, 0, 1280 × 800.
SavedPlacement defaultPlacement(std::optional<PixelRect> workArea);

// The smallest size the user may drag the window to, in physical pixels.
struct TrackSize {
  int width = 0;
  int height = 0;

  bool operator==(const TrackSize&) const = default;
};

// 560 × 620 scaled by dpi / 96, truncated; a dpi of 0 (unknown) counts as 96.
TrackSize minimumTrackSize(unsigned dpi);

// Whether the title bar should be dark, from the system's "AppsUseLightTheme"
// value: dark for 0, light for any other number, none (leave the title bar as
// it is) when the value could not be read.
std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme);

}  // namespace cartolan
