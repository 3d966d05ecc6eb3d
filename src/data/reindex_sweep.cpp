/*
 * Finds files whose stored reading shows a known fault and hands them back to the file repository
 * to be read again. A criterion supplies an SQL condition and the recipe number that mends the
 * fault. Both count() and run() build their query through selection(), so they pick files by the
 * same rule and must each bind that number to its one placeholder.
 */
#include "data/reindex_sweep.h"

#include <string>

#include "data/file_repository.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"

namespace cartolan {
namespace {

// The files a sweep may touch, with the criterion's own condition. The
// predicate is one of the constant criteria above, never outside text.
std::string selection(const char* what, const SweepCriterion& criterion) {
  // The parentheses keep an OR inside a predicate from escaping the conditions before it. With
  // mendedByRecipe 5, a file at read_recipe 4 qualifies and one at 5 does not, so a file read
  // again under the newer recipe drops out.
  return std::string("SELECT ") + what +
         " FROM file WHERE index_status IN ('passA', 'indexed') AND present = 1 AND primary_file_id IS NULL"
         " AND read_recipe < ? AND (" +
         criterion.predicate + ")";
}

}  // namespace

const SweepCriterion& SweepCriterion::thinRead() {
  // Both limits must hold: 20 pages with 3999 characters match, 20 pages with 4000 do not. The
  // static is built on the first call, so the returned reference stays valid.
  static const SweepCriterion criterion{
      QStringLiteral("thin-read"), QStringLiteral("A long document, almost nothing read from it"),
      QStringLiteral("Twenty pages or more, and under 4.000 characters in the index \u2014 a scanned book whose front "
                     "matter was selectable, a text layer that gave up only its plates, or a read that stopped early. "
                     "Reading these again now recognises pages until it finds ones with something on them."),
      "page_count >= 20 AND total_chars < 4000", 5};
  return criterion;
}

const SweepCriterion& SweepCriterion::nothingRead() {
  static const SweepCriterion criterion{
      QStringLiteral("nothing-read"), QStringLiteral("Nothing but the filename was read"),
      QStringLiteral("Neither text nor recognition produced anything, so the file is findable only by its name. Some "
                     "were read before their format had an extractor. Others \u2014 an empty note, an image too small "
                     "to recognise \u2014 hold nothing to find, and will come back exactly the same."),
      "text_layer_pages = 0 AND scanned_pages = 0", 5};
  return criterion;
}

const SweepCriterion& SweepCriterion::scanBoilerplate() {
  // Found through the full-text index, which holds the passages' folded text.
  static const SweepCriterion criterion{
      QStringLiteral("scan-boilerplate"), QStringLiteral("A digitiser wrote its own notes into the text"),
      QStringLiteral("Some scanned books carry the scanner's OCR-confidence notice inside the text itself, in the "
                     "middle of sentences, where it was indexed as if the author had written it. Reading these again "
                     "removes it."),
      "file.id IN (SELECT c.file_id FROM chunk_fts x JOIN chunk c ON c.id = x.rowid"
      " WHERE x.chunk_fts MATCH '\"is estimated to be only\"')",
      5};
  return criterion;
}

const QList<SweepCriterion>& SweepCriterion::all() {
  // The list holds copies, so compare criteria by id and not by address.
  static const QList<SweepCriterion> criteria{thinRead(), nothingRead(), scanBoilerplate()};
  return criteria;
}

const SweepCriterion& SweepCriterion::textSetAside() {
  // Title and explanation stay empty because this criterion is not in all(). Its limit of 7 also
  // takes in files read with recipe 5 or 6.
  static const SweepCriterion criterion{QStringLiteral("text-set-aside"), QString(), QString(),
                                        "text_layer_rejected = 1 AND scanned_pages = 0", 7};
  return criterion;
}

const SweepCriterion& SweepCriterion::withoutPages() {
  // The subquery is tied to the outer row by file.id, and one passage without a page is enough to
  // select the file.
  static const SweepCriterion criterion{
      QStringLiteral("without-pages"), QString(), QString(),
      "page_count > 1 AND EXISTS (SELECT 1 FROM chunk c WHERE c.file_id = file.id AND c.page_from IS NULL)", 6};
  return criterion;
}

qint64 ReindexSweep::count(const SweepCriterion& criterion) {
  return m_connection.queryInteger(selection("count(*)", criterion), criterion.mendedByRecipe);
}

int ReindexSweep::run(const SweepCriterion& criterion) {
  // Read the whole list first: every re-read changes the columns it selects on.
  QList<qint64> fileIds;
  sqlite::Statement files = m_connection.prepare(selection("id", criterion) + " ORDER BY id");
  files.bindAll(criterion.mendedByRecipe);
  while (files.step()) fileIds << files.row().integer(0);
  // Ends the read before requestReindex() starts writing through the same connection.
  files.reset();

  FileRepository repository(m_connection);
  for (qint64 fileId : fileIds) repository.requestReindex(fileId);
  return int(fileIds.size());
}

}  // namespace cartolan
