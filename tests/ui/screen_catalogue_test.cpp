// Every catalogued screen state renders offscreen at each text scale without
// throwing and without coming out blank; the names stay usable as file names.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <algorithm>
#include <QSet>
#include <exception>

#include "support/screen_catalogue.h"
#include "ui/theme.h"

namespace cartolan::test {
namespace {

// Holds a pointer only, so the catalogue's states must outlive the last test that uses them.
struct StateAtScale {
  const ScreenState* state;
  qreal scale;
};

// Runs while GoogleTest sets up its parameters, before the first test. Two states at three scales
// would give six entries, with the scales of one state side by side.
std::vector<StateAtScale> everyStateAtEveryScale() {
  std::vector<StateAtScale> all;
  for (const ScreenState* state : screenStates())
    for (qreal scale : kScreenScales) all.push_back({state, scale});
  return all;
}

class ScreenCatalogue : public ::testing::TestWithParam<StateAtScale> {};

TEST_P(ScreenCatalogue, RendersSomething) {
  const auto [state, scale] = GetParam();
  QImage image;
  // Caught here so that the failure names the state. FAIL also leaves the test, so the checks
  // below never see the image that was not filled.
  try {
    image = renderState(*state, scale);
  } catch (const std::exception& e) {
    FAIL() << state->name.toStdString() << " threw: " << e.what();
  }
  EXPECT_FALSE(isBlank(image)) << state->name.toStdString();
  // Larger text must not widen the picture: the width is the state's own at each scale.
  EXPECT_EQ(image.width(), state->size.width());
  EXPECT_DOUBLE_EQ(appliedTextScale(), 1.0);  // put back for the tests after it
}

INSTANTIATE_TEST_SUITE_P(States, ScreenCatalogue, ::testing::ValuesIn(everyStateAtEveryScale()),
                         [](const ::testing::TestParamInfo<StateAtScale>& info) {
                           // GoogleTest takes only letters, digits and underscores here, and no
                           // duplicates. "area/some-state" at 1.5 becomes
                           // "area_some_state_at_1_5"; two scales equal to one decimal would
                           // collide.
                           QString name = info.param.state->name + QStringLiteral("_at_") +
                                          QString::number(info.param.scale, 'f', 1);
                           name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
                           return name.toStdString();
                         });

TEST(ScreenCatalogueNames, AreUniqueAndMadeOfAreaAndState) {
  // Exactly one slash, with lower-case words or digits joined by single hyphens on both sides:
  // "area/some-state" fits, "Area/state" and "area/some--state" do not.
  const QRegularExpression form(QStringLiteral("^[a-z0-9]+(-[a-z0-9]+)*/[a-z0-9]+(-[a-z0-9]+)*$"));
  QSet<QString> seen;
  for (const ScreenState* state : screenStates()) {
    EXPECT_TRUE(form.match(state->name).hasMatch()) << state->name.toStdString();
    EXPECT_FALSE(seen.contains(state->name)) << "two states named " << state->name.toStdString();
    seen.insert(state->name);
  }
  const QList<const ScreenState*> parts = screenStates(QStringLiteral("parts/"));
  EXPECT_GE(parts.size(), 6);
  for (const ScreenState* state : parts) EXPECT_TRUE(state->name.startsWith(QStringLiteral("parts/")));
  // The loop above shows that the filter lets nothing foreign in; the equal count shows that it
  // leaves nothing out.
  EXPECT_EQ(parts.size(), std::count_if(seen.begin(), seen.end(),
                                        [](const QString& name) { return name.startsWith(QStringLiteral("parts/")); }));
  EXPECT_TRUE(isBlank(QImage()));
  QImage one(4, 4, QImage::Format_ARGB32);
  one.fill(Qt::white);
  EXPECT_TRUE(isBlank(one));
  // One differing pixel in the last corner is enough, so the check has to look at the whole image.
  one.setPixel(3, 3, qRgb(0, 0, 0));
  EXPECT_FALSE(isBlank(one));
}

}  // namespace
}  // namespace cartolan::test
