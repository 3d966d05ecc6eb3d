// Whole granted folders surveyed and quick-read by the index controller, with
// the real readers and the real Tesseract, and then found by a word: two grants
// holding same-named documents in the same place, and a HEIC photo of a page.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "data/cartolan_database.h"
#include "index/document_source.h"
#include "index/index_controller.h"
#include "index/tesseract_ocr_service.h"
#include "support/fixtures.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::runTask;

class LibrarySurveyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath("cartolan-index.db")));
  }

  sqlite::Connection& db() { return m_database->connection(); }

  // A granted folder named `name`, made on disk and recorded.
  QString grant(qint64 id, const QString& name) {
    const QString root = m_dir.filePath(name);
    QDir().mkpath(root);
    db().execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (?, ?, ?, 1)", id, root, name);
    return root;
  }

  // The files whose passages hold `word`, as "grant/name".
  QStringList filesWith(const QString& word) {
    sqlite::Statement s = db().prepare(
        "SELECT DISTINCT g.display_name || '/' || f.display_name AS n FROM chunk_fts"
        " JOIN chunk c ON c.id = chunk_fts.rowid JOIN file f ON f.id = c.file_id"
        " JOIN folder_grant g ON g.id = f.folder_grant_id WHERE chunk_fts MATCH ? ORDER BY n");
    s.bindAll(word);
    QStringList names;
    while (s.step()) names << s.row().text(0);
    return names;
  }
  QString statusOf(const QString& name) {
    sqlite::Statement s = db().prepare("SELECT index_status FROM file WHERE display_name = ?");
    s.bindAll(name);
    return s.step() ? s.row().text(0) : QString("none");
  }

  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
};

TEST_F(LibrarySurveyTest, SameNamedDocumentsAtTheSamePlaceInTwoGrantsAreBothReadAndFound) {
  const QString work = grant(1, "Work");
  const QString home = grant(2, "Home");
  ASSERT_TRUE(QFile::copy(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/office/harbour.docx"),
                          work + "/report.docx"));
  QString prose;
  for (int i = 0; i < 20; ++i) prose += QStringLiteral("The cartographer charted every passing schooner. ");
  ASSERT_TRUE(test::makePdf(home + "/Report.pdf", {prose}));
  // Within one folder of one grant the weaker format still stands aside.
  ASSERT_TRUE(QFile::copy(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/office/harbour.docx"),
                          home + "/report.docx"));

  IndexController index(db(), nullptr, std::make_shared<TesseractOcrService>(ocrForPlatform()));
  // The folder granted later is surveyed while the other's files are known.
  runTask(index.surveyGrant(2, home));
  runTask(index.surveyGrant(1, work));
  runTask(index.startIndexing());

  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file WHERE folder_grant_id = 1 AND index_status = 'passA'"), 1);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file WHERE folder_grant_id = 2 AND index_status = 'passA'"), 1);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file WHERE folder_grant_id = 2 AND index_status = 'skipped'"),
            1);
  EXPECT_EQ(filesWith("schooner"), QStringList{"Home/Report.pdf"});
  EXPECT_EQ(filesWith("pier"), QStringList{"Work/report.docx"});
}

TEST_F(LibrarySurveyTest, AHeicPhotoOfAPageIsFoundByAWordOnIt) {
  const TesseractOcrService tesseract = ocrForPlatform();
  ASSERT_TRUE(tesseract.executable().has_value()) << "tesseract is not installed";
  const QString photos = grant(1, "Photos");
  // Stored sideways, as a phone stores a page photographed upright.
  ASSERT_TRUE(test::makeTextPhoto(photos + "/IMG_0412.heic", 1400, 500, "Quartermaster paid the harbour dues"));

  IndexController index(db(), nullptr, std::make_shared<TesseractOcrService>(tesseract));
  runTask(index.surveyGrant(1, photos));
  runTask(index.startIndexing());

  EXPECT_FALSE(index.ocrFailure().has_value());
  EXPECT_EQ(statusOf("IMG_0412.heic"), "passA");
  EXPECT_EQ(filesWith("quartermaster"), QStringList{"Photos/IMG_0412.heic"});
  // Its cover is drawn from the photo too.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file WHERE thumb IS NOT NULL"), 1);
}

}  // namespace
}  // namespace cartolan
