/*
 * Turns stored numbers, a work area, a DPI or a theme value into window decisions by arithmetic
 * alone, keeping no state. Missing input gives either none, which leaves the choice to the caller,
 * or a fixed fallback. Stored edges and scaled sizes are worked out in 64 bits.
 */
#include "runner/window_placement.h"

#include <algorithm>
#include <limits>

namespace cartolan {

namespace {

bool fitsIn32Bits(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::optional<SavedPlacement> acceptStoredPlacement(const StoredPlacementValues& values,
                                                    const OnSomeMonitor& onSomeMonitor) {
  if (!values.x || !values.y || !values.width || !values.height) return std::nullopt;
  if (*values.width < kMinimumWindowWidth || *values.height < kMinimumWindowHeight) return std::nullopt;
  const PixelEdges edges{*values.x, *values.y, std::int64_t{*values.x} + *values.width,
                         std::int64_t{*values.y} + *values.height};
  // An X of 2147483600 with a width of 560 ends at 2147484160, past 2147483647, so it is refused
  // here.
  if (!fitsIn32Bits(edges.right) || !fitsIn32Bits(edges.bottom)) return std::nullopt;
  if (!onSomeMonitor(edges)) return std::nullopt;
  return SavedPlacement{*values.x, *values.y, *values.width, *values.height, values.maximized != 0};
}

SavedPlacement defaultPlacement(std::optional<PixelRect> workArea) {
  const PixelRect area = workArea.value_or(PixelRect{0, 0, 1280, 800});
  const int areaWidth = area.width;
  const int areaHeight = area.height;
  // For 1280 × 800, h is 736 and three quarters of it 552, raised to 560; the height stays 736 and
  // the origin becomes 360, 32.
  const int h = static_cast<int>(areaHeight * 0.92);
  const int width = std::max(std::min(static_cast<int>(areaWidth * 0.85), static_cast<int>(h * 0.75)),
                             kMinimumWindowWidth);
  // The area's height is applied last and wins over the minimum: an area 600 high gives 600, not
  // 620.
  const int height = std::min(std::max(h, kMinimumWindowHeight), areaHeight);
  return SavedPlacement{area.left + (areaWidth - width) / 2, area.top + (areaHeight - height) / 2, width, height,
                        false};
}

TrackSize minimumTrackSize(unsigned dpi) {
  const std::int64_t effective = dpi == 0 ? 96 : dpi;
  // At 144 DPI this gives 840 × 930.
  return TrackSize{static_cast<int>(kMinimumWindowWidth * effective / 96),
                   static_cast<int>(kMinimumWindowHeight * effective / 96)};
}

std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme) {
  if (!appsUseLightTheme) return std::nullopt;
  return *appsUseLightTheme == 0;
}

}  // namespace cartolan
