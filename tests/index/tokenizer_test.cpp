// The tokenizer against the real Gemma 3 asset built with the project, and
// against tiny vocabularies made with the same converter.
#include "index/tokenizer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include "support/fixtures.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using Ids = std::vector<std::int64_t>;

// The function-local static loads the asset on the first call and every later call gets the same
// object, so the tests here pay for one load. If the load throws, the static stays unset and the
// next call tries again.
std::shared_ptr<const Tokenizer> gemma() {
  static std::shared_ptr<const Tokenizer> tokenizer = Tokenizer::fromFile(Tokenizer::assetPath());
  return tokenizer;
}

// Puts 2 in front and 1 at the end, the places `<bos>` and `<eos>` have in kSpecials below.
Ids withMarkers(Ids ids) {
  ids.insert(ids.begin(), 2);
  ids.push_back(1);
  return ids;
}

// Builds an asset from a tokenizer.json with the given vocabulary (ids in
// order) and merges (rank = place in the list), through tools/build_tokenizer.py.
std::shared_ptr<const Tokenizer> tiny(const QStringList& vocab, const QList<QStringList>& merges) {
  QTemporaryDir dir;
  QJsonObject vocabObject;
  // A JSON object does not keep insertion order, so a token's place in the list survives only as
  // its value. A token listed twice would keep the later id and leave a gap at the earlier one.
  for (int i = 0; i < vocab.size(); ++i) vocabObject.insert(vocab[i], i);
  QJsonArray mergeArray;
  for (const QStringList& m : merges) mergeArray.append(QJsonArray{m[0], m[1]});
  const QJsonObject json{{"model", QJsonObject{{"type", "BPE"}, {"vocab", vocabObject}, {"merges", mergeArray}}}};
  QFile file(dir.filePath("tokenizer.json"));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QJsonDocument(json).toJson());
  // Closing flushes the JSON to disk; the Python process started next reads the file by its path.
  file.close();
  QString err;
  // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
  // function that returns a value.
  EXPECT_EQ(test::runPython(CARTOLAN_SOURCE_DIR "/tools/build_tokenizer.py",
                            {file.fileName(), dir.filePath("tokenizer.bin")}, &err),
            0)
      << err.toStdString();
  return Tokenizer::fromBytes(test::readFile(dir.filePath("tokenizer.bin")));
}

// These take ids 0 to 3, so the first token a test adds gets id 4, and 3 is the id expected for
// unknown text.
const QStringList kSpecials{"<pad>", "<eos>", "<bos>", "<unk>"};

TEST(Tokenizer, MatchesTheReferenceIdsOfTheGoldenTable) {
  const QJsonArray rows = QJsonDocument::fromJson(test::readFile(CARTOLAN_TEST_SOURCE_DIR "/fixtures/tokenizer_golden.json")).array();
  // A missing or unreadable table parses to an empty array, and the loop would then pass without
  // checking anything.
  ASSERT_GT(rows.size(), 10);
  for (const QJsonValue& row : rows) {
    const QString text = row["text"].toString();
    Ids expected;
    for (const QJsonValue& id : row["ids"].toArray()) expected.push_back(id.toInteger());
    EXPECT_EQ(gemma()->bpe(text), expected) << text.toStdString();
    // 254 ids plus the two markers make 256, the most encode keeps; longer rows can only be
    // compared through bpe.
    if (expected.size() <= 254) {
      EXPECT_EQ(gemma()->encode(text), withMarkers(expected)) << text.toStdString();
    }
  }
}

TEST(Tokenizer, WrapsTheTextInMarkersAndKeepsAtMost256Ids) {
  const auto t = gemma();
  EXPECT_EQ(t->tokenCount(), 262144u);
  EXPECT_EQ(t->encode(QString()), (Ids{2, 1}));
  EXPECT_EQ(t->encode("a"), (Ids{2, t->idOf("a"), 1}));

  QString longText;
  for (int i = 0; i < 300; ++i) longText += QString::number(i % 10);  // digits are single tokens
  const Ids all = t->bpe(longText);
  ASSERT_EQ(all.size(), 300u);
  const Ids capped = t->encode(longText);
  ASSERT_EQ(capped.size(), 256u);
  EXPECT_EQ(capped.front(), 2);
  EXPECT_EQ(capped.back(), 1);
  // The cap drops ids from the end of the text, not the end marker: of 300 ids the first 254 stay
  // and 46 go.
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + 254, capped.begin() + 1));
}

TEST(Tokenizer, SpellsUnknownCodePointsAsBytesIncludingLoneSurrogates) {
  const auto t = gemma();
  // A lone high surrogate counts as the code point of its own value, UTF-8 ED A0 80.
  const QString lone = QString(QChar(0xD800));
  EXPECT_EQ(t->bpe(lone), (Ids{t->idOf("<0xED>"), t->idOf("<0xA0>"), t->idOf("<0x80>")}));
}

TEST(Tokenizer, FallsBackToBytesThenToOneUnknownPerRun) {
  // "é" is C3 A9, both with fallback tokens; "ø" is C3 B8 and B8 has none.
  const auto t = tiny(kSpecials + QStringList{"a", "b", "\u2581", "<0xC3>", "<0xA9>"}, {});
  const std::int64_t a = 4, b = 5, c3 = 7, a9 = 8;
  EXPECT_EQ(t->bpe(QString::fromUtf8("aéb")), (Ids{a, c3, a9, b}));
  // C3 has a token of its own, yet "ø" does not come out as c3 and then unknown: one missing byte
  // makes the whole character unknown, and the two neighbours share a single 3.
  EXPECT_EQ(t->bpe(QString::fromUtf8("aøøb")), (Ids{a, 3, b}));
  EXPECT_EQ(t->bpe(QString::fromUtf8("øø")), (Ids{3}));
  EXPECT_EQ(t->bpe(QString::fromUtf8("aø")), (Ids{a, 3}));
}

TEST(Tokenizer, MergesByRankAndLeftmostFirstAmongEqualRanks) {
  const QStringList vocab = kSpecials + QStringList{"a", "b", "\u2581", "aa", "\u2581b", "ab", "aab"};
  // Ranks are 0 for "aa", 1 for "▁b", 2 for "aab" and 3 for "ab". The joined form of each pair is
  // in the vocabulary too.
  const auto t = tiny(vocab, {{"a", "a"}, {"\u2581", "b"}, {"aa", "b"}, {"a", "b"}});
  const std::int64_t a = 4, space = 6, aa = 7, spaceB = 8, ab = 9, aab = 10;
  const struct {
    const char* text;
    Ids ids;
  } cases[] = {
      {"aaa", {aa, a}},                 // the leftmost of two equal candidates merges first
      {"aaaa", {aa, aa}},
      {"a b", {a, spaceB}},             // a, "▁", b before merging
      {"a  b", {a, space, spaceB}},
      {" a ", {space, a, space}},       // leading and trailing spaces are kept
      {"aab", {aab}},                   // "aa" (rank 0) before "ab" (rank 3), then "aab"
      {"ab", {ab}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(t->bpe(QString::fromUtf8(c.text)), c.ids) << c.text;
}

// Eight bytes of magic and three little-endian 32-bit counts, 20 bytes in all, written the same
// way whatever the host's byte order.
QByteArray header(quint32 tokens, quint32 merges, quint32 blob) {
  QByteArray bytes("CARTOK01");
  for (quint32 v : {tokens, merges, blob}) {
    char le[4];
    qToLittleEndian(v, le);
    bytes.append(le, 4);
  }
  return bytes;
}

TEST(Tokenizer, RejectsBrokenAssetsWithTheirMessages) {
  QByteArray wrongMagic = header(0, 0, 0);
  wrongMagic[7] = '2';
  // One token has two offsets, a start and an end. Here the end is 9, past the 4 token bytes.
  QByteArray badOffsets = header(1, 0, 4) + QByteArray("abcd") + QByteArray::fromHex("00000000" "09000000" "00000000");
  // The offsets 0 and 4 fit this time, so loading gets as far as the id, and 7 is out of range
  // when there is one token.
  QByteArray badId = header(1, 0, 4) + QByteArray("abcd") + QByteArray::fromHex("00000000" "04000000" "07000000");
  // The 80 bytes for 3 tokens, 2 merges and 5 token bytes are 20 of header, 5 rounded up to 8, 4
  // offsets and 3 ids of 4 bytes each, and 2 merges of 12.
  const struct {
    QByteArray bytes;
    QString message;
  } cases[] = {
      {QByteArray(19, 'C'), "tokenizer asset is truncated"},
      {wrongMagic, "not a CARTOK01 asset — rebuild with tool/build_tokenizer"},
      {header(3, 2, 5), "tokenizer asset claims 3 tokens and 2 merges, which needs 80 bytes but the file is 20"},
      // Sizes are worked out in 64 bits, so huge counts cannot wrap to a small need.
      {header(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
       "tokenizer asset claims 4294967295 tokens and 4294967295 merges, which needs 90194313220 bytes but the file is 20"},
      {badOffsets, "tokenizer asset has token offsets past its token bytes"},
      {badId, "tokenizer asset has a token id out of range"},
  };
  for (const auto& c : cases) {
    try {
      Tokenizer::fromBytes(c.bytes);
      ADD_FAILURE() << "accepted: " << c.message.toStdString();
    } catch (const TokenizerFormatError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(Tokenizer, ReadsAnAssetThatIsNotAlignedInMemory) {
  const QByteArray asset = test::readFile(Tokenizer::assetPath());
  ASSERT_FALSE(asset.isEmpty());
  QByteArray shifted(1, '\0');
  shifted += asset;
  // fromRawData wraps the memory without copying, so the tokenizer is handed data starting one
  // byte into the buffer. `shifted` must outlive that view, which its earlier declaration ensures.
  const auto t = Tokenizer::fromBytes(QByteArray::fromRawData(shifted.constData() + 1, asset.size()));
  const QString text = QString::fromUtf8("Blåbærgrød med fløde, 🎉 og 1234.");
  EXPECT_EQ(t->encode(text), gemma()->encode(text));
}

TEST(Tokenizer, LoadsTheSharedAssetOncePerProcess) {
  // Both loads are requested before either is waited for, so the second cannot rely on a finished
  // first.
  auto first = Tokenizer::load();
  auto second = Tokenizer::load();
  const auto a = test::runTask(std::move(first));
  const auto b = test::runTask(std::move(second));
  ASSERT_TRUE(a);
  // Comparing shared pointers compares addresses: this asks for the same object, not for two equal
  // tokenizers.
  EXPECT_EQ(a, b);
  EXPECT_EQ(test::runTask(Tokenizer::load()), a);
  EXPECT_EQ(a->encode("Hello, world!"), withMarkers({9259, 236764, 1902, 236888}));
}

}  // namespace
}  // namespace cartolan
