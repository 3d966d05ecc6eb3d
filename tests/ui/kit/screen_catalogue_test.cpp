// Every catalogued screen state renders offscreen at each text scale without
// throwing and without coming out blank; the names stay usable as file names.
// At the largest text scale, every list that scrolls only up and down keeps
// its content within its width.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QScrollArea>
#include <algorithm>
#include <QSet>
#include <exception>

#include "support/screen_catalogue.h"
#include "ui/kit/theme.h"

namespace cartolan::test {
namespace {

struct StateAtScale {
  const ScreenState* state;
  qreal scale;
};

std::vector<StateAtScale> everyStateAtEveryScale() {
  std::vector<StateAtScale> all;
  for (const ScreenState* state : screenStates())
    for (qreal scale : kScreenScales) all.push_back({state, scale});
  return all;
}

std::string stateTestName(const ScreenState& state, qreal scale) {
  QString name = state.name + QStringLiteral("_at_") + QString::number(scale, 'f', 1);
  name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
  return name.toStdString();
}

class ScreenCatalogue : public ::testing::TestWithParam<StateAtScale> {};

TEST_P(ScreenCatalogue, RendersSomething) {
  const auto [state, scale] = GetParam();
  QImage image;
  try {
    image = renderState(*state, scale);
  } catch (const std::exception& e) {
    FAIL() << state->name.toStdString() << " threw: " << e.what();
  }
  EXPECT_FALSE(isBlank(image)) << state->name.toStdString();
  EXPECT_EQ(image.width(), state->size.width());
  EXPECT_DOUBLE_EQ(appliedTextScale(), 1.0);  // put back for the tests after it
}

INSTANTIATE_TEST_SUITE_P(States, ScreenCatalogue, ::testing::ValuesIn(everyStateAtEveryScale()),
                         [](const ::testing::TestParamInfo<StateAtScale>& info) {
                           return stateTestName(*info.param.state, info.param.scale);
                         });

// The lists of `screen` that scroll only up and down whose content is wider
// than what they show: its right edge would be cut off.
QStringList clippedLists(QWidget& screen) {
  QStringList clipped;
  for (QScrollArea* area : screen.findChildren<QScrollArea*>()) {
    if (!area->isVisible() || !area->widget()) continue;
    // A row that scrolls sideways has both bars off; its content is wider on purpose.
    if (area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff ||
        area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
      continue;
    const int content = area->widget()->width();
    const int shown = area->viewport()->width();
    if (content > shown)
      clipped << QStringLiteral("%1 (%2 in %3)")
                     .arg(area->objectName().isEmpty() ? QString::fromLatin1(area->metaObject()->className())
                                                       : area->objectName())
                     .arg(content)
                     .arg(shown);
  }
  return clipped;
}

// The largest text scale a user can choose.
constexpr qreal kLargestTextScale = 2.0;

class ScreenCatalogueAtTheLargestScale : public ::testing::TestWithParam<const ScreenState*> {};

TEST_P(ScreenCatalogueAtTheLargestScale, ListsKeepTheirContentWithinTheirWidth) {
  const ScreenState* state = GetParam();
  QStringList clipped;
  try {
    renderState(*state, kLargestTextScale, [&](QWidget& screen) { clipped = clippedLists(screen); });
  } catch (const std::exception& e) {
    FAIL() << state->name.toStdString() << " threw: " << e.what();
  }
  EXPECT_TRUE(clipped.isEmpty()) << state->name.toStdString() << ": " << clipped.join(QStringLiteral(", ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(States, ScreenCatalogueAtTheLargestScale, ::testing::ValuesIn(screenStates()),
                         [](const ::testing::TestParamInfo<const ScreenState*>& info) {
                           return stateTestName(*info.param, kLargestTextScale);
                         });

TEST(ScreenCatalogueNames, AreUniqueAndMadeOfAreaAndState) {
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
  EXPECT_EQ(parts.size(), std::count_if(seen.begin(), seen.end(),
                                        [](const QString& name) { return name.startsWith(QStringLiteral("parts/")); }));
  EXPECT_TRUE(isBlank(QImage()));
  QImage one(4, 4, QImage::Format_ARGB32);
  one.fill(Qt::white);
  EXPECT_TRUE(isBlank(one));
  one.setPixel(3, 3, qRgb(0, 0, 0));
  EXPECT_FALSE(isBlank(one));
}

}  // namespace
}  // namespace cartolan::test
