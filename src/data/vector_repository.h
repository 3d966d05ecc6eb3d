// The meaning vectors of the files: one row of file_vec per file, stored as
// signed bytes and a scale, and the nearest-files search over them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <span>
#include <vector>

#include "data/scope_filter.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

// A vector in its stored form: one signed byte per component, and the scale
// that turns a byte back into the component (byte × scale).
struct QuantisedVector {
  QByteArray bytes;
  double scale = 1.0;
};

struct VectorHit {
  qint64 fileId = 0;
  double similarity = 0.0;  // cosine with the question, at most 1
};

class VectorRepository {
 public:
  // The model whose vectors the meaning pass writes.
  static inline const QString kModelId = QStringLiteral("embeddinggemma-300m-q4/256");
  // nearest gives at most this many hits.
  static constexpr int kMaxHits = 36;

  explicit VectorRepository(sqlite::Connection& connection) : m_connection(connection) {}

  // scale = largest |component| / 127 (1 when all are 0); each component becomes
  // round(x / scale), halves away from zero, held within -127..127.
  static QuantisedVector quantise(std::span<const float> vector);

  // Files that still need a vector: present, searchable, primary, read at least
  // quickly, with a passage, no vector of the current model and no pass-C job
  // marked done; longest-read first, at most limit of them.
  QList<qint64> pendingFiles(qint64 limit);
  // How many files pendingFiles gives without a limit, counted from the
  // flags the file rows keep (no list is made).
  qint64 pendingCount();
  // The files that can have a vector (read, present, primary, searchable, with
  // a passage) as a FROM and WHERE over `file f`. The file row keeps its
  // passage count, the model of its vector and whether its meaning pass is
  // done (triggers keep them), so counts over it read file_by_status alone.
  static constexpr const char* kEligibleFiles =
      "FROM file f INDEXED BY file_by_status"
      " WHERE f.index_status IN ('passA', 'indexed') AND f.present = 1 AND f.primary_file_id IS NULL"
      " AND f.searchable = 1 AND f.passages > 0";
  // Stored vectors of the current model, whatever their files' state.
  qint64 countFor();
  // The files whose vectors are nearest to the question by cosine, best first
  // (ties: lower file id first), at most 36; only present, searchable, primary
  // files within scope. Rows of another dimension or a broken length, and
  // all-zero vectors, are passed over. An empty or zero question finds nothing.
  QList<VectorHit> nearest(std::span<const float> question, const Scope& scope = nullptr);

 private:
  sqlite::Connection& m_connection;
};

}  // namespace cartolan
