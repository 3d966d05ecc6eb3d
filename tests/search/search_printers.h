// Lets GoogleTest show texts and search results readably in failure messages.
#pragma once

#include <QString>
#include <QStringList>
#include <ostream>

#include "search/search_results.h"

// Writes values as text for GoogleTest, which finds these overloads through the namespace of the
// argument's type. That is why the ones for Qt types stand outside cartolan and the rest inside
// it. Results print their totals, then each group on a line of its own through the group overload.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace cartolan {

inline void PrintTo(const SearchHit& hit, std::ostream* os) {
  *os << "hit " << hit.chunkId << " of file " << hit.fileId << " (" << hit.locator().toStdString() << ", "
      << hit.source.toStdString() << "): \"" << hit.excerpt.toStdString() << '"';
}

// A missing meaning score prints as a dash, so it can't be taken for 0. Hits appear by passage id
// alone, which keeps a group on one line.
inline void PrintTo(const FileGroup& group, std::ostream* os) {
  *os << "file " << group.fileId << " \"" << group.displayName.toStdString() << "\" title " << group.titleScore
      << " meaning " << (group.meaningScore ? std::to_string(*group.meaningScore) : std::string("-"))
      << (group.fromKeyword ? "" : " (meaning only)") << " hits [";
  for (const SearchHit& hit : group.hits) *os << hit.chunkId << ' ';
  *os << ']';
}

inline void PrintTo(const SearchResults& results, std::ostream* os) {
  *os << "files " << results.totalFiles << " hits " << results.totalHits
      << (results.broadened ? " broadened" : "") << ":\n";
  for (const FileGroup& group : results.groups) {
    *os << "  ";
    PrintTo(group, os);
    *os << '\n';
  }
}

}  // namespace cartolan
