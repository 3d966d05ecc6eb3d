// Lets GoogleTest show the data layer's value types by their text forms in
// failure messages, in place of their bytes.
#pragma once

#include "data/file_repository.h"
#include "data/folder_marks.h"
#include "data/folder_rule_set.h"
#include "data/text_folding.h"

#include <ostream>

namespace cartolan {

inline void PrintTo(const FoundRange& range, std::ostream* os) { *os << range.toString().toStdString(); }
inline void PrintTo(const FindHit& hit, std::ostream* os) { *os << hit.toString().toStdString(); }
inline void PrintTo(const FolderRuleSet& set, std::ostream* os) { *os << set.toString().toStdString(); }
inline void PrintTo(const FolderMarks& marks, std::ostream* os) { *os << marks.toString().toStdString(); }
inline void PrintTo(const ScanStats& stats, std::ostream* os) {
  *os << stats.toString().toStdString() << " folderSkipped=" << stats.folderSkipped;
}

}  // namespace cartolan
