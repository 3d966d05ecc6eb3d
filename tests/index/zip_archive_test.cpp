// The ZIP reader over libzip: exact member lookup, and every failure as "missing".
#include "index/zip_archive.h"

#include <gtest/gtest.h>

#include "index/reader_test_support.h"

#include "index/zip_builder.h"

using namespace cartolan;
using cartolan::test::makeZip;

namespace {

// The archive with its first member's uncompressed size set to 100 in both
// headers: offset 22 of the local header, 24 of the central one.
QByteArray declaringOneHundredBytes(QByteArray bytes) {
  const qsizetype central = bytes.indexOf("PK\x01\x02");
  EXPECT_GT(central, 0);
  for (qsizetype at : {qsizetype(22), central + 24}) {
    bytes[at] = char(100);
    bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
  }
  return bytes;
}

}  // namespace

TEST(ZipArchive, FindsMembersByExactNameAndNeverAFolder) {
  const QByteArray bytes = makeZip({{"word/", {}},
                                    {"word/document.xml", "<doc/>"},
                                    {"Word/Document.xml", "other"},
                                    {"stored.txt", "plain", true}});
  const auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->fileNames(), QStringList({"word/document.xml", "Word/Document.xml", "stored.txt"}));
  EXPECT_EQ(archive->read("word/document.xml"), QByteArray("<doc/>"));
  EXPECT_EQ(archive->read("Word/Document.xml"), QByteArray("other"));
  EXPECT_EQ(archive->read("stored.txt"), QByteArray("plain"));
  EXPECT_FALSE(archive->read("word/"));
  EXPECT_FALSE(archive->read("word"));
  EXPECT_FALSE(archive->read("/word/document.xml"));
  EXPECT_FALSE(archive->read("WORD/DOCUMENT.XML"));
}

TEST(ZipArchive, DecodesMalformedUtf8AsReplacementCharacters) {
  const auto archive = ZipArchive::open(makeZip({{"a.xml", QByteArray("caf\xc3\xa9 \xff!")}}));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->readText("a.xml"), QString::fromUtf16(u"café \uFFFD!"));
}

TEST(ZipArchive, BytesThatAreNoArchiveDoNotOpen) {
  for (const QByteArray& bytes : {QByteArray(), QByteArray("PK\x03\x04 not really"), QByteArray(100, 'x')})
    EXPECT_FALSE(ZipArchive::open(bytes)) << bytes.toHex().toStdString();
}

TEST(ZipArchive, AMemberWithABadChecksumCountsAsMissing) {
  QByteArray bytes = makeZip({{"a.txt", "hello world, stored as it is", true}, {"b.txt", "fine", true}});
  const qsizetype at = bytes.indexOf("hello");
  ASSERT_GT(at, 0);
  bytes[at] = 'J';
  const auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_FALSE(archive->read("a.txt"));
  EXPECT_EQ(archive->read("b.txt"), QByteArray("fine"));
}

// A small archive that inflates far beyond the member cap must not be inflated
// into memory: the member counts as missing and the rest stays readable.
TEST(ZipArchive, MembersOverTheCapCountAsMissing) {
  const QByteArray bomb(ZipArchive::kMaxMemberSize + 1, '\0');
  const QByteArray bytes = makeZip({{"bomb.xml", bomb}, {"small.xml", "<ok/>"}});
  ASSERT_LT(bytes.size(), 2 * 1024 * 1024);
  const auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_FALSE(archive->read("bomb.xml"));
  EXPECT_EQ(archive->read("small.xml"), QByteArray("<ok/>"));

  // A header that understates the size is caught while inflating.
  const QByteArray honest = makeZip({{"big.xml", QByteArray(100000, 'a')}});
  const QByteArray lying = declaringOneHundredBytes(honest);
  const auto small = ZipArchive::open(lying, 1000);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->read("big.xml"));
  EXPECT_FALSE(ZipArchive::open(honest, 1000)->read("big.xml"));
  EXPECT_EQ(ZipArchive::open(honest, 100000)->read("big.xml")->size(), 100000);
}

// A member whose headers declare 100 bytes stops inflating as soon as it
// passes them, not at the member cap: the archive's budget shows how little
// was inflated.
TEST(ZipArchive, AMemberInflatingPastItsDeclaredSizeStopsAtOnce) {
  const QByteArray lying =
      declaringOneHundredBytes(makeZip({{"big.xml", QByteArray(16 * 1024 * 1024, 'a')}, {"ok.xml", "<ok/>"}}));
  const auto archive = ZipArchive::open(lying);
  ASSERT_TRUE(archive);
  qint64 handed = 0;
  EXPECT_FALSE(archive->readPieces("big.xml", [&](QByteArrayView piece) {
    handed += piece.size();
    return true;
  }));
  EXPECT_LE(handed, 100);
  EXPECT_GT(archive->inflateBudgetLeft(), ZipArchive::kInflateBudget - 256 * 1024);
  EXPECT_EQ(archive->read("ok.xml"), QByteArray("<ok/>"));
}

// Every read of every member spends one budget for the whole archive, so one
// stream named again and again cannot inflate without end; a sink that stops
// early is no failure, and the head of a member costs only its head.
TEST(ZipArchive, ReadsSpendOneBudgetPerArchive) {
  const QByteArray bytes = makeZip({{"a.xml", QByteArray(400 * 1024, 'a')}, {"b.xml", "<b/>"}});
  const auto archive = ZipArchive::open(bytes, ZipArchive::kMaxMemberSize, 1024 * 1024);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->readHead("a.xml", 10), QByteArray(10, 'a'));
  EXPECT_EQ(archive->readHead("b.xml", 10), QByteArray("<b/>"));
  EXPECT_TRUE(archive->read("a.xml"));
  EXPECT_TRUE(archive->read("a.xml"));
  EXPECT_FALSE(archive->read("a.xml"));
  EXPECT_EQ(archive->inflateBudgetLeft(), 0);
  EXPECT_FALSE(archive->read("b.xml"));
}

TEST(ZipArchive, AnArchiveWithoutEntriesOpensEmpty) {
  const auto archive = ZipArchive::open(makeZip({}));
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->fileNames().isEmpty());
}
