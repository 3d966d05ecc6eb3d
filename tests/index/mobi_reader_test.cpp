// MOBI: a book written by calibre, and synthetic Palm databases for the
// container checks, the header fields, trailing entries, PalmDOC and books
// longer than what one read holds.
#include "index/mobi_reader.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include "index/office_reader.h"
#include "index/reader_test_support.h"
#include "support/bounded_run.h"

using namespace cartolan;

namespace {

void putBe16(QByteArray& data, qsizetype at, quint16 value) { qToBigEndian(value, data.data() + at); }
void putBe32(QByteArray& data, qsizetype at, quint32 value) { qToBigEndian(value, data.data() + at); }

struct MobiBook {
  QByteArray type = "BOOK";
  QByteArray creator = "MOBI";
  quint16 compression = 1;
  quint16 encryption = 0;
  bool mobiHeader = true;
  quint32 headerLength = 232;
  quint32 encoding = 65001;
  quint16 extraFlags = 0;
  QByteArray fullName = "Full Name";
  QList<std::pair<quint32, QByteArray>> exth;
  QList<QByteArray> textRecords = {"<p>Hello</p>"};
  std::optional<quint32> textLength;      // default: the records' total size
  std::optional<quint16> textRecordCount;  // default: the number of records
};

QByteArray makeRecord0(const MobiBook& book) {
  QByteArray record(16, '\0');
  putBe16(record, 0, book.compression);
  quint32 length = 0;
  for (const QByteArray& r : book.textRecords) length += quint32(r.size());
  putBe32(record, 4, book.textLength.value_or(length));
  putBe16(record, 8, book.textRecordCount.value_or(quint16(book.textRecords.size())));
  putBe16(record, 12, book.encryption);
  if (!book.mobiHeader) return record;
  record.append(QByteArray(qsizetype(book.headerLength), '\0'));
  record.replace(16, 4, "MOBI");
  putBe32(record, 20, book.headerLength);
  putBe32(record, 28, book.encoding);
  putBe16(record, 242, book.extraFlags);
  if (!book.exth.isEmpty()) {
    putBe32(record, 128, 0x50);
    QByteArray exth = "EXTH" + QByteArray(8, '\0');
    putBe32(exth, 8, quint32(book.exth.size()));
    for (const auto& [type, data] : book.exth) {
      QByteArray head(8, '\0');
      putBe32(head, 0, type);
      putBe32(head, 4, quint32(8 + data.size()));
      exth += head + data;
    }
    putBe32(exth, 4, quint32(exth.size()));
    record += exth;
  }
  putBe32(record, 84, quint32(record.size()));
  putBe32(record, 88, quint32(book.fullName.size()));
  record += book.fullName;
  return record;
}

QByteArray makeMobi(const MobiBook& book) {
  QList<QByteArray> records = {makeRecord0(book)};
  records += book.textRecords;
  QByteArray file(78, '\0');
  file.replace(0, 4, "Book");
  file.replace(60, 4, book.type);
  file.replace(64, 4, book.creator);
  putBe16(file, 76, quint16(records.size()));
  qsizetype offset = 78 + 8 * records.size() + 2;
  QByteArray list(8 * records.size() + 2, '\0');
  for (qsizetype i = 0; i < records.size(); ++i) {
    putBe32(list, 8 * i, quint32(offset));
    offset += records[i].size();
  }
  file += list;
  for (const QByteArray& r : records) file += r;
  return file;
}

QByteArray palmDoc(const QByteArray& record) {
  QByteArray out;
  palmDocDecompress(record, out);
  return out;
}

}  // namespace

TEST(MobiReader, ReadsABookWrittenByCalibre) {
  const QByteArray bytes =
      cartolan::test::readerFixture("ebooks/voyage.mobi");
  ASSERT_FALSE(bytes.isEmpty());
  // The fixture is what this test is about: PalmDOC, EXTH and trailing entries.
  const qsizetype record0 = qFromBigEndian<quint32>(bytes.constData() + 78);
  ASSERT_EQ(qFromBigEndian<quint16>(bytes.constData() + record0), 2);
  ASSERT_EQ(qFromBigEndian<quint16>(bytes.constData() + record0 + 242), 3);
  ASSERT_TRUE(qFromBigEndian<quint32>(bytes.constData() + record0 + 128) & 0x40);

  const auto doc = extractByExtension(bytes, "mobi");
  ASSERT_TRUE(doc);
  // calibre puts its table of contents after the chapters.
  EXPECT_EQ(doc->text,
            "The Northern Voyage\n\nAstrid Holm\n\nDeparture\n\n"
            "The ship left the harbour at dawn & the gulls followed.\n\n"
            "Fog lay over the fjord; the café by the pier stayed open.\n\nReturn\n\n"
            "Three weeks later the crew came home with salt in their hair.\n\n"
            "The Northern Voyage\n\nDeparture\n\nReturn\n\nTitle Page");
  EXPECT_EQ(doc->metadata.title(), "The Northern Voyage");
  EXPECT_EQ(doc->metadata.author(), "Astrid Holm");
}

TEST(MobiReader, ContainerAndHeaderChecks) {
  const MobiBook good;
  ASSERT_TRUE(extractMobi(makeMobi(good)));

  QByteArray shortFile = makeMobi(good).left(77);
  EXPECT_FALSE(extractMobi(shortFile));
  MobiBook book = good;
  book.type = "TEXt";
  EXPECT_FALSE(extractMobi(makeMobi(book)));
  book = good;
  book.creator = "REAd";
  EXPECT_FALSE(extractMobi(makeMobi(book)));
  book = good;
  book.compression = 17480;  // HUFF/CDIC
  EXPECT_FALSE(extractMobi(makeMobi(book)));
  book = good;
  book.encryption = 2;
  EXPECT_FALSE(extractMobi(makeMobi(book)));

  QByteArray single = makeMobi(good);
  putBe16(single, 76, 1);
  EXPECT_FALSE(extractMobi(single));
  QByteArray decreasing = makeMobi(good);
  putBe32(decreasing, 78 + 8, qFromBigEndian<quint32>(decreasing.constData() + 78) - 1);
  EXPECT_FALSE(extractMobi(decreasing));
  QByteArray beyond = makeMobi(good);
  putBe32(beyond, 78 + 8, quint32(beyond.size() + 1));
  EXPECT_FALSE(extractMobi(beyond));
  QByteArray tooManyRecords = makeMobi(good);
  putBe16(tooManyRecords, 76, 60000);
  EXPECT_FALSE(extractMobi(tooManyRecords));
}

TEST(MobiReader, TitleAndAuthorFromTheHeader) {
  MobiBook book;
  book.exth = {{100, " Astrid Holm "}, {503, "The Voyage"}, {100, "Second Author"}};
  auto doc = extractMobi(makeMobi(book));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, "Hello");
  EXPECT_EQ(doc->metadata.title(), "The Voyage");
  EXPECT_EQ(doc->metadata.author(), "Astrid Holm");

  book.exth = {{100, "Astrid Holm"}};
  doc = extractMobi(makeMobi(book));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->metadata.title(), "Full Name");

  // Windows-1252 for every encoding but 65001, in the name and in the text.
  book.encoding = 1252;
  book.fullName = "Caf\xe9 \x80";
  book.exth = {};
  book.textRecords = {"<p>na\xefve</p>"};
  doc = extractMobi(makeMobi(book));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->metadata.title(), QString::fromUtf16(u"Café €"));
  EXPECT_EQ(doc->text, QString::fromUtf16(u"naïve"));

  // An EXTH record running past record 0 ends the block; what came before stays.
  book = MobiBook();
  book.exth = {{100, "Author"}, {503, "Title"}};
  QByteArray broken = makeMobi(book);
  const qsizetype titleHead = broken.indexOf("Title") - 8;
  putBe32(broken, titleHead + 4, 5000);
  doc = extractMobi(broken);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->metadata.author(), "Author");
  EXPECT_EQ(doc->metadata.title(), "Full Name");

  // Without a MOBI header: the text alone, read as Windows-1252.
  book = MobiBook();
  book.mobiHeader = false;
  book.textRecords = {"caf\xe9"};
  doc = extractMobi(makeMobi(book));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, QString::fromUtf16(u"café"));
  EXPECT_TRUE(doc->metadata.isEmpty());
}

TEST(MobiReader, TextRecordsLengthsAndTrailingEntries) {
  MobiBook book;
  book.compression = 2;
  // Trailing entry "XY" with its size byte (3, first byte marked), and before
  // it one multibyte byte (0 & 3, plus 1) to drop with it.
  book.extraFlags = 3;
  book.textRecords = {QByteArray("<p>one \0XY\x83", 11), QByteArray("two</p>\0XY\x83", 11)};
  book.textLength = 14;
  auto doc = extractMobi(makeMobi(book));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, "one two");

  // Collected text past the text length is cut off; later records are not read.
  book.textLength = 9;
  doc = extractMobi(makeMobi(book));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, "one tw");

  // A record that is all trailing entries is passed over.
  book.textLength = std::nullopt;
  book.textRecords = {QByteArray("\x85", 1), "<p>kept</p>\x81"};
  book.extraFlags = 2;
  doc = extractMobi(makeMobi(book));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, "kept");

  // Only the declared number of text records is read.
  book = MobiBook();
  book.textRecords = {"<p>first</p>", "<p>index</p>"};
  book.textRecordCount = 1;
  doc = extractMobi(makeMobi(book));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, "first");

  // HTML without text gives none, even with a title.
  book = MobiBook();
  book.exth = {{503, "Title"}};
  book.textRecords = {"<p> </p><br/>"};
  EXPECT_FALSE(extractMobi(makeMobi(book)));
  book.textLength = 0;
  book.textRecords = {"<p>text</p>"};
  EXPECT_FALSE(extractMobi(makeMobi(book)));
}

TEST(MobiReader, TrailingSizes) {
  struct Case {
    QByteArray record;
    quint16 flags;
    qsizetype expected;
  };
  const QList<Case> cases = {
      {"abc", 0, 0},
      {QByteArray("abc\x01", 4), 1, 2},             // multibyte: (1 & 3) + 1
      {QByteArray("ab\x82", 3), 2, 2},              // one entry of size 2
      {QByteArray("abc\x01\x02", 5), 2, 5},         // no marked byte in four: a size past the record
      {QByteArray("a\x81\x00\x05", 4), 2, 4},       // size 5 read from three bytes ends past the record
      {QByteArray("a\x00XY\x83", 5), 3, 4},
      {QByteArray("a\x81\x82", 3), 6, 3},           // two entries: 2, then 1 read before it
      {QByteArray("\x01", 1), 1, 1},
      {QByteArray(), 1, 0},
      {QByteArray(), 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mobiTrailingSize(c.record, c.flags), c.expected) << c.record.toHex().toStdString() << " " << c.flags;
}

TEST(MobiReader, PalmDocDecompression) {
  struct Case {
    QByteArray record, expected;
  };
  const QList<Case> cases = {
      {"\xc1", " A"},
      {"abc\x80\x19", "abcabca"},                                // distance 3, length 4
      {"ab\x80\x10", "ababa"},                                  // overlapping copy: distance 2, length 3
      {QByteArray("\x00\x03\x80\xff\xc1z", 6), QByteArray("\x00\x80\xff\xc1z", 5)},
      {QByteArray("x\x05" "ab", 4), "xab"},                     // literal run cut short by the record's end
      {"abc\x80", "abc"},                                        // back-reference without its second byte
      {"abc\x80\x00", "abc"},                                    // distance 0
      {"abc\x80\x20xyz", "abc"},                                 // distance 4 reaches before the output
      {"\x09\x7f", "\x09\x7f"},
  };
  for (const Case& c : cases) EXPECT_EQ(palmDoc(c.record), c.expected) << c.record.toHex().toStdString();

  // Output is appended, its back-references reach only the record's own
  // output, and a limit stops it, inside a copy too.
  QByteArray out = "zz";
  palmDocDecompress("a\x80\x10", out);
  EXPECT_EQ(out, "zza");
  out.clear();
  palmDocDecompress("abc\x80\x19" "def", out, 5);
  EXPECT_EQ(out, "abcab");
  out.clear();
  palmDocDecompress("abc", out, 0);
  EXPECT_EQ(out, "");

  // A damaged record keeps what came before the damage, and the book is still read.
  MobiBook book;
  book.compression = 2;
  book.textRecords = {"<p>good text\x80\x7f", "<p>more</p>"};
  const auto doc = extractMobi(makeMobi(book));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text, "good text\nmore");
}

// A book whose HTML is longer than one piece of the loose-HTML rule reads as
// if it were read whole: every paragraph once, in order, none cut in two.
TEST(MobiReader, LongBooksReadInPiecesLoseNothing) {
  QByteArray html;
  QStringList paragraphs;
  for (int i = 0; html.size() < 9 * 512 * 1024; ++i) {
    const QByteArray word = "p" + QByteArray::number(i);
    html += "<p class='x'>" + word + "</p>";
    paragraphs.append(QString::fromLatin1(word));
  }
  MobiBook book;
  book.textRecords.clear();
  for (qsizetype at = 0; at < html.size(); at += 4096) book.textRecords.append(html.mid(at, 4096));
  const auto doc = extractMobi(makeMobi(book));
  ASSERT_TRUE(doc);
  ASSERT_LT(doc->text.size(), kExtractedTextBudget);
  EXPECT_TRUE(doc->text == paragraphs.join(QStringLiteral("\n\n")));
}

// PalmDOC gives up to five bytes for each byte of the file: a book of under
// 6 MB that expands to some 28 million bytes of short paragraphs gives the
// text up to the budget, and the reader never holds the whole book's HTML or
// its text at once (read whole, it took some 300 MB).
TEST(MobiReader, ABookExpandingPastTheTextBudgetStaysSmall) {
  // Each record: one paragraph written out, then copies of the 16 bytes
  // before, ten bytes at a time (distance 16, length 10).
  const QByteArray seed = "<p>xxxxxxxxx</p>";
  const QByteArray record = seed + QByteArray("\x80\x87").repeated(470000);
  MobiBook book;
  book.compression = 2;
  book.textRecords = QList<QByteArray>(6, record);
  book.textLength = 0xFFFFFFFF;
  const QByteArray bytes = makeMobi(book);
  ASSERT_LT(bytes.size(), 6 * 1024 * 1024);
  QByteArray expanded;
  palmDocDecompress(record, expanded);
  ASSERT_GT(6 * expanded.size(), 28'000'000);

  const auto run = cartolan::test::runBounded(qint64(768) * 1024 * 1024, [&]() -> std::string {
    const auto doc = extractByExtension(bytes, "mobi");
    if (!doc) return "no text";
    if (doc->text.size() != kExtractedTextBudget) return "text of " + std::to_string(doc->text.size()) + " units";
    if (!doc->text.startsWith(QStringLiteral("xxxxxxxxx\n\nxxxxxxxxx"))) return "text changed";
    return {};
  });
  EXPECT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.failure, "");
  EXPECT_LT(run.peakGrowthBytes, qint64(128) * 1024 * 1024);
}
