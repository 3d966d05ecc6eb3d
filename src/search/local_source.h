// The user's own files as a retrieval source: the keyword search (with the
// meaning hits of the same question) turned into one retrieved item per file.
// The search screen makes one per search run. The search runs on a worker
// thread with its own read connection (SearchRepository::searchOffThread).
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include "data/scope_filter.h"
#include "data/vector_repository.h"
#include "search/retrieval_source.h"
#include "search/search_repository.h"

namespace cartolan {

class LocalSource final : public RetrievalSource {
 public:
  // `meaningHits`: the meaning search's hits for the question, best first
  // (empty in keyword mode); `scope`: the categories and tags chosen, or
  // nullptr for the whole library; `stop`: set by the caller when the search
  // is no longer wanted, which then ends with sqlite::Error.
  LocalSource(SearchRepository repository, QList<VectorHit> meaningHits = {}, Scope scope = nullptr,
              SearchRepository::StopFlag stop = nullptr);

  // One item per file of the search, in fused order: the display name as
  // title, and the first hit's locator as chapter and its excerpt as text
  // (both absent for a file without hits); `localResults` holds the whole
  // search result, `source` is "local" and every flag is false. Catches
  // nothing: a failure of the database ends the task with that error.
  QCoro::Task<RetrievedResults> search(QString query) override;

  // The items of a keyword search result, as search() makes them.
  static QList<RetrievedItem> itemsOf(const SearchResults& results);

 private:
  SearchRepository m_repository;
  QList<VectorHit> m_meaningHits;
  Scope m_scope;
  SearchRepository::StopFlag m_stop;
};

}  // namespace cartolan
