/*
 * Awaits one repository search and hands its result back twice, flattened by itemsOf and whole.
 * The scope, meaning hits and stop flag given at construction go into each search along with the
 * query.
 */
#include "search/local_source.h"

#include <utility>

#include "search/search_scope.h"

namespace cartolan {

LocalSource::LocalSource(SearchRepository repository, QList<VectorHit> meaningHits, Scope scope,
                         SearchRepository::StopFlag stop)
    : m_repository(std::move(repository)),
      m_meaningHits(std::move(meaningHits)),
      m_scope(std::move(scope)),
      m_stop(std::move(stop)) {}

QList<RetrievedItem> LocalSource::itemsOf(const SearchResults& results) {
  QList<RetrievedItem> items;
  items.reserve(results.groups.size());
  for (const FileGroup& group : results.groups) {
    RetrievedItem item;
    item.title = group.displayName;
    // A group without hits still gives an item with just its title, so items and groups match
    // index for index.
    if (!group.hits.isEmpty()) {
      item.chapter = group.hits.first().locator();
      item.text = group.hits.first().excerpt;
    }
    items.append(std::move(item));
  }
  return items;
}

QCoro::Task<RetrievedResults> LocalSource::search(QString query) {
  RetrievedResults results;
  results.source = SearchScope::kLocal;
  QCoro::Task<SearchResults> searching =
      SearchRepository::searchOffThread(m_repository.connection(), query, m_scope, m_meaningHits, m_stop);
  SearchResults found = co_await searching;
  // Must come before the move below, which leaves `found` without its groups.
  results.items = itemsOf(found);
  results.localResults = std::move(found);
  co_return results;
}

}  // namespace cartolan
