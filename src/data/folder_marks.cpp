/*
 * Keeps a category's marked folders as a list without duplicates and answers questions about them
 * through FolderRuleSet::covers. Toggling leaves the current value alone and returns another, and
 * tickAt combines the marks with the folder tree to give a node's tick.
 */
#include "data/folder_marks.h"

#include <algorithm>

namespace cartolan {

FolderMarks::FolderMarks(const QStringList& paths) {
  for (const QString& path : paths) {
    if (!m_paths.contains(path)) m_paths.append(path);
  }
}

FolderMarks FolderMarks::toggled(const FolderNode& node) const {
  const QString& path = node.path();
  FolderMarks next;
  // Tested before covers, which is also true for a marked folder and would make unmarking
  // impossible.
  if (m_paths.contains(path)) {
    next.m_paths = m_paths;
    next.m_paths.removeAll(path);
    return next;
  }
  if (covers(path)) return *this;
  // With marks A/B and C, tapping A drops A/B and gives C, A.
  for (const QString& mark : m_paths) {
    if (!FolderRuleSet::covers(path, mark)) next.m_paths.append(mark);
  }
  next.m_paths.append(path);
  return next;
}

bool FolderMarks::covers(const QString& path) const {
  return std::any_of(m_paths.begin(), m_paths.end(),
                     [&](const QString& mark) { return FolderRuleSet::covers(mark, path); });
}

bool FolderMarks::isInherited(const QString& path) const {
  return !m_paths.contains(path) && covers(path);
}

std::optional<QString> FolderMarks::decidedBy(const QString& path) const {
  std::optional<QString> longest;
  for (const QString& mark : m_paths) {
    if (mark == path || !FolderRuleSet::covers(mark, path)) continue;
    // Covering marks are all ancestors of one path, so their lengths differ and the longest is the
    // nearest. The optional keeps a deciding "" mark distinct from none.
    if (!longest || mark.size() > longest->size()) longest = mark;
  }
  return longest;
}

Tick FolderMarks::tickAt(const FolderNode& node) const {
  if (covers(node.path())) return Tick::on;
  for (const FolderNode& n : node.selfAndDescendants()) {
    if (m_paths.contains(n.path())) return Tick::mixed;
  }
  return Tick::off;
}

QStringList FolderMarks::sorted() const {
  QStringList out = m_paths;
  std::sort(out.begin(), out.end());
  return out;
}

bool FolderMarks::operator==(const FolderMarks& other) const {
  if (m_paths.size() != other.m_paths.size()) return false;
  // One direction is enough, because sizes match and neither list holds duplicates.
  return std::all_of(other.m_paths.begin(), other.m_paths.end(),
                     [&](const QString& mark) { return m_paths.contains(mark); });
}

QString FolderMarks::toString() const {
  return QStringLiteral("FolderMarks({") + m_paths.join(QStringLiteral(", ")) + QStringLiteral("})");
}

size_t qHash(const FolderMarks& marks, size_t seed) noexcept {
  size_t sum = 0;
  // Addition ignores order, as equality does.
  for (const QString& mark : marks.m_paths) sum += qHash(mark, seed);
  return ::qHash(sum, seed);
}

}  // namespace cartolan
