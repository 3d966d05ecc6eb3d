// Screen states of a saved answer shown again, and of the cited answer text
// it is made of: the page as it opens, with find open on a source, with a
// revealed source, with outside text, and the answer's blocks on their own.
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <cstdlib>

#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "support/state_page.h"
#include "ui/ask/answer_blocks.h"
#include "ui/ask/cited_text.h"
#include "ui/ask/replay_screen.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/theme.h"

namespace cartolan::test {
namespace {

const QString kOutside = LibraryFixture::kOutsideText;

SavedSearch savedEntry() {
  SavedSearch saved;
  saved.query = QStringLiteral("Who kept the harbour ledger in 1788?");
  saved.createdAt = QStringLiteral("2025-03-14T10:00:00Z");
  saved.answer = QStringLiteral(
      "The **harbour master** kept the ledger [1], and the customs clerk copied it every spring [2][3b].\n\n"
      "1. The entries name each ship twice, once on arrival and once on leaving [1].\n"
      "2. The copies were sent to the town hall, where two of them survive [3].\n"
      "- A third copy is mentioned but lost [2].");
  saved.sources = {{1, QStringLiteral("Port records of Aalborg"), QStringLiteral("A. Lind"), QStringLiteral("Chapter 2: The ledger")},
                   {2, QStringLiteral("The customs book"), QString(), QString()},
                   {3, QStringLiteral("Town hall letters, 1780–1799"), QStringLiteral("B. Holm"), QString()}};
  return saved;
}

// True once the list has brought the row to 0.3 of its free height, or as
// near as it can scroll.
bool broughtIntoView(ReplayScreen& screen, QWidget* row) {
  QScrollBar* bar = screen.list()->verticalScrollBar();
  const int top = row->mapTo(screen.list()->viewport(), QPoint(0, 0)).y();
  const int wanted = int(std::lround(0.3 * (screen.list()->viewport()->height() - row->height())));
  return std::abs(top - wanted) <= 1 || (bar->value() == bar->maximum() && top > wanted) ||
         (bar->value() == bar->minimum() && top < wanted);
}

// Waits until the page's texts have taken their heights: the list's extent
// stays the same over a few turns of the event loop.
void waitForLayout(ScreenContext& c, QScrollBar* bar) {
  int last = -1;
  int same = 0;
  c.waitUntil([&] {
    same = bar->maximum() == last ? same + 1 : 0;
    last = bar->maximum();
    return last > 0 && same >= 5;
  });
}

const ScreenState kReplay{"replay/answer", [](ScreenContext&) {
  return std::make_unique<ReplayScreen>(savedEntry(), [](const QString&) {});
}, QSize(560, 620)};

const ScreenState kReplayFind{"replay/find-in-a-source", [](ScreenContext& c) {
  auto screen = std::make_unique<ReplayScreen>(savedEntry(), [](const QString&) {});
  screen->resize(560, 420);
  screen->show();
  waitForLayout(c, screen->list()->verticalScrollBar());
  screen->find()->query(QStringLiteral("ledger"));
  screen->find()->open();
  screen->find()->previous();  // the last match: the first source's chapter
  c.waitUntil([&] { return broughtIntoView(*screen, screen->sourceRow(1)); });
  return screen;
}, QSize(560, 420)};

const ScreenState kReplayRevealed{"replay/revealed-source", [](ScreenContext& c) {
  auto screen = std::make_unique<ReplayScreen>(savedEntry(), [](const QString&) {});
  screen->resize(560, 420);
  screen->show();
  waitForLayout(c, screen->list()->verticalScrollBar());
  screen->revealCitation(QStringLiteral("3"));
  c.waitUntil([&] { return broughtIntoView(*screen, screen->sourceRow(3)); });
  return screen;
}, QSize(560, 420)};

const ScreenState kReplayOutside{"replay/outside-text", [](ScreenContext&) {
  SavedSearch saved = savedEntry();
  saved.query = kOutside;
  saved.answer = kOutside + QStringLiteral(" [1]\n1. ") + kOutside + QStringLiteral("\n- **") + kOutside +
                 QStringLiteral("**");
  saved.sources = {{1, kOutside, kOutside, kOutside}};
  saved.createdAt = QStringLiteral("2025");
  return std::make_unique<ReplayScreen>(saved, [](const QString&) {});
}, QSize(560, 620)};

// The answer's blocks on a page: items behind their markers, a plain line
// that continues the last item, one paragraph alone, and find highlights with
// the current match on a citation.
const ScreenState kCitedBlocks{"cited-text/blocks", [](ScreenContext&) {
  StatePage page;
  const TextStyle body = textStyle(TextRole::bodyMedium);
  page.heading(QStringLiteral("Paragraphs and items"));
  page.add(new CitedText(QStringLiteral("A paragraph with **bold** text and citations [1] and [12b].\n"
                                        "1. A numbered item long enough to wrap onto a second line under its own text [2].\n"
                                        "2. A second item.\n"
                                        "12. A two-digit item.\n"
                                        "- A bullet item [3].\n"
                                        "- Another bullet, **[4]** in bold and no link.\n\n"
                                        "A plain line after the list goes on with its last item."),
                         [](const QString&) {}, body));
  page.heading(QStringLiteral("One paragraph"));
  page.add(new CitedText(QStringLiteral("The harbour master kept the ledger [1], and the clerk copied it [2][3b]."),
                         [](const QString&) {}, body));
  page.heading(QStringLiteral("Found"));
  const QString found = QStringLiteral("The ledger names each ship [2].\n- The ledger was copied every spring [2].");
  auto* find = new FindController(page.widget.get());
  find->setBlocks(answerDisplayBlocks(found));
  find->query(QStringLiteral("[2]"));
  find->open();
  find->next();  // the current match: the item's citation
  page.add(new CitedText(found, [](const QString&) {}, body, [find](qsizetype block) { return find->rangesIn(block); }));
  return page.done();
}};

}  // namespace
}  // namespace cartolan::test
