/*
 * Keeps a page's matches in step with its blocks and query. Opening, a new query, or new blocks
 * while open run search, which sets m_hits and m_current together, and then signal. m_current is a
 * valid index whenever m_hits is not empty, and the methods that index by it test for empty first.
 */
#include "ui/kit/find_controller.h"

namespace cartolan {

std::optional<FindHit> FindController::current() const {
  if (m_hits.isEmpty()) return std::nullopt;
  return m_hits[m_current];
}

void FindController::setBlocks(const QStringList& blocks, int unloaded) {
  const int n = std::max(0, unloaded);
  if (n == m_unloaded && blocks == m_blocks) return;
  m_blocks = blocks;
  m_unloaded = n;
  if (!m_open) return;
  search(true);
  Q_EMIT changed();
}

void FindController::open() {
  if (m_open) {
    Q_EMIT selectAllRequested();
  } else {
    m_open = true;
    search(false);
  }
  Q_EMIT changed();
}

void FindController::close() {
  if (!m_open) return;
  m_open = false;
  m_hits.clear();
  m_current = 0;
  Q_EMIT changed();
}

void FindController::query(const QString& text) {
  m_text = text;
  search(false);
  Q_EMIT changed();
}

void FindController::next() {
  if (m_hits.isEmpty()) return;
  m_current = (m_current + 1) % int(m_hits.size());
  Q_EMIT changed();
}

void FindController::previous() {
  if (m_hits.isEmpty()) return;
  // The size is added because % keeps a negative sign in C++: from 0 of 5, (0 - 1 + 5) % 5 is 4.
  m_current = (m_current - 1 + int(m_hits.size())) % int(m_hits.size());
  Q_EMIT changed();
}

FindController::BlockRanges FindController::rangesIn(qsizetype block) const {
  BlockRanges found;
  if (!m_open || m_hits.isEmpty()) return found;
  for (const FindHit& hit : m_hits) {
    if (hit.block == block) found.ranges << hit.range;
  }
  if (const FindHit& now = m_hits[m_current]; now.block == block) found.current = now.range;
  return found;
}

// Keeping the position: the same hit when it is still found, else the first
// at or after its place, else the last.
void FindController::search(bool keepPosition) {
  // Copied before m_hits is replaced, since m_current indexes the old list.
  const std::optional<FindHit> before = current();
  m_hits = findAcross(m_blocks, m_text);
  m_current = 0;
  if (!keepPosition || !before || m_hits.isEmpty()) return;
  const qsizetype same = m_hits.indexOf(*before);
  if (same >= 0) {
    m_current = int(same);
    return;
  }
  // Relies on hits in page order: with the old one at block 2, start 10, hits at (1, 5) and (3, 0)
  // give index 1.
  for (qsizetype i = 0; i < m_hits.size(); ++i) {
    const FindHit& hit = m_hits[i];
    if (hit.block > before->block || (hit.block == before->block && hit.range.start >= before->range.start)) {
      m_current = int(i);
      return;
    }
  }
  m_current = int(m_hits.size()) - 1;
}

}  // namespace cartolan
