// Keyword search over the passages of the user's files: a full-text match of
// the question's folded words in chunk_fts, ranked by bm25, at most three
// passages a file and 36 files from the ranked passages, then files whose
// names hold every query word and files the meaning search found, merged by
// reciprocal-rank fusion.
//
// Which expression is used: every content word (AND) unless that matches
// fewer than 8 files, then any word (OR). Counts cover every match; the
// ranked passages are capped at 108, so one search reads at most 108 + 36 × 3
// + 36 passage texts whatever the size of the library.
//
// search() is synchronous over the connection it is given and reads one
// snapshot of the library; the statements of a search are kept prepared by
// the connection between searches (Connection::prepareCached), and so are the
// runs of passage ids that tell each match's file, until the data changes.
// searchOffThread() runs the same search on a worker thread over a read
// connection kept for the searches, for the screens: a very common word over
// a large library takes long enough to freeze a window.
// Errors of the database and of reading a passage (ChunkRepository::textOf)
// pass to the caller; a search writes nothing.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>

#include "data/scope_filter.h"
#include "data/vector_repository.h"
#include "index/chunk_repository.h"
#include "search/search_results.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

class SearchRepository {
 public:
  // Files taken from the ranked passages, and the most that title and meaning
  // matches each bring.
  static constexpr int kMaxFiles = 36;
  static constexpr int kHitsPerFile = 3;
  // Ranked passages read for one search.
  static constexpr int kRankedPassages = 108;
  // Below this many files the every-word expression gives way to the any-word one.
  static constexpr int kStrictEnoughFiles = 8;
  // An excerpt window and how far before the first query word it starts.
  static constexpr int kExcerptLength = 220;
  static constexpr int kExcerptLeadIn = 73;

  // The connection must outlive the repository.
  explicit SearchRepository(sqlite::Connection& connection);

  sqlite::Connection& connection() const { return m_db; }

  // The files matching the query within the scope (nullptr: the whole
  // library), with the meaning search's hits for the same question (best
  // first; empty in keyword mode), in fused order. A query without letters or
  // digits gives the empty result and touches no table.
  SearchResults search(const QString& query, const Scope& scope = nullptr,
                       const QList<VectorHit>& meaningHits = {});

  // A flag that ends a search running off the thread once it is set.
  using StopFlag = std::shared_ptr<std::atomic<bool>>;

  // The same search as search(), on a worker thread with a read connection of
  // its own to connection's file, kept from one search to the next while
  // `connection` is open (a search that starts while another runs opens one
  // more); the awaiting thread keeps running its event loop. The scope's fragment is made here, on the
  // calling thread. An in-memory database exists only inside `connection`
  // and is searched on the calling thread. When `stop` is given and set while
  // the search runs, the search ends with sqlite::Error (SQLITE_INTERRUPT)
  // at its next step. The worker sees what was committed when it began.
  static QCoro::Task<SearchResults> searchOffThread(sqlite::Connection& connection, QString query, Scope scope,
                                                    QList<VectorHit> meaningHits, StopFlag stop = nullptr);

  // The query folded by foldForIndex and split on every run of characters
  // that are neither letters nor digits; no empty words; duplicates and order
  // kept.
  static QStringList queryTerms(const QString& query);
  // The content words of the query, each in double quotes, joined by " AND "
  // (strict) or " OR " (broad); none for a query without words. Words hold
  // only letters and digits, so nothing needs escaping.
  static std::optional<QString> buildMatchExpression(const QString& query);
  static std::optional<QString> buildBroadMatchExpression(const QString& query);

  // How well a file name (its extension, after a last dot that is not the
  // first character, left aside) matches the query words: 0 unless every word
  // is one of the name's words; else the words' share of the name's letters,
  // plus 0.5 when the folded name holds the words joined by single blanks.
  // Can exceed 1.
  static double titleMatchScore(const QString& fileName, const QStringList& words);

  // The passage's text when it has at most 220 characters; else a window of
  // at most 220 starting about 73 before the earliest query word, snapped to
  // word boundaries within 24 characters, with "…" at each cut end. White
  // space is collapsed either way. Throws what ChunkRepository::textOf throws.
  QString excerptFor(qint64 chunkId, const QStringList& words);

  // The groups by reciprocal-rank fusion (k = 60) of three lists: the keyword
  // groups in their order, the groups with a title score by that score
  // (weight: the score held to 0..1), and the meaning hits' files in their
  // order. Equal scores keep the given order.
  static QList<FileGroup> fuseRankings(QList<FileGroup> groups, const QList<qint64>& meaningFileIds);

 private:
  sqlite::Connection& m_db;
  ChunkRepository m_chunks;
};

}  // namespace cartolan
