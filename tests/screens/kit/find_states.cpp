// Screen states of find in page: the bar with matches, without, with texts
// not loaded, and a block drawn with its matches.
#include <QTextBrowser>
#include <QVBoxLayout>

#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "ui/kit/find_bar.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/find_highlight.h"
#include "ui/kit/theme.h"

namespace cartolan::test {
namespace {

const QString kOutside = LibraryFixture::kOutsideText;

// The blocks of a small page: a heading, a passage with bold text and a
// citation link, and an outside text.
const QStringList kBlocks = {QStringLiteral("The harbour ledger"),
                             QStringLiteral("The ledger of 1788 names the ship twice, as the harbour master says [3]."),
                             kOutside};

QList<TextRun> runsOf(int block) {
  QTextCharFormat strong;
  strong.setFontWeight(QFont::Bold);
  if (block == 1) {
    return {{QStringLiteral("The ledger of 1788 "), {}, std::nullopt},
            {QStringLiteral("names the ship twice"), strong, std::nullopt},
            {QStringLiteral(", as the harbour master says "), {}, std::nullopt},
            {QStringLiteral("[3]"), {}, QStringLiteral("3")},
            {QStringLiteral("."), {}, std::nullopt}};
  }
  return {{kBlocks[block], block == 0 ? strong : QTextCharFormat(), std::nullopt}};
}

// The bar over a page of the blocks, drawn with the controller's matches.
std::unique_ptr<QWidget> findPage(const QString& query, int unloaded, int steps = 0) {
  auto page = std::make_unique<QWidget>();
  auto* find = new FindController(page.get());
  find->setBlocks(kBlocks, unloaded);
  find->query(query);
  find->open();
  for (int i = 0; i < steps; ++i) find->next();
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new FindBar(find, page.get()));
  auto* text = new QTextBrowser;
  text->setFrameShape(QFrame::NoFrame);
  QTextCursor cursor(text->document());
  for (int block = 0; block < kBlocks.size(); ++block) {
    if (block > 0) cursor.insertBlock();
    const FindController::BlockRanges ranges = find->rangesIn(block);
    appendRuns(cursor, highlightRuns(runsOf(block), ranges.ranges, ranges.current));
  }
  column->addWidget(text, 1);
  return page;
}

const ScreenState kMatches{"find/matches", [](ScreenContext&) { return findPage(QStringLiteral("the"), 0, 1); },
                           QSize(560, 260)};
const ScreenState kAcrossRuns{"find/match-across-bold-and-link",
                              [](ScreenContext&) { return findPage(QStringLiteral("twice, as"), 0); },
                              QSize(560, 260)};
const ScreenState kNotLoaded{"find/not-loaded", [](ScreenContext&) { return findPage(QStringLiteral("ledger"), 1234); },
                             QSize(560, 260)};
const ScreenState kNotFound{"find/not-found", [](ScreenContext&) { return findPage(QStringLiteral("anchor"), 0); },
                            QSize(560, 260)};
const ScreenState kEmpty{"find/empty-query", [](ScreenContext&) { return findPage(QString(), 3); },
                         QSize(560, 260)};

}  // namespace
}  // namespace cartolan::test
