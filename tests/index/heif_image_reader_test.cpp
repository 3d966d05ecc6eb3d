// HEIC photos through the platform's image decoder: real files encoded by
// libheif, decoded by our reader, and damaged ones that must give no picture.
#include "index/heif_image_reader.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <array>

#include "index/document_source.h"
#include "index/image_handle.h"
#include "support/fixtures.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::runTask;

// The pixel at (x, y) of a page: blue, green, red, alpha.
std::array<int, 4> pixelAt(const RenderedPage& page, int x, int y) {
  const auto* p = reinterpret_cast<const uchar*>(page.bgra.constData()) + (qsizetype(y) * page.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

class HeicPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_plain = m_dir.filePath("receipt.heic");
    m_photo = m_dir.filePath("IMG_0412.heic");
    ASSERT_TRUE(test::makeTextImage(m_plain, 1400, 500, kText));
    ASSERT_TRUE(test::makeTextPhoto(m_photo, 1400, 500, kText));
  }

  static constexpr const char* kText = "Quartermaster paid the harbour dues";
  QTemporaryDir m_dir;
  QString m_plain;
  QString m_photo;
};

TEST_F(HeicPictures, PhotosAreDecodedUprightAtTheirSizeWithTheirColours) {
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("heic"));
  // The photo's pixels lie sideways; the turn the file records sets it upright.
  for (const QString& path : {m_plain, m_photo}) {
    SCOPED_TRACE(path.toStdString());
    const QByteArray bytes = test::readFile(path);
    EXPECT_TRUE(looksLikeHeic(bytes));
    // Qt's own reader finds it by name.
    EXPECT_EQ(QImage(path).size(), QSize(1400, 500));

    // Through the document source, as the quick read opens it.
    const std::unique_ptr<DocumentSource> documents = documentsForPlatform();
    auto handle = runTask(documents->open(path, QStringLiteral("heic"), bytes.size()));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->pageCount(), 1);
    const std::optional<RenderedPage> page = runTask(handle->renderPage(1, 700));
    runTask(handle->close());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->width, 700);
    ASSERT_EQ(page->height, 250);
    // White paper (lossy coding leaves it nearly white) in every corner.
    for (const auto& [x, y] : {std::pair{0, 0}, {699, 0}, {0, 249}, {699, 249}}) {
      const auto corner = pixelAt(*page, x, y);
      for (int channel = 0; channel < 3; ++channel) EXPECT_GE(corner[channel], 230) << x << "," << y;
      EXPECT_EQ(corner[3], 255);
    }
    // One line of black writing at the top left, where it was drawn: a picture
    // turned or mirrored the wrong way has it elsewhere.
    int inLine = 0;
    int elsewhere = 0;
    for (int y = 0; y < page->height; ++y)
      for (int x = 0; x < page->width; ++x)
        if (pixelAt(*page, x, y)[1] < 80) ++(y < 50 && x < 480 ? inLine : elsewhere);
    EXPECT_GT(inLine, 500);
    EXPECT_EQ(elsewhere, 0);
  }
}

TEST_F(HeicPictures, DamagedFilesGiveNoPicture) {
  const QByteArray bytes = test::readFile(m_photo);
  ASSERT_FALSE(bytes.isEmpty());
  const QByteArray garbage(4096, '\x5a');
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"the header alone", bytes.left(12)},
      {"cut after its boxes began", bytes.left(200)},
      {"cut in half", bytes.left(bytes.size() / 2)},
      {"a HEIC header before noise", bytes.left(12) + garbage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(decodePicture(c.bytes, 500).has_value());
  }
}

TEST(HeicHeader, OnlyHevcAndPlainHeifBrandsAreClaimed) {
  const QByteArray box("\0\0\0\x18" "ftyp", 8);
  EXPECT_TRUE(looksLikeHeic(box + "heic"));
  EXPECT_TRUE(looksLikeHeic(box + "heix"));
  EXPECT_TRUE(looksLikeHeic(box + "mif1"));
  EXPECT_FALSE(looksLikeHeic(box + "avif"));  // AV1 pictures are another format
  EXPECT_FALSE(looksLikeHeic(box + "isom"));  // an MP4 video
  EXPECT_FALSE(looksLikeHeic(box + "hei"));
  EXPECT_FALSE(looksLikeHeic(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
}

}  // namespace
}  // namespace cartolan
