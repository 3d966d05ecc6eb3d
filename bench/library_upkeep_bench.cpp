// The library over years of reading again and removing: a library of 400
// files of 10 passages of Zipf-distributed words is read, then a tenth of its
// files is read again a hundred times (each time new words, stored beside the
// window as the readers store a file, the run ending with the library's
// upkeep), then half of its files are removed. At each step it prints the
// search index's size beside the size of a fresh build of the same live
// passages; meanwhile a timer on the main thread, the window's, ticks every
// 10 ms and writes to the library every tenth tick, and its worst lateness is
// printed. At the end, the common-word search (a word in about 70% of the
// passages, as in the keyword search bench) over the read-again library is
// timed against the same search over the fresh build.
// Targets: index <= 1.5 x fresh at every step, the window never more than
// 100 ms late, the search <= 1.2 x the fresh build's. "--no-upkeep" leaves
// the upkeep out, for comparison.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "data/cartolan_database.h"
#include "data/search_row_slices.h"
#include "data/sqlite/transaction.h"
#include "index/chunk_repository.h"
#include "search/search_repository.h"

namespace {

using namespace cartolan;

constexpr int kFiles = 400;
constexpr int kPassagesPerFile = 10;
constexpr int kWordsPerPassage = 60;
constexpr int kVocabulary = 20000;
constexpr int kReReads = 100;
constexpr double kMostOverFresh = 1.5;
constexpr qint64 kMostLateMs = 100;
constexpr double kMostSearchOverFresh = 1.2;
constexpr int kTickMs = 10;

QString wordFor(int rank) {
  static const char consonants[] = "bcdfghjklmnprstv";
  static const char vowels[] = "aeiou";
  QString word;
  int n = rank + 100;
  while (n > 0) {
    word += QLatin1Char(consonants[n % 16]);
    n /= 16;
    word += QLatin1Char(vowels[n % 5]);
    n /= 5;
  }
  return word;
}

// Passages of words drawn by rank from a Zipf distribution.
class Words {
 public:
  Words() {
    for (int r = 0; r < kVocabulary; ++r) m_words.push_back(wordFor(r));
    double total = 0;
    for (int r = 0; r < kVocabulary; ++r) m_cumulative.push_back(total += 1.0 / (r + 1));
    for (double& c : m_cumulative) c /= total;
  }
  QList<Chunk> file(quint32 seed) const {
    QRandomGenerator random(seed);
    QList<Chunk> passages;
    int at = 0;
    for (int p = 0; p < kPassagesPerFile; ++p) {
      QString text;
      for (int w = 0; w < kWordsPerPassage; ++w) {
        const double u = random.generateDouble();
        const auto r = std::min<ptrdiff_t>(
            std::lower_bound(m_cumulative.begin(), m_cumulative.end(), u) - m_cumulative.begin(), kVocabulary - 1);
        if (w) text += QLatin1Char(' ');
        text += m_words[size_t(r)];
      }
      passages.append(Chunk{text, at, at + int(text.size())});
      at += int(text.size()) + 1;
    }
    return passages;
  }
  // The word nearest to being in `share` of all passages of `db`.
  QString wordInShare(sqlite::Connection& db, double share) const {
    const qint64 all = db.queryInteger("SELECT count(*) FROM chunk");
    QString best;
    qint64 bestGap = -1;
    for (int r = 0; r < 40; ++r) {
      const qint64 n =
          db.queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH ?", QLatin1Char('"') + m_words[size_t(r)] + QLatin1Char('"'));
      const qint64 gap = std::abs(n - qint64(share * double(all)));
      if (bestGap < 0 || gap < bestGap) {
        bestGap = gap;
        best = m_words[size_t(r)];
      }
    }
    return best;
  }

 private:
  std::vector<QString> m_words;
  std::vector<double> m_cumulative;
};

void addFileRows(sqlite::Connection& db, const QString& folder) {
  db.execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'Library', 1)", folder);
  sqlite::Transaction transaction(db);
  for (int f = 1; f <= kFiles; ++f) {
    const QString name = QStringLiteral("file %1.txt").arg(f);
    db.execute("INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext,"
               " size_bytes, modified_at, first_seen_at, last_seen_at, index_status) VALUES"
               " (?, 1, ?, ?, '', ?, ?, 'txt', 1000, 1, 1, 1, 'indexed')",
               qint64(f), folder + QLatin1Char('/') + name, name, name, name);
  }
  transaction.commit();
}

qint64 indexBytes(sqlite::Connection& db) {
  return db.queryInteger("SELECT sum(length(block)) FROM chunk_fts_data");
}

// A fresh library holding `live`'s passages, files in the order of their ids.
qint64 freshBuild(const QString& path, const std::map<qint64, quint32>& live, const Words& words) {
  QFile::remove(path);
  QFile::remove(path + QStringLiteral("-wal"));
  CartolanDatabase fresh = CartolanDatabase::open(path);
  sqlite::Connection& db = fresh.connection();
  addFileRows(db, QFileInfo(path).absolutePath());
  sqlite::Transaction transaction(db);
  ChunkRepository chunks(db);
  for (const auto& [fileId, seed] : live)
    chunks.appendChunks(fileId, words.file(seed), nullptr, std::nullopt, ChunkSource::Text);
  transaction.commit();
  return indexBytes(db);
}

struct Step {
  QString name;
  qint64 index;
  qint64 fresh;
};

// The median time of 21 searches for `query`.
double searchMs(SearchRepository& repository, const QString& query) {
  std::vector<double> samples;
  for (int i = 0; i < 21; ++i) {
    QElapsedTimer t;
    t.start();
    const SearchResults results = repository.search(query);
    samples.push_back(double(t.nsecsElapsed()) / 1e6);
    if (results.totalFiles == 0) std::fprintf(stderr, "no file found for %s\n", qPrintable(query));
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The same search over two libraries, in turns, so that the computer's other
// work weighs on both alike: the lowest median of each.
std::pair<double, double> searchesInTurns(sqlite::Connection& first, sqlite::Connection& second, const QString& query) {
  SearchRepository one(first);
  SearchRepository other(second);
  one.search(query);  // warms the caches
  other.search(query);
  double a = 1e9, b = 1e9;
  for (int round = 0; round < 7; ++round) {
    a = std::min(a, searchMs(one, query));
    b = std::min(b, searchMs(other, query));
  }
  return {a, b};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool upkeep = !(argc > 1 && std::strcmp(argv[1], "--no-upkeep") == 0);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("cartolan-index.db"));
  const QString freshPath = dir.filePath(QStringLiteral("fresh/cartolan-index.db"));
  const Words words;

  CartolanDatabase database = CartolanDatabase::open(path);
  sqlite::Connection& window = database.connection();
  addFileRows(window, dir.path());
  // Every file read once; a file's passages are those its seed draws.
  std::map<qint64, quint32> live;
  {
    sqlite::Transaction transaction(window);
    ChunkRepository chunks(window);
    for (qint64 f = 1; f <= kFiles; ++f) {
      live[f] = quint32(f);
      chunks.appendChunks(f, words.file(live[f]), nullptr, std::nullopt, ChunkSource::Text);
    }
    transaction.commit();
  }

  std::mutex stepsLock;
  std::vector<Step> steps;
  std::atomic<bool> done{false};
  qint64 fileBytesBeforeRemoval = 0, fileBytesAfter = 0;
  // The readers' work beside the window: each file's store in a transaction
  // of its own on a worker's connection, in the workers' write turn.
  std::thread beside([&] {
    sqlite::Connection own = CartolanDatabase::openWorkerConnection(path);
    const auto record = [&](const QString& name) {
      const Step step{name, indexBytes(own), freshBuild(freshPath, live, words)};
      const std::lock_guard locked(stepsLock);
      steps.push_back(step);
      std::printf("%-22s index %8.2f MB, fresh %8.2f MB: %.2f x\n", qPrintable(name), double(step.index) / 1e6,
                  double(step.fresh) / 1e6, double(step.index) / double(step.fresh));
      std::fflush(stdout);
    };
    record(QStringLiteral("read"));
    for (int reread = 1; reread <= kReReads; ++reread) {
      const int first = ((reread - 1) * (kFiles / 10)) % kFiles;
      for (int i = 0; i < kFiles / 10; ++i) {
        const qint64 fileId = 1 + (first + i) % kFiles;
        live[fileId] = quint32(reread * 100000 + fileId);
        const QList<Chunk> passages = words.file(live[fileId]);
        {
          const std::lock_guard turn(CartolanDatabase::workerWriteTurn());
          sqlite::Transaction transaction(own, sqlite::Transaction::Kind::Immediate);
          ChunkRepository(own).replaceChunks(fileId, passages, ChunkSource::Text);
          transaction.commit();
        }
        pauseBetweenSlices();
      }
      if (upkeep) CartolanDatabase::tidy(own);
      record(QStringLiteral("read again %1").arg(reread));
    }
    CartolanDatabase::checkpointWal(own);
    fileBytesBeforeRemoval = QFileInfo(path).size();
    // Half the files removed, a few at a time.
    for (qint64 fileId = 2; fileId <= kFiles; fileId += 2) {
      {
        const std::lock_guard turn(CartolanDatabase::workerWriteTurn());
        sqlite::Transaction transaction(own, sqlite::Transaction::Kind::Immediate);
        own.execute("DELETE FROM chunk_fts WHERE rowid IN (SELECT id FROM chunk WHERE file_id = ?)", fileId);
        own.execute("DELETE FROM file WHERE id = ?", fileId);
        transaction.commit();
      }
      live.erase(fileId);
      pauseBetweenSlices();
    }
    if (upkeep) CartolanDatabase::tidy(own);
    CartolanDatabase::checkpointWal(own);
    fileBytesAfter = QFileInfo(path).size();
    record(QStringLiteral("half removed"));
    done = true;
  });

  // The window: a timer, and a write of its own every tenth tick.
  qint64 worstLate = 0;
  qint64 worstWrite = 0;  // of which the window's own writes
  int ticks = 0;
  int writes = 0;
  QElapsedTimer clock;
  clock.start();
  qint64 expected = kTickMs;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    worstLate = std::max(worstLate, now - expected);
    expected = now + kTickMs;
    if (++ticks % 10 == 0) {
      QElapsedTimer writing;
      writing.start();
      window.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('bench_tick', ?)", QString::number(ticks));
      worstWrite = std::max(worstWrite, writing.elapsed());
      ++writes;
    }
    if (done) app.quit();
  });
  tick.start(kTickMs);
  app.exec();
  beside.join();

  double worstRatio = 0;
  for (const Step& step : steps) worstRatio = std::max(worstRatio, double(step.index) / double(step.fresh));

  // The common-word search over the library read again and over a fresh build.
  freshBuild(freshPath, live, words);
  CartolanDatabase fresh = CartolanDatabase::open(freshPath);
  CartolanDatabase::refreshPlannerStats(window);
  CartolanDatabase::refreshPlannerStats(fresh.connection());
  const QString common = words.wordInShare(fresh.connection(), 0.7);
  const auto [overReRead, overFresh] = searchesInTurns(window, fresh.connection(), common);
  const double searchRatio = overReRead / overFresh;
  std::printf("library file %.2f MB before the removal, %.2f MB after it and its upkeep\n",
              double(fileBytesBeforeRemoval) / 1e6, double(fileBytesAfter) / 1e6);
  std::printf("window: %d ticks, %d writes (the longest %lld ms), worst lateness %lld ms (target <= %lld)\n", ticks,
              writes, static_cast<long long>(worstWrite), static_cast<long long>(worstLate),
              static_cast<long long>(kMostLateMs));
  std::printf("search for \"%s\": %.3f ms over the library read again, %.3f ms over a fresh build: %.2f x"
              " (target <= %.1f)\n",
              qPrintable(common), overReRead, overFresh, searchRatio, kMostSearchOverFresh);
  const bool over = worstRatio > kMostOverFresh || worstLate > kMostLateMs || searchRatio > kMostSearchOverFresh;
  std::printf("worst index/fresh %.2f (target <= %.1f), window late %lld ms, search %.2f x%s: %s\n", worstRatio,
              kMostOverFresh, static_cast<long long>(worstLate), searchRatio, upkeep ? "" : " (no upkeep)",
              over ? "over" : "ok");
  return over ? 1 : 0;
}
