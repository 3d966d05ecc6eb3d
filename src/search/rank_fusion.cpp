/*
 * Builds the merged order from the two lists' lengths alone: an entry holds an origin and a
 * position, not the row itself.
 */
#include "search/rank_fusion.h"

#include <QHashFunctions>
#include <algorithm>

namespace cartolan {

QString originName(SourceOrigin origin) {
  return origin == SourceOrigin::local ? QStringLiteral("local") : QStringLiteral("vantorel");
}

QString RankedRef::text() const {
  return originName(origin) + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

// Mixes both fields that the defaulted == compares, so equal refs hash alike.
size_t qHash(const RankedRef& ref, size_t seed) noexcept { return qHashMulti(seed, int(ref.origin), ref.index); }

QList<RankedRef> fuseByRank(int localCount, int onlineCount) {
  QList<RankedRef> refs;
  refs.reserve(qMax(0, localCount) + qMax(0, onlineCount));
  for (int i = 0; i < localCount; ++i) refs.append(RankedRef{SourceOrigin::local, i});
  for (int i = 0; i < onlineCount; ++i) refs.append(RankedRef{SourceOrigin::vantorel, i});
  // The score falls with the index alone, so comparing indexes orders by
  // score without comparing floating-point numbers.
  std::sort(refs.begin(), refs.end(), [](const RankedRef& a, const RankedRef& b) {
    // Counts 2 and 3 give local[0], vantorel[0], local[1], vantorel[1], vantorel[2].
    if (a.index != b.index) return a.index < b.index;
    // Relies on local being declared before vantorel; no two refs match in both fields, so the
    // unstable sort has one possible result.
    return a.origin < b.origin;
  });
  return refs;
}

}  // namespace cartolan
