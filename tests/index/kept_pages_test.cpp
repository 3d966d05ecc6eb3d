// What a reading cut short keeps of a file's recognition: pages recognised
// and drawn, kept whole or not at all, for the file as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "index/kept_pages.h"

namespace cartolan {
namespace {

class KeptPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  QString database() const { return m_dir.filePath(QStringLiteral("library.db")); }
  KeptPages of(qint64 fileId, qint64 modifiedAt = 1) {
    return KeptPages(database(), fileId, QStringLiteral("/books/scan.pdf"), 2048, modifiedAt,
                     QStringLiteral("2048-5ca1ab1e"));
  }
  QString folderOf(qint64 fileId) const { return KeptPages::rootOf(database()) + '/' + QString::number(fileId); }

  QTemporaryDir m_dir;
};

OcrPage pageOfTwoLines() {
  OcrPage page;
  page.width = 1700;
  page.height = 2200;
  page.lines = {OcrLine{QStringLiteral("Seven lighthouses — «guard»"), 10, 20, 300, 40, 0.93},
                OcrLine{QStringLiteral("the northern harbour"), 12, 70, 280, 38, std::nullopt}};
  return page;
}

TEST_F(KeptPagesTest, ARecognisedPageComesBackAsItWasAndTakesThePlaceOfItsImage) {
  KeptPages kept = of(7);
  EXPECT_TRUE(kept.keeps());
  EXPECT_FALSE(kept.recognised(1));
  EXPECT_FALSE(QFileInfo::exists(folderOf(7)));  // nothing made before something is kept

  QImage drawn(120, 80, QImage::Format_ARGB32);
  drawn.fill(Qt::white);
  const QString draft = kept.imageDraft(1);
  ASSERT_FALSE(draft.isEmpty());
  ASSERT_TRUE(drawn.save(draft, "png"));
  EXPECT_FALSE(of(7).image(1));  // a draft is not kept
  const auto image = kept.keepImage(1, 120, 80);
  ASSERT_TRUE(image);
  const auto again = of(7).image(1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, image->path);
  EXPECT_EQ(again->width, 120);
  EXPECT_EQ(again->height, 80);

  ASSERT_TRUE(kept.keepRecognised(1, pageOfTwoLines()));
  EXPECT_FALSE(of(7).image(1));
  const auto read = of(7).recognised(1);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 1700);
  EXPECT_EQ(read->height, 2200);
  ASSERT_EQ(read->lines.size(), 2);
  EXPECT_EQ(read->lines[0].text, QStringLiteral("Seven lighthouses — «guard»"));
  EXPECT_EQ(read->lines[0].top, 20);
  EXPECT_DOUBLE_EQ(*read->lines[0].confidence, 0.93);
  EXPECT_EQ(read->lines[1].width, 280);
  EXPECT_FALSE(read->lines[1].confidence);
  EXPECT_FALSE(of(7).recognised(2));
}

// A page's pixels are kept as drawn, whole, until its PNG takes their place.
TEST_F(KeptPagesTest, APagesPixelsComeBackAsDrawnUntilItsImageIsKept) {
  KeptPages kept = of(7);
  RenderedPage drawn;
  drawn.width = 3;
  drawn.height = 2;
  for (int i = 0; i < 3 * 2 * 4; ++i) drawn.bgra.append(char(i * 7));
  EXPECT_FALSE(kept.keepPixels(1, drawn));  // not before the folder is made
  ASSERT_TRUE(kept.ready());
  ASSERT_TRUE(kept.keepPixels(1, drawn));
  EXPECT_TRUE(of(7).hasPixels(1));
  const auto back = of(7).pixels(1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->height, 2);
  EXPECT_EQ(back->bgra, drawn.bgra);
  RenderedPage wrong = drawn;
  wrong.bgra.chop(1);
  EXPECT_FALSE(kept.keepPixels(2, wrong));

  // Cut short: none.
  const QString path = folderOf(7) + QStringLiteral("/page-1.pixels");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  file.resize(file.size() - 1);
  file.close();
  EXPECT_FALSE(of(7).pixels(1));

  // The PNG takes their place.
  ASSERT_TRUE(kept.keepPixels(1, drawn));
  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(Qt::white);
  ASSERT_TRUE(image.save(kept.imageDraft(1), "png"));
  ASSERT_TRUE(kept.keepImage(1, 3, 2));
  EXPECT_FALSE(of(7).hasPixels(1));
  EXPECT_TRUE(of(7).image(1));
}

TEST_F(KeptPagesTest, WhatCannotBeReadBackOrWasKeptForTheFileAsItWasIsNotUsed) {
  {
    KeptPages kept = of(7);
    ASSERT_TRUE(kept.keepRecognised(1, pageOfTwoLines()));
    ASSERT_TRUE(kept.keepRecognised(2, pageOfTwoLines()));
  }
  // Cut short, or not ours: none.
  const QString second = folderOf(7) + QStringLiteral("/page-2.ocr");
  QFile file(second);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  const QByteArray whole = file.readAll();
  file.resize(whole.size() - 3);
  file.close();
  EXPECT_TRUE(of(7).recognised(1));
  EXPECT_FALSE(of(7).recognised(2));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("not a kept page");
  file.close();
  EXPECT_FALSE(of(7).recognised(2));
  of(7).dropPage(1);
  EXPECT_FALSE(of(7).recognised(1));

  // The file changed since: everything kept for it goes.
  ASSERT_TRUE(of(7).keepRecognised(1, pageOfTwoLines()));
  EXPECT_FALSE(of(7, 2).recognised(1));
  EXPECT_FALSE(QFileInfo::exists(folderOf(7)));
  EXPECT_FALSE(of(7).recognised(1));

  // Other bytes at the same place, size and time, another language, or
  // bytes that could not be read: nothing kept is used.
  const auto keptAs = [&](const QString& content, const QString& language) {
    return KeptPages(database(), 7, QStringLiteral("/books/scan.pdf"), 2048, 1, content, language);
  };
  ASSERT_TRUE(keptAs(QStringLiteral("2048-aa"), QStringLiteral("eng")).keepRecognised(1, pageOfTwoLines()));
  EXPECT_TRUE(keptAs(QStringLiteral("2048-aa"), QStringLiteral("eng")).recognised(1));
  EXPECT_FALSE(keptAs(QStringLiteral("2048-bb"), QStringLiteral("eng")).recognised(1));
  ASSERT_TRUE(keptAs(QStringLiteral("2048-aa"), QStringLiteral("eng")).keepRecognised(1, pageOfTwoLines()));
  EXPECT_FALSE(keptAs(QStringLiteral("2048-aa"), QStringLiteral("deu")).recognised(1));
  ASSERT_TRUE(keptAs(QStringLiteral("2048-aa"), QStringLiteral("eng")).keepRecognised(1, pageOfTwoLines()));
  KeptPages unknown = keptAs(QString(), QStringLiteral("eng"));
  EXPECT_FALSE(unknown.recognised(1));
  EXPECT_FALSE(QFileInfo::exists(folderOf(7)));
  EXPECT_TRUE(unknown.needsContent());
  EXPECT_FALSE(unknown.keepRecognised(1, pageOfTwoLines()));
  unknown.setContent(QStringLiteral("2048-aa"));
  EXPECT_TRUE(unknown.keepRecognised(1, pageOfTwoLines()));
  EXPECT_TRUE(keptAs(QStringLiteral("2048-aa"), QStringLiteral("eng")).recognised(1));

  // The fingerprint is of every byte, not of the head alone.
  const QString scan = m_dir.filePath(QStringLiteral("scan.pdf"));
  const auto write = [&](const QByteArray& bytes) {
    QFile out(scan);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(bytes), bytes.size());
  };
  write(QByteArray(200000, 'a'));
  const QString before = KeptPages::contentKey(scan);
  write(QByteArray(199999, 'a') + 'b');
  EXPECT_FALSE(before.isEmpty());
  EXPECT_NE(KeptPages::contentKey(scan), before);
  EXPECT_TRUE(KeptPages::contentKey(m_dir.filePath(QStringLiteral("none.pdf"))).isEmpty());

  // No database file, nothing kept.
  KeptPages none(QString(), 7, QStringLiteral("/books/scan.pdf"), 2048, 1, QStringLiteral("2048-aa"));
  EXPECT_FALSE(none.keeps());
  EXPECT_FALSE(none.keepRecognised(1, pageOfTwoLines()));
  EXPECT_TRUE(none.imageDraft(1).isEmpty());
}

TEST_F(KeptPagesTest, OnlyTheFilesStillToBeReadKeepTheirPages) {
  for (const qint64 id : {3, 4, 5}) ASSERT_TRUE(of(id).keepRecognised(1, pageOfTwoLines()));
  QFile stray(KeptPages::rootOf(database()) + QStringLiteral("/stray"));
  ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
  stray.close();
  EXPECT_EQ(KeptPages::dropAllBut(database(), {4}), 2);
  EXPECT_FALSE(QFileInfo::exists(folderOf(3)));
  EXPECT_TRUE(of(4).recognised(1));
  EXPECT_FALSE(QFileInfo::exists(stray.fileName()));
  // The last file's pages gone, the folder beside the database goes too.
  KeptPages::drop(database(), 4);
  EXPECT_FALSE(QFileInfo::exists(folderOf(4)));
  EXPECT_FALSE(QFileInfo::exists(KeptPages::rootOf(database())));
  EXPECT_EQ(KeptPages::dropAllBut(database(), {}), 0);

  // So it does when a run finds it empty, though files are still to be read
  // (they kept nothing yet).
  ASSERT_TRUE(QDir().mkpath(KeptPages::rootOf(database())));
  EXPECT_EQ(KeptPages::dropAllBut(database(), {8, 9}), 0);
  EXPECT_FALSE(QFileInfo::exists(KeptPages::rootOf(database())));
  // And stays while a file's pages are in it.
  ASSERT_TRUE(of(8).keepRecognised(1, pageOfTwoLines()));
  KeptPages::drop(database(), 9);
  EXPECT_EQ(KeptPages::dropAllBut(database(), {8}), 0);
  EXPECT_TRUE(of(8).recognised(1));
}

}  // namespace
}  // namespace cartolan
