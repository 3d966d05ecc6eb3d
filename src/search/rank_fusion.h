// One merged list of the user's files and the online library's citation
// groups, by reciprocal rank (k = 60): the two lists alternate, local first,
// and the longer one's rest follows in its own order.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace cartolan {

enum class SourceOrigin { local, vantorel };

// "local" or "vantorel".
QString originName(SourceOrigin origin);

// One row of the merged list.
struct RankedRef {
  SourceOrigin origin = SourceOrigin::local;
  int index = 0;  // position in its own list, from 0

  // 1 / (index + 61).
  double score() const { return 1.0 / (index + 61); }
  // "local[3]", "vantorel[0]": the key of the row on the search screen.
  QString text() const;

  bool operator==(const RankedRef&) const = default;
};

size_t qHash(const RankedRef& ref, size_t seed = 0) noexcept;

// Every local position and every online position, highest score first;
// equal scores put local before vantorel. Two empty lists give none.
QList<RankedRef> fuseByRank(int localCount, int onlineCount);

}  // namespace cartolan
