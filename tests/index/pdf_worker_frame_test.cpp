// CLP1 frames: the writer's exact bytes and the reader's resynchronisation.
#include <gtest/gtest.h>

#include <QtEndian>

#include "index/pdf_worker_frame.h"

using cartolan::PdfWorkerFrame;
using cartolan::PdfWorkerFrameReader;
using cartolan::PdfWorkerHeader;

namespace {

// A frame's bytes with lengths of our choosing, so damaged frames can be built.
QByteArray rawFrame(quint32 headerLength, quint32 payloadLength, const QByteArray& header = {},
                    const QByteArray& payload = {}) {
  // The twelve-byte prefix is the magic, then the header length and the payload length, both
  // big-endian. Neither length is compared with the bytes appended after it, so a case can
  // announce 65537 header bytes and supply none.
  QByteArray out = "CLP1";
  char lengths[8];
  qToBigEndian<quint32>(headerLength, lengths);
  qToBigEndian<quint32>(payloadLength, lengths + 4);
  out.append(lengths, 8);
  return out + header + payload;
}

// Lengths here match the bytes, so a frame built this way with a bad header, such as "[1]", can
// only be refused for its content.
QByteArray frameOf(const QByteArray& header, const QByteArray& payload = {}) {
  return rawFrame(quint32(header.size()), quint32(payload.size()), header, payload);
}

// A header of exactly `size` bytes: {"pad":"xxx…"}.
QByteArray paddedHeader(qsizetype size) {
  // The fixed parts take 8 and 2 bytes, so a size of 65536 gives 65526 x's. A size below 10 cannot
  // be met.
  const QByteArray open = "{\"pad\":\"", close = "\"}";
  return open + QByteArray(size - open.size() - close.size(), 'x') + close;
}

struct ReaderCase {
  const char* name;
  QByteArray input;
  // Runs parallel to payloadSizes: expectFrames uses one index for both, so each case needs as
  // many sizes as headers.
  QList<QByteArray> headers;  // expected frames' headers as written back
  QList<qsizetype> payloadSizes;
  // Noise leaves 3 bytes, one fewer than the magic, because a magic may be split between two
  // chunks. "xCLP1" leaves 4: the stray byte goes and the whole magic stays.
  qsizetype leftOver;  // bytes still buffered at the end
};

QList<ReaderCase> readerCases() {
  // This frame follows the damaged ones to show that the reader finds the next magic after
  // refusing a frame. It is 30 bytes long, 12 of prefix and 18 of header. In the waiting case it
  // is taken for the start of the huge payload, so 12 + 2 + 30 = 44 bytes stay buffered.
  const QByteArray good = frameOf(R"({"id":7,"ok":true})");
  return {
      {"two frames in one chunk", frameOf(R"({"hello":1})") + frameOf(R"({"id":1,"w":2,"h":1})", "BGRABGRA"),
       {R"({"hello":1})", R"({"id":1,"w":2,"h":1})"}, {0, 8}, 0},
      {"text before the frame", "warning: something printed\n" + good, {R"({"id":7,"ok":true})"}, {0}, 0},
      {"header length 0", rawFrame(0, 0) + good, {R"({"id":7,"ok":true})"}, {0}, 0},
      {"header length 65537", rawFrame(65537, 0) + good, {R"({"id":7,"ok":true})"}, {0}, 0},
      {"payload length 268435457", rawFrame(2, 268435457) + good, {R"({"id":7,"ok":true})"}, {0}, 0},
      // At the limit the lengths are believed, so the reader waits for the payload.
      {"payload length 268435456 waits", rawFrame(2, 268435456, "{}") + good, {}, {}, 14 + good.size()},
      {"header of exactly 65536 bytes", frameOf(paddedHeader(65536)) + good, {paddedHeader(65536), R"({"id":7,"ok":true})"},
       {0, 0}, 0},
      {"header that is an array", frameOf("[1]") + good, {R"({"id":7,"ok":true})"}, {0}, 0},
      {"header that is not JSON", frameOf("{\"id\":") + good, {R"({"id":7,"ok":true})"}, {0}, 0},
      {"header that is a JSON string", frameOf("\"hello\"") + good, {R"({"id":7,"ok":true})"}, {0}, 0},
      {"header that is not UTF-8", frameOf("{\"a\":\"\xff\xfe\"}") + good, {R"({"id":7,"ok":true})"}, {0}, 0},
      {"stray byte before a magic", "xCLP1", {}, {}, 4},
      {"three bytes stay", "abc", {}, {}, 3},
      {"noise only", QByteArray(100, 'z'), {}, {}, 3},
      {"null values", frameOf(R"({"id":2,"ok":true,"doc":null})"), {R"({"id":2,"ok":true,"doc":null})"}, {0}, 0},
      // Keys come back in the sender's order, also past nested values and escapes.
      {"sender's key order", frameOf(R"( {"z":{"a":1,"b":[1,{"c":"}"}]}, "a\"b" : "x,y","m":null})"),
       {R"({"z":{"a":1,"b":[1,{"c":"}"}]},"a\"b":"x,y","m":null})"}, {0}, 0},
  };
}

void expectFrames(const ReaderCase& c, const QList<PdfWorkerFrame>& frames, const PdfWorkerFrameReader& reader,
                  const char* mode) {
  SCOPED_TRACE(std::string(c.name) + " (" + mode + ")");
  // A mismatch returns from this helper only, before the indexing below could run past a list; the
  // caller goes on with its next case.
  ASSERT_EQ(frames.size(), c.headers.size());
  for (qsizetype i = 0; i < frames.size(); ++i) {
    // The header is compared as written back, not as received, so the spaces a sender puts around
    // keys and colons do not appear in the expected text.
    EXPECT_EQ(frames[i].header.toJson(), c.headers[i]);
    EXPECT_EQ(frames[i].payload.size(), c.payloadSizes[i]);
  }
  EXPECT_EQ(reader.buffered(), c.leftOver);
}

}  // namespace

TEST(PdfWorkerFrameReader, CasesGiveTheSameFramesWholeAndByteAtATime) {
  for (const ReaderCase& c : readerCases()) {
    PdfWorkerFrameReader whole;
    // The reader is passed by reference and asked for buffered() inside the helper, by which time
    // add has already consumed the input.
    expectFrames(c, whole.add(c.input), whole, "whole");

    PdfWorkerFrameReader bytes;
    QList<PdfWorkerFrame> frames;
    // One reader sees every byte, so magic, lengths, header and payload are each split across
    // calls. Frames are collected over all the calls because any of them may complete one.
    for (qsizetype i = 0; i < c.input.size(); ++i) frames += bytes.add(c.input.mid(i, 1));
    expectFrames(c, frames, bytes, "byte at a time");
  }
}

TEST(PdfWorkerFrameReader, AFrameFedByteAtATimeAppearsOnlyWithItsLastByte) {
  PdfWorkerFrame sent{{{"id", 4}, {"ok", true}, {"w", 1}, {"h", 1}}, QByteArray("\x01\x02\x03\x04", 4)};
  const QByteArray bytes = sent.encode();
  PdfWorkerFrameReader reader;
  // Stops one byte short of the end; the last byte is held back for the call that must deliver the
  // frame.
  for (qsizetype i = 0; i + 1 < bytes.size(); ++i) ASSERT_TRUE(reader.add(bytes.mid(i, 1)).isEmpty()) << i;
  // An empty chunk with one byte still missing must neither complete the frame nor disturb what is
  // buffered.
  EXPECT_TRUE(reader.add(QByteArray()).isEmpty());
  const QList<PdfWorkerFrame> frames = reader.add(bytes.right(1));
  ASSERT_EQ(frames.size(), 1);
  EXPECT_EQ(frames[0].id(), 4);
  EXPECT_EQ(frames[0].payload, sent.payload);
  EXPECT_EQ(reader.buffered(), 0);
}

TEST(PdfWorkerFrame, EncodesKeysInInsertionOrderAndNonAsciiAsItself) {
  PdfWorkerFrame frame{{{"op", "open"}, {"uri", QStringLiteral("/tmp/Ärger €.pdf")}, {"size", QJsonValue()}}, {}};
  // Inserted after construction, so id has to come last in the expected JSON, behind the null
  // size.
  frame.header.insert("id", 12);
  const QByteArray json = QStringLiteral(R"({"op":"open","uri":"/tmp/Ärger €.pdf","size":null,"id":12})").toUtf8();
  // The explicit 12 keeps the zero bytes; without it the array would end after "CLP1" and the
  // write at offset 4 would fall outside it. Bytes 8 to 11 stay zero as the length of the empty
  // payload.
  QByteArray expected("CLP1\0\0\0\0\0\0\0\0", 12);
  // The length counts UTF-8 bytes, not characters: Ä takes two and € three.
  qToBigEndian<quint32>(quint32(json.size()), expected.data() + 4);
  EXPECT_EQ(frame.encode(), expected + json);
  EXPECT_EQ(frame.toString(), QStringLiteral("PdfWorkerFrame(") + QString::fromUtf8(json) + ", 0 bytes)");

  PdfWorkerFrameReader reader;
  const QList<PdfWorkerFrame> back = reader.add(frame.encode());
  ASSERT_EQ(back.size(), 1);
  EXPECT_EQ(back[0].header.value("uri").toString(), QStringLiteral("/tmp/Ärger €.pdf"));
  // A key sent with null and a key never sent must stay distinguishable after the round trip: the
  // first reads as null, the second as undefined.
  EXPECT_TRUE(back[0].header.value("size").isNull());
  EXPECT_TRUE(back[0].header.value("missing").isUndefined());
}

TEST(PdfWorkerFrame, IdIsOnlyAWholeNumber) {
  const struct {
    const char* header;
    // Being whole is judged by value, so 3.0 counts as 3. 9007199254740993 is 2^53 + 1, which a
    // double would round to ...992, so it must be kept as an integer. 1e300 is whole but does not
    // fit in 64 bits, so it gives no id.
    std::optional<qint64> id;
  } cases[] = {
      {R"({"id":3})", 3},
      {R"({"id":3.0})", 3},
      {R"({"id":-2})", -2},
      {R"({"id":9007199254740993})", 9007199254740993},
      {R"({"id":3.5})", std::nullopt},
      {R"({"id":1e300})", std::nullopt},
      {R"({"id":"3"})", std::nullopt},
      {R"({"id":null})", std::nullopt},
      {R"({"hello":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    PdfWorkerFrameReader reader;
    const QList<PdfWorkerFrame> frames = reader.add(frameOf(c.header));
    // Headers without a usable id are still delivered as frames; only id() comes back empty.
    ASSERT_EQ(frames.size(), 1) << c.header;
    EXPECT_EQ(frames[0].id(), c.id) << c.header;
  }
}

// A frame announced with lengths past the limits cannot be read; cut says so
// in its place, so that whoever waits for it hears of it at once.
TEST(PdfWorkerFrameReader, CutMarksAFrameAnnouncedPastTheLimits) {
  const QByteArray good = frameOf(R"({"id":7,"ok":true})");
  // The announced length is true: 26 bytes before the x's, 70580 x's and 2 after them make 70608.
  // The frame is refused for exceeding 65536, not for being damaged.
  const QByteArray tooLong = rawFrame(70608, 0, "{\"id\":3,\"ok\":true,\"text\":\"" + QByteArray(70580, 'x') + "\"}");
  PdfWorkerFrameReader reader;
  const QList<std::optional<PdfWorkerFrame>> cut = reader.cut(good + tooLong + good);
  ASSERT_EQ(cut.size(), 3);
  EXPECT_EQ(cut[0]->id(), 7);
  // The empty entry sits between its neighbours, so the order of the list tells which frame was
  // lost.
  EXPECT_FALSE(cut[1].has_value());
  EXPECT_EQ(cut[2]->id(), 7);
  // Nothing of the refused header lingers: the reader passed over its 70608 bytes to reach the
  // last frame.
  EXPECT_EQ(reader.buffered(), 0);
  // add leaves the refused frame out.
  EXPECT_EQ(PdfWorkerFrameReader().add(tooLong + good).size(), 1);
}
