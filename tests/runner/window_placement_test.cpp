// The main window's placement rules: the default on a work area, which stored
// values are used, the minimum size at a DPI and the title bar's theme.
#include <gtest/gtest.h>

#include <vector>

#include "runner/window_placement.h"

namespace cartolan {
namespace {

// The expected values fit a height of 92 percent of the area and a width of three quarters of
// that, both truncated: 1040 gives 956, then 717, at (1920 - 717) / 2 = 601 and (1040 - 956) / 2 =
// 42. A width below 560 is raised to 560 even where the area is narrower, so the 500 wide area
// gets a left edge of -30. The height never passes the area's own, and no area counts as 1280x800.
TEST(DefaultPlacement, IsAPortraitWindowCentredOnTheWorkArea) {
  struct Case {
    std::optional<PixelRect> area;
    SavedPlacement expected;
  };
  const std::vector<Case> cases = {
      {PixelRect{0, 0, 1920, 1040}, {601, 42, 717, 956, false}},
      {PixelRect{0, 0, 1280, 800}, {360, 32, 560, 736, false}},
      {std::nullopt, {360, 32, 560, 736, false}},
      {PixelRect{0, 0, 800, 600}, {120, 0, 560, 600, false}},
      {PixelRect{0, 0, 1366, 728}, {403, 29, 560, 669, false}},
      {PixelRect{0, 0, 500, 400}, {-30, 0, 560, 400, false}},
      // A second monitor left of the primary, its task bar taking the top 40.
      {PixelRect{-1920, 40, 1920, 1040}, {-1319, 82, 717, 956, false}},
  };
  for (const Case& c : cases) {
    const SavedPlacement got = defaultPlacement(c.area);
    // An absent area is printed as -1x-1.
    EXPECT_EQ(got, c.expected) << "area " << (c.area ? c.area->width : -1) << "x" << (c.area ? c.area->height : -1)
                               << " gave " << got.width << "x" << got.height << " at (" << got.left << ", "
                               << got.top << ")";
  }
}

// Two monitors side by side: a primary at the origin and one left of it.
struct Monitors {
  // The primary comes first and the left one last, since a test below drops the last to unplug it.
  std::vector<PixelEdges> rects{{0, 0, 1920, 1080}, {-1920, 0, 0, 1080}};

  // Strict comparisons make right and bottom edges exclusive: a window starting at x 1920 only
  // touches the primary, while one at 1919 shares one pixel column with it.
  bool operator()(const PixelEdges& r) const {
    for (const PixelEdges& m : rects)
      if (r.left < m.right && m.left < r.right && r.top < m.bottom && m.top < r.bottom) return true;
    return false;
  }
};

// Fills in all the values, so a case for an incomplete placement has to reset one itself.
StoredPlacementValues stored(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                             std::int64_t maximized = 0) {
  return StoredPlacementValues{x, y, width, height, maximized};
}

TEST(StoredPlacement, IsUsedOnlyWhenCompleteLargeEnoughAndOnSomeMonitor) {
  const Monitors two;
  Monitors primaryOnly;
  primaryOnly.rects.pop_back();

  struct Case {
    const char* what;
    StoredPlacementValues values;
    // A reference, so both monitor sets must be declared before the case list and outlive it.
    const Monitors& monitors;
    std::optional<SavedPlacement> expected;
  };
  StoredPlacementValues noHeight = stored(10, 10, 800, 900);
  noHeight.height.reset();
  StoredPlacementValues noX = stored(10, 10, 800, 900);
  noX.x.reset();
  // The smallest size is inclusive, 560 by 620, and one pixel less on either side refuses the
  // whole placement instead of enlarging it. A maximized value of 2 counts like 1.
  const std::vector<Case> cases = {
      {"smallest size", stored(100, 50, 560, 620), two, SavedPlacement{100, 50, 560, 620, false}},
      {"one too narrow", stored(100, 50, 559, 700), two, std::nullopt},
      {"one too low", stored(100, 50, 700, 619), two, std::nullopt},
      {"negative size", stored(100, 50, -800, -900), two, std::nullopt},
      {"height missing", noHeight, two, std::nullopt},
      {"x missing", noX, two, std::nullopt},
      {"left of the primary", stored(-1500, 100, 800, 900), two, SavedPlacement{-1500, 100, 800, 900, false}},
      {"that monitor unplugged", stored(-1500, 100, 800, 900), primaryOnly, std::nullopt},
      {"touching the primary's edge only", stored(1920, 0, 800, 900), primaryOnly, std::nullopt},
      {"one pixel on the primary", stored(1919, 0, 800, 900), primaryOnly, SavedPlacement{1919, 0, 800, 900, false}},
      {"maximized 1", stored(10, 10, 800, 900, 1), two, SavedPlacement{10, 10, 800, 900, true}},
      {"maximized 2", stored(10, 10, 800, 900, 2), two, SavedPlacement{10, 10, 800, 900, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(acceptStoredPlacement(c.values, c.monitors), c.expected) << c.what;
}

TEST(StoredPlacement, EdgesPastThe32BitRangeAreOnNoMonitor) {
  // A monitor test that says yes to everything: without the range check the
  // wrapped right edge would come out negative and look like a placement.
  int asked = 0;
  const OnSomeMonitor everywhere = [&asked](const PixelEdges&) {
    ++asked;
    return true;
  };
  // 2147483000 + 800 is 2147483800, which is 153 past the largest 32-bit value.
  EXPECT_EQ(acceptStoredPlacement(stored(2147483000, 0, 800, 900), everywhere), std::nullopt);
  EXPECT_EQ(acceptStoredPlacement(stored(0, 2147483000, 800, 900), everywhere), std::nullopt);
  // Zero calls show that the range was checked before the monitors were asked. This has to stand
  // ahead of the next check, which does reach the callback.
  EXPECT_EQ(asked, 0);
  // Here the right edge is exactly 2147483647, the last value that fits.
  EXPECT_EQ(acceptStoredPlacement(stored(2147483647 - 800, 0, 800, 900), everywhere),
            (SavedPlacement{2147483647 - 800, 0, 800, 900, false}));
  // The lowest 32-bit left edge is in range and so is its right edge, so it is the real monitor
  // test that refuses it, far left of -1920.
  EXPECT_EQ(acceptStoredPlacement(stored(-2147483647 - 1, 0, 800, 900), Monitors{}), std::nullopt);
}

// 96 is the unscaled DPI, and 0 is taken as 96. At 100 the height is 620 * 100 / 96 = 645.8, which
// gives 645.
TEST(MinimumTrackSize, Is560By620ScaledByTheDpi) {
  EXPECT_EQ(minimumTrackSize(96), (TrackSize{560, 620}));
  EXPECT_EQ(minimumTrackSize(0), (TrackSize{560, 620}));
  EXPECT_EQ(minimumTrackSize(144), (TrackSize{840, 930}));
  EXPECT_EQ(minimumTrackSize(120), (TrackSize{700, 775}));
  EXPECT_EQ(minimumTrackSize(100), (TrackSize{583, 645}));  // truncated, not rounded
}

// Only 0 asks for a dark bar and other numbers mean light; an absent setting stays absent, so a
// caller can tell it from light.
TEST(DarkTitleBar, FollowsAppsUseLightTheme) {
  EXPECT_EQ(darkTitleBar(0u), std::optional<bool>(true));
  EXPECT_EQ(darkTitleBar(1u), std::optional<bool>(false));
  EXPECT_EQ(darkTitleBar(7u), std::optional<bool>(false));
  EXPECT_EQ(darkTitleBar(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace cartolan
