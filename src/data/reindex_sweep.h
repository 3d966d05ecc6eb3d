// Files that were read, but poorly by today's standard: a criterion singles
// them out and the sweep queues them to be read again.
//
// Only files read in an older way are swept (read_recipe below the recipe that
// mends the criterion's fault), so a sweep never queues the same file twice for
// nothing. A plain object around the shared connection, made where needed;
// user-interface thread only.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace cartolan {

namespace sqlite {
class Connection;
}

// One way a file can have been read poorly. The texts are shown to the user;
// the predicate is an SQL condition on table file, used inside parentheses.
// Files read with `mendedByRecipe` or a later recipe are read well in this
// respect, and reading them again would give the same.
struct SweepCriterion {
  QString id;
  QString title;
  QString explanation;
  const char* predicate;
  int mendedByRecipe;

  // Long documents with almost nothing in the index.
  static const SweepCriterion& thinRead();
  // Files of which neither text nor recognition gave anything.
  static const SweepCriterion& nothingRead();
  // Files whose passages carry a scanning service's OCR-confidence notice.
  static const SweepCriterion& scanBoilerplate();
  // All three, in the order they are shown.
  static const QList<SweepCriterion>& all();
  // Files whose text was set aside as garbled with nothing recognised in its
  // place: before a file without pictures kept its text whatever its words,
  // such files were left with their name only.
  static const SweepCriterion& textSetAside();

  // Files of more than one page with passages that carry no page: read before
  // text-layer passages were given their pages. Not shown among the others:
  // the requeue after an update reads these files again by itself.
  static const SweepCriterion& withoutPages();
};

class ReindexSweep {
 public:
  // The connection is borrowed and must outlive this object.
  explicit ReindexSweep(sqlite::Connection& connection) : m_connection(connection) {}

  // Files the criterion would read again: present, primary, read (quick or
  // deep) in an older way, and matching the criterion.
  qint64 count(const SweepCriterion& criterion);
  // Asks the file repository to read each of those files again, in order of
  // file id; returns how many. Each re-read is its own transaction: on an error
  // the files re-read before it stay queued.
  int run(const SweepCriterion& criterion);

  // The read_recipe the quick read stores for the current way of reading.
  static constexpr int kCurrentReadRecipe = 7;

 private:
  sqlite::Connection& m_connection;
};

}  // namespace cartolan
