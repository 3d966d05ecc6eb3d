#include "data/vector_repository.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "data/sqlite/connection.h"

namespace cartolan {

namespace {

// The dot product with the question and the squared length of one stored
// vector. Eight independent sums let the compiler keep several multiplications
// in flight (one running sum waits on every addition); the squared length is
// exact in 32 bits (at most 127 * 127 per component). Each product of a float
// and a byte is exact in a double, so the result depends only on the order of
// the additions: sum k takes components k, k + 8, k + 16, ... in turn, whether
// the sums are kept in vector registers or one by one.
std::pair<double, qint64> dotAndNorm(const double* q, const signed char* v, size_t dim) {
  double sums[8] = {};
  qint32 norm = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Left to itself the compiler widens each byte to a double one at a time,
  // and that alone cost a third of the whole search; eight at a time here.
  __m128d s01 = _mm_setzero_pd(), s23 = _mm_setzero_pd(), s45 = _mm_setzero_pd(), s67 = _mm_setzero_pd();
  __m128i squares = _mm_setzero_si128();
  for (; i + 8 <= dim; i += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i));
    const __m128i words = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
    squares = _mm_add_epi32(squares, _mm_madd_epi16(words, words));
    const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
    const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16);
    s01 = _mm_add_pd(s01, _mm_mul_pd(_mm_loadu_pd(q + i), _mm_cvtepi32_pd(low)));
    s23 = _mm_add_pd(s23, _mm_mul_pd(_mm_loadu_pd(q + i + 2), _mm_cvtepi32_pd(_mm_shuffle_epi32(low, 0xEE))));
    s45 = _mm_add_pd(s45, _mm_mul_pd(_mm_loadu_pd(q + i + 4), _mm_cvtepi32_pd(high)));
    s67 = _mm_add_pd(s67, _mm_mul_pd(_mm_loadu_pd(q + i + 6), _mm_cvtepi32_pd(_mm_shuffle_epi32(high, 0xEE))));
  }
  _mm_storeu_pd(sums, s01);
  _mm_storeu_pd(sums + 2, s23);
  _mm_storeu_pd(sums + 4, s45);
  _mm_storeu_pd(sums + 6, s67);
  qint32 lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), squares);
  norm = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#else
  for (; i + 8 <= dim; i += 8)
    for (size_t k = 0; k < 8; ++k) {
      sums[k] += q[i + k] * v[i + k];
      norm += v[i + k] * v[i + k];
    }
#endif
  for (; i < dim; ++i) {
    sums[0] += q[i] * v[i];
    norm += v[i] * v[i];
  }
  const double dot = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
  return {dot, norm};
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same eight sums, four to a register, each taking its components in the
// same order, so the bits are the same. Widening bytes to doubles is most of
// the work above, and AVX2 does it in fewer shuffles.
__attribute__((target("avx2"))) std::pair<double, qint64> dotAndNormAvx2(const double* q, const signed char* v,
                                                                          size_t dim) {
  double sums[8];
  __m256d s03 = _mm256_setzero_pd(), s47 = _mm256_setzero_pd();
  __m256i squares = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 8 <= dim; i += 8) {
    const __m256i w = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i)));
    squares = _mm256_add_epi32(squares, _mm256_mullo_epi32(w, w));
    s03 = _mm256_add_pd(s03, _mm256_mul_pd(_mm256_loadu_pd(q + i), _mm256_cvtepi32_pd(_mm256_castsi256_si128(w))));
    s47 = _mm256_add_pd(s47, _mm256_mul_pd(_mm256_loadu_pd(q + i + 4), _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1))));
  }
  _mm256_storeu_pd(sums, s03);
  _mm256_storeu_pd(sums + 4, s47);
  qint32 lanes[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), squares);
  qint32 norm = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  for (; i < dim; ++i) {
    sums[0] += q[i] * v[i];
    norm += v[i] * v[i];
  }
  const double dot = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
  return {dot, norm};
}
#endif

// The fastest of the above that this processor runs.
std::pair<double, qint64> dotAndNormHere(const double* q, const signed char* v, size_t dim) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return dotAndNormAvx2(q, v, dim);
#endif
  return dotAndNorm(q, v, dim);
}

}  // namespace

QuantisedVector VectorRepository::quantise(std::span<const float> vector) {
  double largest = 0.0;
  for (float x : vector) largest = std::max(largest, std::abs(static_cast<double>(x)));
  QuantisedVector out;
  out.scale = largest != 0.0 ? largest / 127.0 : 1.0;
  out.bytes.resize(static_cast<qsizetype>(vector.size()));
  for (size_t i = 0; i < vector.size(); ++i) {
    // std::round rounds halves away from zero.
    const double q = std::clamp(std::round(static_cast<double>(vector[i]) / out.scale), -127.0, 127.0);
    out.bytes[static_cast<qsizetype>(i)] = static_cast<char>(static_cast<signed char>(q));
  }
  return out;
}

QList<qint64> VectorRepository::pendingFiles(qint64 limit) {
  sqlite::Statement statement = m_connection.prepare(
      "SELECT f.id FROM file f WHERE f.present = 1 AND f.searchable = 1 AND f.primary_file_id IS NULL"
      " AND f.folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)"
      " AND f.index_status IN ('passA', 'indexed')"
      " AND EXISTS (SELECT 1 FROM chunk c WHERE c.file_id = f.id)"
      " AND NOT EXISTS (SELECT 1 FROM file_vec v WHERE v.file_id = f.id AND v.model = ?)"
      " AND NOT EXISTS (SELECT 1 FROM index_job j WHERE j.file_id = f.id AND j.pass = 'C' AND j.state = 'done')"
      " ORDER BY f.indexed_at, f.id LIMIT ?");
  statement.bindAll(kModelId, limit);
  QList<qint64> ids;
  while (statement.step()) ids << statement.row().integer(0);
  return ids;
}

qint64 VectorRepository::pendingCount() {
  // The files pendingFiles lists, from the counts the file row keeps.
  return m_connection.queryInteger(
      std::string("SELECT count(*) ") + kEligibleFiles + " AND f.vector_model IS NOT ? AND f.meaning_done = 0",
      kModelId);
}

qint64 VectorRepository::countFor() {
  return m_connection.queryInteger("SELECT count(*) FROM file_vec WHERE model = ?", kModelId);
}

QList<VectorHit> VectorRepository::nearest(std::span<const float> question, const Scope& scope) {
  const size_t dim = question.size();
  std::vector<double> q(question.begin(), question.end());
  double questionNormSquared = 0.0;
  for (double x : q) questionNormSquared += x * x;
  if (dim == 0 || questionNormSquared == 0.0) return {};
  const double questionNorm = std::sqrt(questionNormSquared);

  QList<VectorHit> hits;
  // Scores one stored row of the right dimension; rows of another length are skipped.
  const auto consider = [&](sqlite3_stmt* raw, int idColumn, int vecColumn) {
    const auto* v = static_cast<const signed char*>(sqlite3_column_blob(raw, vecColumn));
    if (static_cast<size_t>(sqlite3_column_bytes(raw, vecColumn)) != dim || v == nullptr) return;
    const auto [dot, normSquared] = dotAndNormHere(q.data(), v, dim);
    if (normSquared == 0) return;
    const double similarity = dot / (std::sqrt(static_cast<double>(normSquared)) * questionNorm);
    if (similarity < -1.0) return;
    hits.append(VectorHit{sqlite3_column_int64(raw, idColumn), similarity});
  };

  // These loops run once per file of the library, so they read straight from
  // SQLite's buffers.
  if (!scope) {
    // Joining file row by row costs a lookup and a decode of the wide file
    // record for every vector. The files that are left out are few, and each
    // reason has an index of its own (present, primary_file_id, and the
    // set-aside partial index: the searchable flag is only ever 0 or 1), so
    // they are gathered first and the vectors come from one scan of their own
    // table. A vector always has its file row (deleting the file deletes it).
    std::vector<qint64> excluded;
    {
      sqlite::Statement out = m_connection.prepare(
          "SELECT id FROM file INDEXED BY file_by_present WHERE present < 1 OR present > 1"
          " UNION ALL SELECT id FROM file INDEXED BY file_set_aside WHERE searchable = 0"
          " UNION ALL SELECT id FROM file INDEXED BY file_by_primary WHERE primary_file_id IS NOT NULL"
          // A folder being removed is gone for the user.
          " UNION ALL SELECT f.id FROM folder_grant g JOIN file f INDEXED BY file_by_grant"
          " ON f.folder_grant_id = g.id WHERE g.enabled < 0");
      sqlite3_stmt* raw = out.handle();
      while (out.step()) excluded.push_back(sqlite3_column_int64(raw, 0));
    }
    std::sort(excluded.begin(), excluded.end());
    // The dimension is compared inside SQLite: one column fewer to hand out per row.
    sqlite::Statement statement =
        m_connection.prepare("SELECT file_id, vec FROM file_vec WHERE dim = ? ORDER BY file_id");
    statement.bindAll(static_cast<qint64>(dim));
    sqlite3_stmt* raw = statement.handle();
    auto next = excluded.begin();
    while (statement.step()) {
      const qint64 id = sqlite3_column_int64(raw, 0);
      while (next != excluded.end() && *next < id) ++next;
      if (next != excluded.end() && *next == id) continue;
      consider(raw, 0, 1);
    }
  } else {
    const SqlFragment fragment = scope->forAlias(QStringLiteral("f"));
    const QString sql = QStringLiteral(
                            "SELECT v.file_id, v.dim, v.vec FROM file_vec v JOIN file f ON f.id = v.file_id"
                            " WHERE f.present = 1 AND f.searchable = 1 AND f.primary_file_id IS NULL"
                            " AND f.folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)") +
                        fragment.andClause();
    sqlite::Statement statement = m_connection.prepare(sql.toStdString());
    statement.bindValues(fragment.arguments);
    sqlite3_stmt* raw = statement.handle();
    while (statement.step())
      if (sqlite3_column_int64(raw, 1) == static_cast<sqlite3_int64>(dim)) consider(raw, 0, 2);
  }
  const auto better = [](const VectorHit& x, const VectorHit& y) {
    return x.similarity != y.similarity ? x.similarity > y.similarity : x.fileId < y.fileId;
  };
  if (hits.size() > kMaxHits) {
    std::partial_sort(hits.begin(), hits.begin() + kMaxHits, hits.end(), better);
    hits.resize(kMaxHits);
  } else {
    std::sort(hits.begin(), hits.end(), better);
  }
  return hits;
}

}  // namespace cartolan
