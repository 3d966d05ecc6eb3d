#include "data/vector_repository.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include "data/sqlite/connection.h"

namespace cartolan {

namespace {

// The dot product with the question and the squared length of one stored
// vector. Eight independent sums let the compiler keep several multiplications
// in flight (one running sum waits on every addition); the squared length is
// exact in 32 bits (at most 127 * 127 per component).
std::pair<double, qint64> dotAndNorm(const double* q, const signed char* v, size_t dim) {
  double sums[8] = {};
  qint32 norm = 0;
  size_t i = 0;
  for (; i + 8 <= dim; i += 8)
    for (size_t k = 0; k < 8; ++k) {
      sums[k] += q[i + k] * v[i + k];
      norm += v[i + k] * v[i + k];
    }
  for (; i < dim; ++i) {
    sums[0] += q[i] * v[i];
    norm += v[i] * v[i];
  }
  const double dot = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
  return {dot, norm};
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

  const SqlFragment fragment = scope ? scope->forAlias(QStringLiteral("f")) : SqlFragment{};
  const QString sql = QStringLiteral(
                          "SELECT v.file_id, v.dim, v.vec FROM file_vec v JOIN file f ON f.id = v.file_id"
                          " WHERE f.present = 1 AND f.searchable = 1 AND f.primary_file_id IS NULL") +
                      fragment.andClause();
  sqlite::Statement statement = m_connection.prepare(sql.toStdString());
  statement.bindValues(fragment.arguments);

  QList<VectorHit> hits;
  sqlite3_stmt* raw = statement.handle();
  while (statement.step()) {
    // Read straight from SQLite's buffer: this loop runs once per file of the library.
    if (sqlite3_column_int64(raw, 1) != static_cast<sqlite3_int64>(dim)) continue;
    const auto* v = static_cast<const signed char*>(sqlite3_column_blob(raw, 2));
    if (static_cast<size_t>(sqlite3_column_bytes(raw, 2)) != dim || v == nullptr) continue;
    const auto [dot, normSquared] = dotAndNorm(q.data(), v, dim);
    if (normSquared == 0) continue;
    const double similarity = dot / (std::sqrt(static_cast<double>(normSquared)) * questionNorm);
    if (similarity < -1.0) continue;
    hits.append(VectorHit{sqlite3_column_int64(raw, 0), similarity});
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
