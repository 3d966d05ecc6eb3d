// PDF pages past the engine's count of characters, read by the quick and the
// deep read: each keeps the start the engine gives, is taken as text, never
// recognised, and the file is stored read in part with the pages named,
// also across a stop and a read that carries on from it.
#include <gtest/gtest.h>

#include <QFile>

#include "data/failed_reads.h"
#include "index/document_source.h"
#include "index/memory_ceiling.h"
#include "index/ocr_service.h"
#include "index/pass_a_indexer.h"
#include "index/pass_b_indexer.h"
#include "index/pass_b_runner.h"
#include "index/passage_store_fixture.h"
#include "search/search_repository.h"
#include "support/fixtures.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::await;

// Counts the pages it is asked to recognise and recognises nothing on them.
class CountingOcr final : public OcrService {
 public:
  int pages = 0;
  QCoro::Task<OcrPage> recognize(QByteArray, int width, int height, std::optional<std::chrono::milliseconds>) override {
    ++pages;
    OcrPage page;
    page.width = width;
    page.height = height;
    co_return page;
  }
};

class DensePdfReadTest : public test::PassageStoreTest {
 protected:
  qint64 addPdf(const QString& name, const QList<int>& charsPerPage) {
    const QByteArray pdf = test::densePdf(charsPerPage, QStringLiteral("openingword"), QStringLiteral("closingword"));
    QFile file(path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size());
    file.close();
    return addFile(name);
  }

  QStringList found(const QString& word) {
    QStringList files;
    for (const FileGroup& group : SearchRepository(db()).search(word).groups) files << QString::number(group.fileId);
    return files;
  }

  // The deep-read job's state and words.
  QString deepJob(qint64 id) {
    return texts("SELECT state || ': ' || ifnull(last_error, '-') FROM index_job WHERE pass = 'B' AND file_id = ?", id)
        .join(u'|');
  }

  std::shared_ptr<DocumentSource> m_documents = std::make_shared<SafDocumentSource>(FileByteReader::shared());
  CountingOcr m_ocr;
};

// One page of each size: under the count the page is whole; past it the file
// is read in part, naming the page, from its quick read on, so also while the
// deep read waits or never comes, and in the same words after the deep read.
// The page is taken as text even when the engine gave few characters.
TEST_F(DensePdfReadTest, APagePastTheEnginesCountIsKeptInPartAndSaysSo) {
  const struct {
    const char* name;
    int characters;
  } cases[] = {{"whole-60000.pdf", 60000},
               {"dense-65600.pdf", 65600},
               {"dense-66000.pdf", 66000},
               {"dense-70000.pdf", 70000},
               {"dense-100000.pdf", 100000}};
  QMap<QString, qint64> ids;
  for (const auto& c : cases) ids[c.name] = addPdf(c.name, {c.characters});
  PassAIndexer quick(db(), m_documents, m_ocr);
  PassBIndexer deep(db(), m_documents, m_ocr);
  qint64 cut = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 id = ids[c.name];
    const auto quickRead = await(quick.indexFile(id));
    ASSERT_TRUE(quickRead.value) << quickRead.error.value_or("").toStdString();
    EXPECT_EQ(texts("SELECT text_layer_pages FROM file WHERE id = ?", id), QStringList{"1"});
    const QString quickJob = deepJob(id);
    if (c.characters >= 65536) ++cut;
    EXPECT_EQ(FailedReads(db()).readInPart(), cut) << "counted read in part from the quick read on";
    EXPECT_TRUE(passBQueue(db(), nullptr).contains(id)) << "the deep read still reads it";
    const auto deepRead = await(deep.indexFile(id, nullptr));
    ASSERT_TRUE(deepRead.value) << deepRead.error.value_or("").toStdString();
    EXPECT_EQ(texts("SELECT index_status FROM file WHERE id = ?", id), QStringList{"indexed"});
    EXPECT_TRUE(found("openingword").contains(QString::number(id)));
    const QString job = deepJob(id);
    if (c.characters < 65536) {
      EXPECT_EQ(quickJob, "");
      EXPECT_EQ(job, "done: -");
      EXPECT_TRUE(found("closingword").contains(QString::number(id)));
    } else {
      EXPECT_TRUE(job.startsWith("done: Page 1 holds ")) << job.toStdString();
      EXPECT_TRUE(job.contains(" characters, more than Cartolan can read from one PDF page: only its first "))
          << job.toStdString();
      EXPECT_FALSE(found("closingword").contains(QString::number(id)));
      EXPECT_EQ(quickJob, job) << "the quick read's words are the deep read's";
    }
    EXPECT_EQ(FailedReads(db()).readInPart(), cut);
  }
  EXPECT_EQ(m_ocr.pages, 0) << "no page with text is recognised";
  EXPECT_EQ(cut, 4);
}

// A page whose count is a whole multiple of 65,536 comes with no text at all:
// its words say that none of it could be read, and still name the page.
TEST(CutPagesNote, APageOfWhichNothingCameSaysSo) {
  const struct {
    PassBIndexer::CutPage page;
    const char* note;
  } cases[] = {
      {{3, 0, 131072},
       "Page 3 holds 131.072 characters, more than Cartolan can read from one PDF page: none of its text could be "
       "read."},
      {{3, 4462, 70000},
       "Page 3 holds 70.000 characters, more than Cartolan can read from one PDF page: only its first 4.462 are "
       "searchable."},
  };
  for (const auto& c : cases) {
    const QString note = PassBIndexer::cutPagesNote({c.page});
    EXPECT_EQ(note, QString::fromUtf8(c.note));
    EXPECT_EQ(PassBIndexer::pagesNamedIn(note), QList<int>{3});
  }
}

// Cut pages on both sides of a stop: the stopped file already says it is read
// in part, and the read that carries on names the earlier page beside its own.
TEST_F(DensePdfReadTest, CutPagesAreNamedAcrossAStop) {
  QList<int> pages(40, 2000);
  pages[1] = 70000;
  pages[35] = 66000;
  const qint64 id = addPdf("long.pdf", pages);
  db().execute("UPDATE file SET index_status = 'passA', page_count = 40 WHERE id = ?", id);
  PassBIndexer deep(db(), m_documents, m_ocr);
  // Stops once the first batch is stored.
  const auto first = await(deep.indexFile(
      id, [this, id] { return texts("SELECT deep_pages FROM file WHERE id = ?", id) != QStringList{"0"}; }));
  ASSERT_TRUE(first.value) << first.error.value_or("").toStdString();
  EXPECT_EQ(*first.value, 32);
  EXPECT_EQ(texts("SELECT index_status FROM file WHERE id = ?", id), QStringList{"passA"});
  const QString stopped = deepJob(id);
  EXPECT_TRUE(stopped.startsWith("done: Page 2 holds ")) << stopped.toStdString();

  const auto rest = await(deep.indexFile(id, nullptr));
  ASSERT_TRUE(rest.value) << rest.error.value_or("").toStdString();
  EXPECT_EQ(*rest.value, 8);
  EXPECT_EQ(texts("SELECT index_status FROM file WHERE id = ?", id), QStringList{"indexed"});
  EXPECT_EQ(deepJob(id),
            "done: Pages 2 and 36 hold more characters than Cartolan can read from one PDF page: only the start of "
            "each is searchable.");
  EXPECT_TRUE(found("closingword").contains(QString::number(id))) << "the last page is whole";
}

}  // namespace
}  // namespace cartolan
