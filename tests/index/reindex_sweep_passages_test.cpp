// The sweep's scanner-notice criterion over passages stored by the real
// passage store: it finds its phrase through the full-text index.
#include <gtest/gtest.h>

#include "data/reindex_sweep.h"
#include "index/chunk_repository.h"
#include "passage_store_fixture.h"

namespace cartolan {
namespace {

// Stores files with known passages, marked as already read by an older quick read, then has the
// sweep count and queue those that hold the scanner's notice. The fixture writes the passages and
// the recipe number straight into the database, so no real file has to be read. The test then
// compares a count, a run and a second count, in that order.
class ScanBoilerplateSweep : public test::PassageStoreTest {
 protected:
  // A file read by the quick read in an older way, with these passages.
  qint64 addReadFile(const QString& name, const QStringList& passages, int readRecipe = 1) {
    const qint64 id = addFile(name);
    QList<Chunk> chunks;
    int at = 0;
    for (const QString& text : passages) {
      // Passages lie end to end: "The tide is estimated" spans 0 to 21, and the next one starts at
      // 21.
      chunks.append({text, at, at + int(text.size())});
      at += int(text.size());
    }
    ChunkRepository(db()).replaceChunks(id, chunks, ChunkSource::Ocr);
    db().execute("UPDATE file SET index_status = 'passA', read_recipe = ? WHERE id = ?", readRecipe, id);
    return id;
  }
};

TEST_F(ScanBoilerplateSweep, FindsTheNoticeAsAPhraseInOnePassageInAnyLetterCase) {
  const qint64 noticed = addReadFile(
      QStringLiteral("noticed.pdf"),
      {QStringLiteral("Chapter one."), QStringLiteral("The harbour, whose accuracy IS ESTIMATED TO BE ONLY 80%, lay still.")});
  // Two matching passages are still one file, so the totals below are 2, not 3.
  const qint64 twice = addReadFile(QStringLiteral("twice.pdf"), {QStringLiteral("It is estimated to be only 75%."),
                                                                 QStringLiteral("It is estimated to be only 70%.")});
  // Holds every word of the phrase, but in another order.
  addReadFile(QStringLiteral("reordered.pdf"), {QStringLiteral("The cost is only estimated to be small.")});
  addReadFile(QStringLiteral("split.pdf"), {QStringLiteral("The tide is estimated"), QStringLiteral("to be only low.")});
  // Has the phrase, but recipe 5 keeps it out.
  addReadFile(QStringLiteral("current.pdf"), {QStringLiteral("It is estimated to be only 90%.")}, 5);

  ReindexSweep sweep(db());
  EXPECT_EQ(sweep.count(SweepCriterion::scanBoilerplate()), 2);
  EXPECT_EQ(sweep.run(SweepCriterion::scanBoilerplate()), 2);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'queued' AND file_id IN (?, ?)",
                              noticed, twice),
            2);
  // Files already queued by the run no longer count.
  EXPECT_EQ(sweep.count(SweepCriterion::scanBoilerplate()), 0);
}

}  // namespace
}  // namespace cartolan
