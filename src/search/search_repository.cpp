#include "search/search_repository.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <vector>

#include <sqlite3.h>

#include "data/category_repository.h"
#include "data/long_work_pool.h"
#include "data/off_thread.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/sqlite_error.h"
#include "data/sqlite/transaction.h"
#include "data/text_folding.h"

namespace cartolan {

namespace {

// How a search sees its matches. Rather than joining every match to chunk and
// file once per question (count, per-file counts, ranked passages, title
// passages), one pass reads each match's row id, bm25 score and file; the
// files are then checked against the library's rules and the scope once each,
// and counts, ranking and title passages are all worked out from that pass.
// bm25 does not depend on which other rows a statement reads, so the scores
// are the ones a ranked statement would give. The matches are handed to
// kMatchSink inside SQLite, whose false answer keeps every row back: stepping
// the statement once per match cost a third of the ranked statement's own
// time on a common word.
//
// Each match's file comes from the connection's file runs (see FileRuns)
// when they were read from the data the search sees, else from the small
// index chunk_file_by_id, one lookup per match.
constexpr char kMatchSink[] = "cartolan_search_match";
constexpr char kMatchPass[] =
    "SELECT 1 FROM chunk_fts x JOIN chunk ch INDEXED BY chunk_file_by_id ON ch.id = x.rowid"
    " WHERE x.chunk_fts MATCH ? AND cartolan_search_match(x.rowid, bm25(chunk_fts), ch.file_id)";
constexpr char kMatchPassByRuns[] =
    "SELECT 1 FROM chunk_fts x WHERE x.chunk_fts MATCH ? AND cartolan_search_match(x.rowid, bm25(chunk_fts))";
// Every passage id with its file, from the narrow index, handed to kRunSink
// inside SQLite as the index is read (in id order).
constexpr char kRunSink[] = "cartolan_search_run";
constexpr char kPassageFiles[] =
    "SELECT 1 FROM chunk INDEXED BY chunk_file_by_id WHERE cartolan_search_run(id, file_id)";
constexpr char kLastPassageId[] = "SELECT max(id) FROM chunk";
// Up to this many passages a library's file runs are read whenever they are
// out of date: it takes a fraction of a millisecond.
constexpr qint64 kFewPassages = 4096;

// A file is searched when it is present, not set aside, no duplicate and
// not in a folder being removed (gone for the user, though its rows go
// slice by slice: FileRepository::markForRemoval).
constexpr char kSearchedFile[] =
    " AND fi.present = 1 AND fi.searchable = 1 AND fi.primary_file_id IS NULL"
    " AND fi.folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)";

// The columns of a passage and its file that a hit is made from.
constexpr char kPassageColumns[] =
    "SELECT ch.id AS chunk_id, ch.file_id, ch.page_from, ch.page_to, ch.source, ch.ocr_conf_min,"
    " fi.display_name, fi.rel_path, fi.ext, fi.page_count, fi.uri, fi.index_status"
    " FROM chunk ch JOIN file fi ON fi.id = ch.file_id";

// The matched files' ids, as one JSON array, are read by json_each: the
// statement's text stays the same whatever the number of files, so it is
// prepared once and kept.
constexpr char kFileCheck[] =
    "SELECT fi.id, fi.display_name FROM file fi WHERE fi.id IN (SELECT value FROM json_each(?))";

struct MatchRow {
  qint64 chunkId;
  double score;
  qint32 file;  // index into Matches::files
};

struct MatchedFile {
  qint64 id = 0;
  qint64 passages = 0;
  bool searched = false;  // passes the library's rules and the scope
  QString displayName;
};

// Every match of one expression.
struct Matches {
  std::vector<MatchRow> rows;       // in the order of the full-text index
  std::vector<MatchedFile> files;   // in order of first match
  std::vector<qint32> searchedById;  // indices of the searched files, by file id
  qint64 totalHits = 0;             // matches of the searched files

  qsizetype searchedFiles() const { return qsizetype(searchedById.size()); }
  // Row order of a ranked statement: best bm25 (lowest) first, then by row id.
  static bool better(const MatchRow& a, const MatchRow& b) {
    return a.score != b.score ? a.score < b.score : a.chunkId < b.chunkId;
  }
};

// Which file each passage belongs to, as runs of consecutive passage ids of
// one file: a file's passages are written together, so a library has about
// one run per file written, and a match's file is found by a binary search
// in memory instead of a lookup in the index. An id inside no run has no
// passage row (a full-text row left without its passage), as the join with
// chunk would have it.
class FileRuns {
 public:
  void clear() {
    m_runs.clear();
    m_at = 0;
  }

  // Adds one passage; in id order, as an index scan gives them, each run
  // grows at its end.
  void add(qint64 id, qint64 file) {
    if (!m_runs.empty() && m_runs.back().file == file && m_runs.back().last + 1 == id) {
      m_runs.back().last = id;
    } else {
      m_sorted = m_sorted && (m_runs.empty() || m_runs.back().last < id);
      m_runs.push_back(Run{id, id, file});
    }
  }

  // After the last add: the runs ready for lookups, whatever order the
  // passages came in.
  void finish() {
    if (!m_sorted) std::sort(m_runs.begin(), m_runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    m_sorted = true;
    m_runs.shrink_to_fit();
  }

  // The file of the passage, or -1 when there is no such passage.
  qint64 fileOf(qint64 id) {
    // Matches come in id order, so mostly from the run of the one before.
    if (m_at < m_runs.size() && m_runs[m_at].first <= id && id <= m_runs[m_at].last) return m_runs[m_at].file;
    const auto after =
        std::upper_bound(m_runs.begin(), m_runs.end(), id, [](qint64 v, const Run& run) { return v < run.first; });
    if (after == m_runs.begin()) return -1;
    const auto run = std::prev(after);
    if (id > run->last) return -1;
    m_at = size_t(run - m_runs.begin());
    return run->file;
  }

 private:
  struct Run {
    qint64 first;
    qint64 last;
    qint64 file;
  };
  std::vector<Run> m_runs;  // by first id once finished; runs never overlap
  size_t m_at = 0;          // the run of the latest lookup
  bool m_sorted = true;
};

// Takes the matches of one pass, one call per match, inside SQLite. It also
// keeps the connection's file runs and the data version they were read at.
class MatchSink {
 public:
  // The connection's sink, with its functions registered on first use; it
  // lives as long as the connection.
  static MatchSink& of(sqlite::Connection& db) {
    sqlite3* handle = db.handle();
    if (void* sink = sqlite3_get_clientdata(handle, kMatchSink)) return *static_cast<MatchSink*>(sink);
    auto* sink = new MatchSink;
    // On failure SQLite deletes the sink itself.
    int rc = sqlite3_set_clientdata(handle, kMatchSink, sink, [](void* p) { delete static_cast<MatchSink*>(p); });
    // With its file: the match's file as given. Without: from the file runs.
    for (const int arguments : {3, 2}) {
      if (rc == SQLITE_OK) {
        rc = sqlite3_create_function_v2(handle, kMatchSink, arguments, SQLITE_UTF8 | SQLITE_DIRECTONLY, sink, &take,
                                        nullptr, nullptr, nullptr);
      }
    }
    if (rc == SQLITE_OK) {
      rc = sqlite3_create_function_v2(handle, kRunSink, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, sink, &takeRun, nullptr,
                                      nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
      sqlite3_set_clientdata(handle, kMatchSink, nullptr, nullptr);
      sqlite::Error::throwFrom(handle, rc);
    }
    return *sink;
  }

  // Whether the file runs were read at this data version.
  bool runsReadAt(unsigned version) const { return m_runsVersion == version; }
  // Reads the file runs; `version` is the data version the reading sees.
  void readRuns(sqlite::Connection& db, unsigned version) {
    m_runsVersion.reset();
    m_runs.clear();
    m_readingRuns = true;
    try {
      sqlite::CachedStatement passages = db.prepareCached(kPassageFiles);
      while (passages->step()) {
        // No row passes the sink.
      }
    } catch (...) {
      m_readingRuns = false;
      m_runs.clear();
      throw;
    }
    m_readingRuns = false;
    m_runs.finish();
    m_runsVersion = version;
  }

  // The library's passages at data version `version` (of the file rows'
  // counts), counted once per version: the passage ids run far past it once
  // passages have been replaced often.
  qint64 passagesAt(sqlite::Connection& db, unsigned version) {
    if (m_passagesVersion != version) {
      m_passages = db.queryInteger("SELECT ifnull(sum(passages), 0) FROM file");
      m_passagesVersion = version;
    }
    return m_passages;
  }

  // Points the sink at `matches` while it lives.
  class Filling {
   public:
    Filling(MatchSink& sink, Matches& matches) : m_sink(sink) {
      m_sink.m_matches = &matches;
      m_sink.m_fileIndex.clear();
      m_sink.m_lastFileId = -1;
      m_sink.m_lastFile = -1;
    }
    ~Filling() { m_sink.m_matches = nullptr; }
    Filling(const Filling&) = delete;
    Filling& operator=(const Filling&) = delete;

   private:
    MatchSink& m_sink;
  };

 private:
  static void take(sqlite3_context* context, int count, sqlite3_value** values) {
    auto* sink = static_cast<MatchSink*>(sqlite3_user_data(context));
    if (sink->m_matches == nullptr || (count == 2 && !sink->m_runsVersion)) {
      sqlite3_result_error(context, "cartolan_search_match outside a search", -1);
      return;
    }
    try {
      const qint64 chunkId = sqlite3_value_int64(values[0]);
      const qint64 fileId = count == 3 ? sqlite3_value_int64(values[2]) : sink->m_runs.fileOf(chunkId);
      if (fileId >= 0) sink->add(chunkId, sqlite3_value_double(values[1]), fileId);
    } catch (...) {
      sqlite3_result_error_nomem(context);
      return;
    }
    sqlite3_result_int(context, 0);
  }

  static void takeRun(sqlite3_context* context, int, sqlite3_value** values) {
    auto* sink = static_cast<MatchSink*>(sqlite3_user_data(context));
    if (!sink->m_readingRuns) {
      sqlite3_result_error(context, "cartolan_search_run outside a reading of file runs", -1);
      return;
    }
    try {
      sink->m_runs.add(sqlite3_value_int64(values[0]), sqlite3_value_int64(values[1]));
    } catch (...) {
      sqlite3_result_error_nomem(context);
      return;
    }
    sqlite3_result_int(context, 0);
  }

  void add(qint64 chunkId, double score, qint64 fileId) {
    Matches& matches = *m_matches;
    // A file's passages mostly have neighbouring ids, so the file is usually
    // the previous match's.
    if (fileId != m_lastFileId) {
      auto found = m_fileIndex.constFind(fileId);
      if (found == m_fileIndex.constEnd()) {
        found = m_fileIndex.insert(fileId, qint32(matches.files.size()));
        matches.files.push_back(MatchedFile{fileId, 0, false, {}});
      }
      m_lastFileId = fileId;
      m_lastFile = *found;
    }
    ++matches.files[size_t(m_lastFile)].passages;
    matches.rows.push_back(MatchRow{chunkId, score, m_lastFile});
  }

  Matches* m_matches = nullptr;
  QHash<qint64, qint32> m_fileIndex;
  qint64 m_lastFileId = -1;
  qint32 m_lastFile = -1;
  FileRuns m_runs;
  std::optional<unsigned> m_runsVersion;  // none: no runs to trust
  bool m_readingRuns = false;
  qint64 m_passages = 0;
  std::optional<unsigned> m_passagesVersion;  // none: not counted
};

// The connection's data version for its main database: changed by every
// commit, this connection's own and others' (SQLite updates it when a
// transaction begins). None when SQLite cannot tell.
std::optional<unsigned> dataVersion(sqlite::Connection& db) {
  unsigned version = 0;
  if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
    return std::nullopt;
  return version;
}

// Every match of the expression; byRuns: each match's file from the sink's
// file runs, which the caller found read from the data this pass sees.
Matches findMatches(sqlite::Connection& db, MatchSink& sink, bool byRuns, const QString& expression,
                    const SqlFragment& scope) {
  Matches matches;
  {
    sqlite::CachedStatement pass = db.prepareCached(byRuns ? kMatchPassByRuns : kMatchPass);
    const MatchSink::Filling filling(sink, matches);
    pass->bindAll(expression);
    while (pass->step()) {
      // No row passes the sink.
    }
  }
  if (matches.files.empty()) return matches;

  std::vector<qint32> byId(matches.files.size());
  std::iota(byId.begin(), byId.end(), 0);
  std::sort(byId.begin(), byId.end(),
            [&](qint32 a, qint32 b) { return matches.files[size_t(a)].id < matches.files[size_t(b)].id; });
  QHash<qint64, qint32> indexOfId;
  indexOfId.reserve(qsizetype(byId.size()));
  for (qint32 index : byId) indexOfId.insert(matches.files[size_t(index)].id, index);

  QByteArray ids;
  ids.reserve(qsizetype(byId.size()) * 8 + 2);
  ids.append('[');
  for (qint32 index : byId) {
    if (ids.size() > 1) ids.append(',');
    ids.append(QByteArray::number(matches.files[size_t(index)].id));
  }
  ids.append(']');
  sqlite::CachedStatement check =
      db.prepareCached(std::string(kFileCheck) + kSearchedFile + scope.andClause().toStdString());
  check->bind(1, std::string_view(ids.constData(), size_t(ids.size())));
  check->bindValues(scope.arguments, 2);
  while (check->step()) {
    const sqlite::Row row = check->row();
    MatchedFile& file = matches.files[size_t(indexOfId.value(row.integer(0)))];
    file.searched = true;
    file.displayName = row.text(1);
  }

  for (qint32 index : byId) {
    const MatchedFile& file = matches.files[size_t(index)];
    if (!file.searched) continue;
    matches.searchedById.push_back(index);
    matches.totalHits += file.passages;
  }
  return matches;
}

// The first `limit` rows of the given files' matches, best first. With
// `whole` (the passages that hold every word, by id), those come first, each
// part in bm25 order: a passage that repeats one word ranks high with bm25,
// above one that holds the whole question.
std::vector<MatchRow> bestRows(const Matches& matches, const std::vector<bool>& wanted, size_t limit,
                               const QSet<qint64>* whole = nullptr) {
  std::vector<MatchRow> rows;
  for (const MatchRow& row : matches.rows) {
    if (wanted[size_t(row.file)]) rows.push_back(row);
  }
  const auto better = [whole](const MatchRow& a, const MatchRow& b) {
    if (whole) {
      const bool aWhole = whole->contains(a.chunkId), bWhole = whole->contains(b.chunkId);
      if (aWhole != bWhole) return aWhole;
    }
    return Matches::better(a, b);
  };
  if (rows.size() > limit) {
    std::nth_element(rows.begin(), rows.begin() + std::ptrdiff_t(limit), rows.end(), better);
    rows.resize(limit);
  }
  std::sort(rows.begin(), rows.end(), better);
  return rows;
}

// One passage with its file's columns, as kPassageColumns reads it.
struct PassageRow {
  SearchHit hit;
  QString displayName;
  QString relPath;
  std::optional<QString> uri;
  QString indexStatus;
};

PassageRow readPassage(const sqlite::Row& row) {
  PassageRow passage;
  SearchHit& hit = passage.hit;
  hit.chunkId = row.integer("chunk_id");
  hit.fileId = row.integer("file_id");
  hit.ext = row.text("ext");
  hit.source = row.text("source");
  hit.pageFrom = row.optionalInteger("page_from");
  hit.pageTo = row.optionalInteger("page_to");
  hit.pageCount = row.optionalInteger("page_count");
  hit.ocrConfMin = row.optionalReal("ocr_conf_min");
  passage.displayName = row.text("display_name");
  passage.relPath = row.text("rel_path");
  passage.uri = row.optionalText("uri");
  passage.indexStatus = row.text("index_status");
  return passage;
}

// The groups being filled, in the order their files received a first hit.
class HitCollector {
 public:
  // Whether a passage of the file would be taken: the file has fewer than
  // three hits, and with the file cap a file without hits needs room among
  // the first 36.
  bool accepts(qint64 fileId, bool fileCap) const {
    const auto found = m_groupOf.constFind(fileId);
    if (found != m_groupOf.constEnd()) return m_groups[*found].hits.size() < SearchRepository::kHitsPerFile;
    return !fileCap || m_groups.size() < SearchRepository::kMaxFiles;
  }
  bool has(qint64 fileId) const { return m_groupOf.contains(fileId); }
  qsizetype fileCount() const { return m_groups.size(); }

  // Appends the hit to its file's group, making the group from the passage's
  // file columns when this is the file's first hit.
  void add(PassageRow passage, QString excerpt, bool fromKeyword) {
    passage.hit.excerpt = std::move(excerpt);
    auto found = m_groupOf.constFind(passage.hit.fileId);
    if (found == m_groupOf.constEnd()) {
      FileGroup group;
      group.fileId = passage.hit.fileId;
      group.displayName = passage.displayName;
      group.relPath = passage.relPath;
      group.ext = passage.hit.ext;
      group.pageCount = passage.hit.pageCount;
      group.uri = passage.uri;
      group.fullyIndexed = passage.indexStatus == QLatin1String("indexed");
      group.fromKeyword = fromKeyword;
      found = m_groupOf.insert(group.fileId, m_groups.size());
      m_groups.append(std::move(group));
    }
    m_groups[*found].hits.append(std::move(passage.hit));
  }

  QList<FileGroup>& groups() { return m_groups; }

 private:
  QList<FileGroup> m_groups;
  QHash<qint64, qsizetype> m_groupOf;
};

const QRegularExpression& wordSeparators() {
  static const QRegularExpression separators = [] {
    QRegularExpression expression(QStringLiteral("[^\\p{L}\\p{N}]+"));
    expression.optimize();
    return expression;
  }();
  return separators;
}

// Words of an already folded text, in their order, a repeated word as often
// as it is there: a name that repeats a word is longer for the title score.
QStringList splitWords(const QString& folded) { return folded.split(wordSeparators(), Qt::SkipEmptyParts); }

std::optional<QString> matchExpression(const QString& query, QLatin1String joiner) {
  const QStringList words = contentTerms(SearchRepository::queryTerms(query));
  if (words.isEmpty()) return std::nullopt;
  QStringList quoted;
  quoted.reserve(words.size());
  for (const QString& word : words) quoted.append(QLatin1Char('"') + word + QLatin1Char('"'));
  return quoted.join(joiner);
}

// The earliest position of any word in the text, or -1.
qsizetype earliestWord(const QString& text, const QStringList& words) {
  qsizetype earliest = -1;
  for (const QString& word : words) {
    const qsizetype at = text.indexOf(word);
    if (at >= 0 && (earliest < 0 || at < earliest)) earliest = at;
  }
  return earliest;
}

bool splitsPair(const QString& text, qsizetype at) {
  return at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate();
}

QString excerptOfText(const QString& text, const QStringList& words) {
  if (text.size() <= SearchRepository::kExcerptLength) return text.simplified();

  qsizetype position = earliestWord(text.toLower(), words);
  // Folding can change lengths (æ to ae); the position is used as found.
  if (position < 0) position = earliestWord(foldForIndex(text), words);
  if (position < 0) position = 0;

  const qsizetype length = text.size();
  qsizetype start = std::max<qsizetype>(0, std::min(position, length - 1) - SearchRepository::kExcerptLeadIn);
  qsizetype end = std::min(start + SearchRepository::kExcerptLength, length);
  // Neither end of the window may fall between the halves of a surrogate pair.
  if (splitsPair(text, start)) ++start;
  if (splitsPair(text, end)) --end;

  constexpr qsizetype kSnap = 24;
  if (start > 0) {
    for (qsizetype i = start; i < length && i - start < kSnap; ++i) {
      if (text.at(i).isSpace()) {
        start = i + 1;
        break;
      }
    }
  }
  if (end < length) {
    for (qsizetype i = end; i > start && end - i < kSnap; --i) {
      if (text.at(i).isSpace()) {
        end = i;
        break;
      }
    }
  }
  QString excerpt = text.mid(start, end - start).simplified();
  if (start > 0) excerpt.prepend(QStringLiteral("…"));
  if (end < length) excerpt.append(QStringLiteral("…"));
  return excerpt;
}

}  // namespace

SearchRepository::SearchRepository(sqlite::Connection& connection) : m_db(connection), m_chunks(connection) {}

namespace {

// The read connection the searches off the thread run on, kept between
// searches so that its prepared statements and file runs carry over. It
// belongs to the library's own connection (its client data) and closes with
// it; a search takes it for its run and gives it back, so one thread at a
// time uses it. A search that starts while another holds it opens one of its
// own, and one that failed for any reason but being stopped closes its
// connection instead of giving it back, so the next search opens a fresh one.
class SearchReader {
 public:
  static std::shared_ptr<SearchReader> of(sqlite::Connection& library) {
    static constexpr char kKey[] = "cartolan_search_reader";
    sqlite3* handle = library.handle();
    if (void* kept = sqlite3_get_clientdata(handle, kKey)) return *static_cast<std::shared_ptr<SearchReader>*>(kept);
    auto* reader = new std::shared_ptr<SearchReader>(new SearchReader(library.fileName()));
    // On failure SQLite deletes the holder itself; the search then uses its
    // reader once and lets it go.
    const std::shared_ptr<SearchReader> result = *reader;
    sqlite3_set_clientdata(handle, kKey, reader,
                           [](void* p) { delete static_cast<std::shared_ptr<SearchReader>*>(p); });
    return result;
  }

  // Worker thread: the kept connection, or a new one when there is none or
  // another search has it.
  sqlite::Connection take() {
    {
      const std::lock_guard lock(m_mutex);
      if (m_idle) {
        sqlite::Connection idle = std::move(*m_idle);
        m_idle.reset();
        return idle;
      }
    }
    sqlite::Connection own = sqlite::Connection::open(m_path);
    own.exec("PRAGMA query_only = 1");
    own.setBusyTimeout(5000);
    // A category's scope calls the keyword function of its rules.
    CategoryRepository::registerSqlFunctions(own);
    return own;
  }

  // Worker thread: keeps the connection for the next search, unless one is
  // kept already or it was left inside a transaction (a search that could
  // not end its snapshot), which would hide every later change.
  void giveBack(sqlite::Connection connection) {
    if (connection.inTransaction()) return;
    const std::lock_guard lock(m_mutex);
    if (!m_idle) m_idle.emplace(std::move(connection));
  }

 private:
  explicit SearchReader(QString path) : m_path(std::move(path)) {}

  const QString m_path;
  std::mutex m_mutex;
  std::optional<sqlite::Connection> m_idle;
};

}  // namespace

QCoro::Task<SearchResults> SearchRepository::searchOffThread(sqlite::Connection& connection, QString query,
                                                             Scope scope, QList<VectorHit> meaningHits,
                                                             StopFlag stop) {
  // An in-memory database exists only inside this connection.
  if (connection.fileName().isEmpty()) co_return SearchRepository(connection).search(query, scope, meaningHits);

  // The worker gets the scope's fragment as a value: the filter's builder is
  // the caller's.
  Scope fixedScope;
  if (scope) {
    fixedScope = std::make_shared<const ScopeFilter>(
        scope->label(), [fragment = scope->forAlias(QStringLiteral("fi"))](const QString&) { return fragment; },
        scope->kind(), scope->id());
  }
  auto work = [reader = SearchReader::of(connection), query = std::move(query), fixedScope,
               meaningHits = std::move(meaningHits), stop]() {
    sqlite::Connection own = reader->take();
    if (stop) {
      // Looked at every thousand virtual-machine steps: a superseded search
      // ends within a fraction of a millisecond.
      sqlite3_progress_handler(
          own.handle(), 1000,
          [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; }, stop.get());
    }
    // Kept for the next search after an answer or a stop; after any other
    // failure the connection goes.
    const auto keep = [&] {
      sqlite3_progress_handler(own.handle(), 0, nullptr, nullptr);
      reader->giveBack(std::move(own));
    };
    std::optional<SearchResults> results;
    try {
      results = SearchRepository(own).search(query, fixedScope, meaningHits);
    } catch (const sqlite::Error& error) {
      if (error.code() == SQLITE_INTERRUPT) keep();
      throw;
    }
    keep();
    return std::move(*results);
  };
  // Not the long-work pool: a search is short and the user waits for it, so
  // it must not queue behind files being read. Not Qt's global pool either,
  // which the program's end would wait for without a limit.
  QCoro::Task<SearchResults> running = runOffThread(searchPool(), std::move(work));
  SearchResults results = co_await running;
  co_return results;
}

QStringList SearchRepository::queryTerms(const QString& query) { return splitWords(foldForIndex(query)); }

std::optional<QString> SearchRepository::buildMatchExpression(const QString& query) {
  return matchExpression(query, QLatin1String(" AND "));
}

std::optional<QString> SearchRepository::buildBroadMatchExpression(const QString& query) {
  return matchExpression(query, QLatin1String(" OR "));
}

double SearchRepository::titleMatchScore(const QString& fileName, const QStringList& words) {
  if (words.isEmpty()) return 0.0;
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  const QString folded = foldForIndex(dot > 0 ? fileName.left(dot) : fileName);
  // Every whole name word is also a substring: most names fail here, before
  // they are split.
  for (const QString& word : words) {
    if (!folded.contains(word)) return 0.0;
  }
  const QStringList nameWords = splitWords(folded);
  if (nameWords.isEmpty()) return 0.0;
  qsizetype wordLetters = 0;
  for (const QString& word : words) {
    if (!nameWords.contains(word)) return 0.0;
    wordLetters += word.size();
  }
  qsizetype nameLetters = 0;
  for (const QString& word : nameWords) nameLetters += word.size();
  double score = double(wordLetters) / double(nameLetters);
  if (folded.contains(words.join(QLatin1Char(' ')))) score += 0.5;
  return score;
}

QString SearchRepository::excerptFor(qint64 chunkId, const QStringList& words) {
  return excerptOfText(m_chunks.textOf(chunkId), words);
}

QList<FileGroup> SearchRepository::fuseRankings(QList<FileGroup> groups, const QList<qint64>& meaningFileIds) {
  constexpr double k = 60.0;
  std::vector<double> score(size_t(groups.size()), 0.0);

  qsizetype rank = 0;
  for (qsizetype i = 0; i < groups.size(); ++i) {
    if (groups[i].fromKeyword) score[size_t(i)] += 1.0 / (k + double(++rank));
  }

  std::vector<qsizetype> titled;
  for (qsizetype i = 0; i < groups.size(); ++i) {
    if (groups[i].titleScore > 0) titled.push_back(i);
  }
  std::stable_sort(titled.begin(), titled.end(),
                   [&](qsizetype a, qsizetype b) { return groups[a].titleScore > groups[b].titleScore; });
  for (size_t r = 0; r < titled.size(); ++r) {
    const double weight = std::clamp(groups[titled[r]].titleScore, 0.0, 1.0);
    score[size_t(titled[r])] += weight / (k + double(r + 1));
  }

  QHash<qint64, qsizetype> groupOf;
  for (qsizetype i = 0; i < groups.size(); ++i) groupOf.insert(groups[i].fileId, i);
  QSet<qint64> gained;  // a file listed twice gains at its first place only
  for (qsizetype r = 0; r < meaningFileIds.size(); ++r) {
    const auto found = groupOf.constFind(meaningFileIds[r]);
    if (found == groupOf.constEnd() || gained.contains(meaningFileIds[r])) continue;
    gained.insert(meaningFileIds[r]);
    score[size_t(*found)] += 1.0 / (k + double(r + 1));
  }

  std::vector<qsizetype> order(size_t(groups.size()));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](qsizetype a, qsizetype b) { return score[size_t(a)] > score[size_t(b)]; });
  QList<FileGroup> fused;
  fused.reserve(groups.size());
  for (qsizetype i : order) fused.append(std::move(groups[i]));
  return fused;
}

SearchResults SearchRepository::search(const QString& query, const Scope& scope,
                                       const QList<VectorHit>& meaningHits) {
  const std::optional<QString> strict = buildMatchExpression(query);
  if (!strict) return {};
  const SqlFragment scopeSql = scope ? scope->forAlias(QStringLiteral("fi")) : SqlFragment{};

  // The search reads one snapshot of the library, so the file runs it reads
  // or trusts belong to the data its passes see. Inside a transaction of the
  // caller's the snapshot may hold writes not yet committed, which a later
  // rollback undoes without a new data version: there the runs are neither
  // read nor used.
  MatchSink& sink = MatchSink::of(m_db);
  std::optional<sqlite::Transaction> snapshot;
  std::optional<unsigned> version;
  qint64 lastPassage = 0;
  if (!m_db.inTransaction()) {
    snapshot.emplace(m_db);
    sqlite::CachedStatement last = m_db.prepareCached(kLastPassageId);  // begins the snapshot
    if (last->step()) lastPassage = last->row().integer(0);
    version = dataVersion(m_db);
  }
  auto matchesOf = [&](const QString& expression) {
    const bool byRuns = version && sink.runsReadAt(*version);
    Matches found = findMatches(m_db, sink, byRuns, expression, scopeSql);
    // Reading the runs costs about one pass over the index, a few times what
    // a pass that looked up a sixteenth of the passages one by one paid for
    // the lookups; the next searches of unchanged data go without any. The
    // last passage id stands for the passages while it is near enough; the
    // passages are counted once it is not (replaced passages leave gaps).
    const auto worthRuns = [&](qint64 passages) {
      return passages <= kFewPassages || qint64(found.rows.size()) * 16 >= passages;
    };
    if (version && !byRuns && (worthRuns(lastPassage) || worthRuns(sink.passagesAt(m_db, *version))))
      sink.readRuns(m_db, *version);
    return found;
  };

  // The strict expression's own matches give its file count; when it is
  // kept they serve for everything else too.
  Matches matches = matchesOf(*strict);
  bool usedBroad = false;
  qint64 strictFiles = 0;
  // When broadened: the passages that hold every word, and their files.
  QSet<qint64> wholePassages;
  QSet<qint64> wholeFiles;
  const QString broad = buildBroadMatchExpression(query).value_or(*strict);
  if (broad != *strict) {
    strictFiles = matches.searchedFiles();
    if (strictFiles < kStrictEnoughFiles) {
      for (const MatchRow& row : matches.rows) {
        const MatchedFile& file = matches.files[size_t(row.file)];
        if (!file.searched) continue;
        wholePassages.insert(row.chunkId);
        wholeFiles.insert(file.id);
      }
      matches = matchesOf(broad);
      usedBroad = true;
    }
  }
  const QSet<qint64>* whole = usedBroad ? &wholePassages : nullptr;

  SearchResults results;
  results.totalHits = matches.totalHits;
  results.totalFiles = matches.searchedFiles();
  results.broadened = usedBroad && strictFiles < results.totalFiles;

  QStringList words;
  for (const QString& word : queryTerms(query)) {
    if (word.size() >= 2) words.append(word);
  }

  HitCollector collector;
  std::optional<sqlite::CachedStatement> passageOf;
  auto takeMatch = [&](const MatchRow& row, bool fileCap) {
    const qint64 fileId = matches.files[size_t(row.file)].id;
    if (!collector.accepts(fileId, fileCap)) return;
    if (!passageOf) passageOf.emplace(m_db.prepareCached(std::string(kPassageColumns) + " WHERE ch.id = ?"));
    sqlite::Statement& statement = **passageOf;
    statement.bindAll(row.chunkId);
    if (!statement.step()) throw NoSuchChunk(row.chunkId);
    PassageRow passage = readPassage(statement.row());
    statement.reset();
    QString excerpt = excerptFor(passage.hit.chunkId, words);
    collector.add(std::move(passage), std::move(excerpt), true);
  };

  // The best-ranked passages of the searched files, with the file cap.
  std::vector<bool> searched(matches.files.size());
  for (size_t i = 0; i < matches.files.size(); ++i) searched[i] = matches.files[i].searched;
  for (const MatchRow& row : bestRows(matches, searched, kRankedPassages, whole)) takeMatch(row, true);

  // Files whose names hold every query word, among the matching files that
  // have no hit yet, best title first.
  if (!words.isEmpty()) {
    struct Titled {
      qint32 file;
      double score;
    };
    std::vector<Titled> titled;
    for (qint32 index : matches.searchedById) {
      const MatchedFile& file = matches.files[size_t(index)];
      if (collector.has(file.id)) continue;
      const double score = titleMatchScore(file.displayName, words);
      if (score > 0) titled.push_back(Titled{index, score});
    }
    std::stable_sort(titled.begin(), titled.end(), [](const Titled& a, const Titled& b) { return a.score > b.score; });
    if (titled.size() > size_t(kMaxFiles)) titled.resize(kMaxFiles);
    if (!titled.empty()) {
      std::vector<bool> wanted(matches.files.size());
      for (const Titled& t : titled) wanted[size_t(t.file)] = true;
      for (const MatchRow& row : bestRows(matches, wanted, matches.rows.size(), whole)) takeMatch(row, false);
    }
  }

  // Files the meaning search found, each with its first passage, filling up
  // to 36 files.
  QHash<qint64, double> similarity;
  QList<qint64> meaningOrder;
  QList<qint64> meaningIds;
  for (const VectorHit& hit : meaningHits) {
    meaningIds.append(hit.fileId);
    if (similarity.contains(hit.fileId)) continue;
    similarity.insert(hit.fileId, hit.similarity);
    meaningOrder.append(hit.fileId);
  }
  qsizetype room = kMaxFiles - collector.fileCount();
  QList<qint64> meaningFiles;
  for (qint64 fileId : meaningOrder) {
    if (room <= 0) break;
    if (collector.has(fileId)) continue;
    meaningFiles.append(fileId);
    --room;
  }
  if (!meaningFiles.isEmpty()) {
    sqlite::CachedStatement firstPassage =
        m_db.prepareCached(std::string(kPassageColumns) + " WHERE ch.file_id = ?" + kSearchedFile +
                           scopeSql.andClause().toStdString() + " ORDER BY ch.ord LIMIT 1");
    for (qint64 fileId : meaningFiles) {
      firstPassage->bind(1, fileId);
      firstPassage->bindValues(scopeSql.arguments, 2);
      if (!firstPassage->step()) continue;
      PassageRow passage = readPassage(firstPassage->row());
      firstPassage->reset();
      QString excerpt = excerptFor(passage.hit.chunkId, words);
      collector.add(std::move(passage), std::move(excerpt), false);
    }
  }

  for (FileGroup& group : collector.groups()) {
    group.titleScore = titleMatchScore(group.displayName, words);
    const auto found = similarity.constFind(group.fileId);
    if (found != similarity.constEnd()) group.meaningScore = *found;
    // Without broadening every keyword passage holds every word; a file the
    // meaning search alone brought may hold none.
    group.holdsEveryWord = usedBroad ? wholeFiles.contains(group.fileId) : group.fromKeyword;
  }
  results.groups = fuseRankings(std::move(collector.groups()), meaningIds);
  // A broadened search lists the files that hold every word before those
  // that hold some, each part in its fused order.
  if (usedBroad)
    std::stable_partition(results.groups.begin(), results.groups.end(),
                          [](const FileGroup& group) { return group.holdsEveryWord; });
  if (snapshot) snapshot->commit();
  return results;
}

}  // namespace cartolan
