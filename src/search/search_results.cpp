/*
 * Words a hit's place for display and tells from its hits whether a group holds recognised text.
 */
#include "search/search_results.h"

#include <algorithm>

namespace cartolan {

QString SearchHit::locator() const {
  // Without a first page, pageTo is ignored.
  if (!pageFrom) return ext;
  QString pages = QStringLiteral("p.") + QString::number(*pageFrom);
  if (pageTo && *pageTo != *pageFrom) pages += QStringLiteral("–") + QString::number(*pageTo);
  return ext + QStringLiteral(" · ") + pages;
}

bool FileGroup::hasOcr() const {
  return std::any_of(hits.begin(), hits.end(), [](const SearchHit& hit) { return hit.isOcr(); });
}

}  // namespace cartolan
