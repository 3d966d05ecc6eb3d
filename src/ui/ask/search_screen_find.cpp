// Find in page on the search screen: the find layout over the answer and the
// cards, handed to the find controller when a redraw made a new one; the
// current match choosing its pane and bringing its card into view; the
// reveal of a cited card and the flash that marks it until the list moves.
#include "ui/ask/search_screen.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "ui/ask/answer_blocks.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/guarded.h"
#include "ui/kit/scroll_to_key.h"

namespace cartolan {

// Reveals ---------------------------------------------------------------------

QCoro::Task<> SearchScreen::reveal(RankedRef ref) {
  QPointer<SearchScreen> self = this;
  m_chosenPane = ResultPane::sources;
  m_flashed = ref;
  // The scrolling below must not clear the new flash.
  m_flashOrigin.reset();
  refresh();
  co_await nextFrame();
  if (!self || !m_sources) co_return;
  QPointer<SourcesPane> pane = m_sources;
  QScrollArea* list = pane->list();
  QCoro::Task<QWidget*> finding = scrollToKey(list, [pane, ref]() -> QWidget* { return pane ? pane->rowOf(ref) : nullptr; });
  QPointer<QWidget> row = co_await std::move(finding);
  if (!self || !pane) co_return;
  if (row) {
    QCoro::Task<> scrolling = revealWithGap(row, list);
    co_await std::move(scrolling);
    if (!self || !pane) co_return;
  }
  if (m_flashed == ref) m_flashOrigin = pane->list()->verticalScrollBar()->value();
}

QCoro::Task<> SearchScreen::revealCard(RankedRef ref) {
  QPointer<SearchScreen> self = this;
  const int mine = ++m_revealCounter;
  // The pane may have been shown by the redraw that chose it: laid out first.
  co_await nextFrame();
  if (!self || !m_sources) co_return;
  QPointer<SourcesPane> pane = m_sources;
  QCoro::Task<QWidget*> finding =
      scrollToKey(pane->list(), [pane, ref]() -> QWidget* { return pane ? pane->rowOf(ref) : nullptr; });
  QPointer<QWidget> row = co_await std::move(finding);
  if (!self || !pane || !row || m_revealCounter != mine) co_return;
  QCoro::Task<> scrolling = revealWithGap(row, pane->list());
  co_await std::move(scrolling);
}
// Find -------------------------------------------------------------------------

FindLayout findLayoutFor(const QString& answer, const QList<FileGroup>& visible,
                         const GroupedSources<RetrievedItem>& remote, const QList<RankedRef>& order) {
  return findLayoutFor(answerDisplayBlocks(answer), visible, remote, order);
}

FindLayout findLayoutFor(const QStringList& answerBlocks, const QList<FileGroup>& visible,
                         const GroupedSources<RetrievedItem>& remote, const QList<RankedRef>& order) {
  FindLayout layout;
  const auto add = [&layout](const QString& text, const std::optional<RankedRef>& ref) {
    layout.blocks << text;
    layout.refs << ref;
  };
  // A blank answer has no blocks.
  for (const QString& block : answerBlocks) add(block, std::nullopt);
  for (const RankedRef& ref : order) {
    layout.starts.insert(ref.text(), int(layout.blocks.size()));
    if (ref.origin == SourceOrigin::local) {
      if (ref.index < 0 || ref.index >= visible.size()) continue;
      const FileGroup& group = visible[ref.index];
      add(group.displayName, ref);
      for (const SearchHit& hit : group.hits) add(hit.excerpt, ref);
    } else {
      if (ref.index < 0 || ref.index >= remote.groups.size()) continue;
      const SourceGroup<RetrievedItem>& group = remote.groups[ref.index];
      add(group.title, ref);
      for (const GroupedPassage<RetrievedItem>& passage : group.passages) add(passage.item.text.value_or(QString()), ref);
    }
  }
  return layout;
}

void SearchScreen::scheduleFind(FindLayout layout) {
  m_findLayout = std::move(layout);
  if (std::exchange(m_findPending, true)) return;
  // After this turn: the controller's listeners redraw, which must not
  // happen inside the redraw that made the layout.
  QTimer::singleShot(0, this, [this] {
    m_findPending = false;
    if (m_closing) return;
    m_find->setBlocks(m_findLayout.blocks);
  });
}

void SearchScreen::onFind() {
  if (m_closing) return;
  const std::optional<FindHit> hit = m_find->current();
  std::optional<RankedRef> ref;
  const bool inLayout = hit && hit->block >= 0 && hit->block < m_findLayout.refs.size();
  if (inLayout) ref = m_findLayout.refs[hit->block];
  if (hit) m_chosenPane = inLayout && !ref ? ResultPane::answer : ResultPane::sources;
  // An answer still being written has grown since the layout was made: a
  // redraw makes the layout anew, and the find follows it.
  if (!m_placeholder && answerText() != m_findAnswer) {
    refresh();
    return;
  }
  showPane();
  if (ref) startGuarded(this, [this, card = *ref] { return revealCard(card); });
}

void SearchScreen::clearFlashOnScroll(int offset) {
  if (m_closing || !m_flashed || !m_flashOrigin) return;
  if (std::abs(offset - *m_flashOrigin) < kFlashScrollTolerance) return;
  m_flashed.reset();
  m_flashOrigin.reset();
  refresh();
}

}  // namespace cartolan
