// Big-endian fields are read only after their bounds were checked; every
// length comes from the file and is distrusted.
#include "index/mobi_reader.h"

#include <QList>

#include <algorithm>
#include <limits>

#include "index/markup_text.h"
#include "index/text_decoding.h"

namespace cartolan {

namespace {

constexpr quint32 kUtf8Encoding = 65001;

// Callers check that the field lies inside `data`.
quint16 be16(QByteArrayView data, qsizetype at) {
  return quint16((quint8(data[at]) << 8) | quint8(data[at + 1]));
}

quint32 be32(QByteArrayView data, qsizetype at) {
  return (quint32(quint8(data[at])) << 24) | (quint32(quint8(data[at + 1])) << 16) |
         (quint32(quint8(data[at + 2])) << 8) | quint32(quint8(data[at + 3]));
}

// The four bytes at `at` (ISO 8859-1); empty when fewer remain.
QByteArrayView magic(QByteArrayView data, qint64 at) {
  if (at < 0 || at + 4 > data.size()) return {};
  return data.sliced(qsizetype(at), 4);
}

QString mobiString(QByteArrayView bytes, quint32 encoding) {
  const QString text = encoding == kUtf8Encoding ? QString::fromUtf8(bytes) : decodeWindows1252(bytes);
  return text.trimmed();
}

// The most HTML read from one book. PalmDOC gives up to five bytes for each
// byte of the file, so without it a file of a dozen megabytes would make 64 MB
// of HTML. 64 MiB is some two seconds of the loose-HTML rule, and far more
// than the text budget of any real book needs.
constexpr qint64 kMaxHtmlBytes = qint64(64) * 1024 * 1024;

// The HTML goes through the loose-HTML rule in pieces of about this many
// bytes: the rule's passes hold some 25 bytes of memory for each byte, so a
// piece costs under 100 MB however long the book. A book shorter than this is
// read in one piece.
constexpr qsizetype kHtmlPieceBytes = 4 * 1024 * 1024;

// Where the first piece of `html` (at least kHtmlPieceBytes long) ends: before
// the last paragraph, division or line break that starts in it, else before
// its last tag, so that no tag or entity, and no paragraph where it can be
// helped, is cut in two. A piece without tags ends at a character's start.
qsizetype htmlPieceEnd(const QByteArray& html) {
  const qsizetype from = kHtmlPieceBytes - 1;
  qsizetype cut = 0;
  for (const char* block : {"<p", "<P", "<div", "<DIV", "<br", "<BR"})
    cut = std::max(cut, html.lastIndexOf(block, from));
  if (cut > 0) return cut;
  cut = html.lastIndexOf('<', from);
  if (cut > 0) return cut;
  cut = kHtmlPieceBytes;
  while (cut > 1 && (quint8(html.at(cut)) & 0xC0) == 0x80) --cut;  // a UTF-8 continuation byte
  return cut;
}

struct ExthValues {
  std::optional<QString> author;
  std::optional<QString> title;
};

ExthValues mobiExth(QByteArrayView record0, qint64 start, quint32 encoding) {
  ExthValues found;
  const qint64 size = record0.size();
  if (start < 0 || start + 12 > size || magic(record0, start) != "EXTH") return found;
  const quint32 count = be32(record0, qsizetype(start + 8));
  qint64 at = start + 12;
  for (quint32 i = 0; i < count; ++i) {
    if (at + 8 > size) break;
    const quint32 type = be32(record0, qsizetype(at));
    const quint32 length = be32(record0, qsizetype(at + 4));
    if (length < 8 || at + length > size) break;
    const QByteArrayView data = record0.sliced(qsizetype(at + 8), qsizetype(length - 8));
    if (type == 100 && !found.author) found.author = mobiString(data, encoding);
    if (type == 503 && !found.title) found.title = mobiString(data, encoding);
    at += length;
  }
  return found;
}

}  // namespace

qsizetype mobiTrailingSize(QByteArrayView record, quint16 flags) {
  const qint64 length = record.size();
  qint64 sum = 0;
  for (int bit = 1; bit < 16; ++bit) {
    if (!(flags & (1u << bit))) continue;
    // A backward-encoded size: seven bits per byte, lowest in the last byte;
    // the byte with the high bit set is its first.
    qint64 size = 0;
    int shift = 0;
    for (qint64 i = length - sum - 1, read = 0; i >= 0 && read < 4; --i, ++read) {
      const quint8 byte = quint8(record[qsizetype(i)]);
      size |= qint64(byte & 0x7F) << shift;
      shift += 7;
      if (byte & 0x80) break;
    }
    sum += size;
    if (sum >= length) return qsizetype(length);
  }
  if (flags & 1) {
    const qint64 at = length - sum - 1;
    if (at < 0) return qsizetype(length);
    sum += (quint8(record[qsizetype(at)]) & 3) + 1;
  }
  return qsizetype(std::min(sum, length));
}

void palmDocDecompress(QByteArrayView record, QByteArray& out, qsizetype maxBytes) {
  // Written straight into `out`: a long record must not exist twice. Its own
  // output starts at `start`, and back-references reach no further back.
  const qsizetype start = out.size();
  const qsizetype end = maxBytes < 0 ? std::numeric_limits<qsizetype>::max() : start + maxBytes;
  const qsizetype n = record.size();
  qsizetype i = 0;
  while (i < n && out.size() < end) {
    const quint8 byte = quint8(record[i++]);
    if (byte == 0x00 || (byte >= 0x09 && byte <= 0x7F)) {
      out.append(char(byte));
    } else if (byte <= 0x08) {
      const qsizetype count = std::min<qsizetype>(byte, n - i);
      out.append(record.sliced(i, count));
      i += count;
    } else if (byte >= 0xC0) {
      out.append(' ');
      out.append(char(byte ^ 0x80));
    } else {
      if (i >= n) break;
      const quint16 value = quint16((byte << 8) | quint8(record[i++]));
      const qsizetype distance = (value >> 3) & 0x7FF;
      const int length = (value & 7) + 3;
      if (distance == 0 || distance > out.size() - start) break;
      // One byte at a time: the copy may overlap what it writes.
      for (int k = 0; k < length; ++k) out.append(out.at(out.size() - distance));
    }
  }
  if (out.size() > end) out.truncate(end);
}

std::optional<ExtractedDocument> extractMobi(const QByteArray& bytes) {
  const QByteArrayView file(bytes);
  const qint64 fileSize = file.size();
  if (fileSize < 78 || magic(file, 60) != "BOOK" || magic(file, 64) != "MOBI") return std::nullopt;
  const int recordCount = be16(file, 76);
  if (recordCount < 2 || fileSize < 78 + 8 * qint64(recordCount)) return std::nullopt;

  QList<qint64> offsets;
  offsets.reserve(recordCount + 1);
  for (int i = 0; i < recordCount; ++i) offsets.append(be32(file, 78 + 8 * i));
  offsets.append(fileSize);
  for (int i = 0; i <= recordCount; ++i)
    if (offsets[i] > fileSize || (i > 0 && offsets[i] < offsets[i - 1])) return std::nullopt;
  const auto recordAt = [&](int i) { return file.sliced(qsizetype(offsets[i]), qsizetype(offsets[i + 1] - offsets[i])); };

  const QByteArrayView record0 = recordAt(0);
  if (record0.size() < 16) return std::nullopt;
  const quint16 compression = be16(record0, 0);
  const quint32 textLength = be32(record0, 4);
  const quint16 textRecords = be16(record0, 8);
  if (be16(record0, 12) != 0 || (compression != 1 && compression != 2)) return std::nullopt;

  quint32 encoding = 1252;
  quint16 extraFlags = 0;
  QString title;
  QString author;
  if (record0.size() >= 24 && magic(record0, 16) == "MOBI") {
    const quint32 headerLength = be32(record0, 20);
    if (record0.size() >= 32) encoding = be32(record0, 28);
    if (headerLength >= 228 && record0.size() >= 244) extraFlags = be16(record0, 242);
    if (record0.size() >= 92) {
      const qint64 nameOffset = be32(record0, 84);
      const qint64 nameLength = be32(record0, 88);
      if (nameLength > 0 && nameOffset + nameLength <= record0.size())
        title = mobiString(record0.sliced(qsizetype(nameOffset), qsizetype(nameLength)), encoding);
    }
    if (record0.size() >= 132 && (be32(record0, 128) & 0x40)) {
      const ExthValues exth = mobiExth(record0, 16 + qint64(headerLength), encoding);
      if (exth.title) title = *exth.title;
      if (exth.author) author = *exth.author;
    }
  }

  // The book's HTML is read record by record and goes through the loose-HTML
  // rule a piece at a time, until the text budget is spent.
  const qint64 htmlLimit = std::min<qint64>(textLength, kMaxHtmlBytes);
  QByteArray pending;  // HTML read and not yet turned into text
  qint64 htmlRead = 0;
  QString text;
  bool full = false;
  const auto convert = [&](QByteArrayView html) {
    const QString piece = textFromLooseHtml(mobiString(html, encoding));
    if (!piece.isEmpty()) full = !appendBlockWithinBudget(text, piece);
  };
  const int lastTextRecord = std::min<int>(textRecords, recordCount - 1);
  for (int j = 1; j <= lastTextRecord && htmlRead < htmlLimit && !full; ++j) {
    const QByteArrayView record = recordAt(j);
    const qsizetype trailing = mobiTrailingSize(record, extraFlags);
    if (trailing >= record.size()) continue;
    const QByteArrayView body = record.first(record.size() - trailing);
    const qsizetype before = pending.size();
    const qsizetype room = qsizetype(htmlLimit - htmlRead);
    if (compression == 2)
      palmDocDecompress(body, pending, room);
    else
      pending.append(body.first(std::min(body.size(), room)));
    htmlRead += pending.size() - before;
    while (!full && pending.size() >= kHtmlPieceBytes) {
      const qsizetype cut = htmlPieceEnd(pending);
      convert(QByteArrayView(pending).first(cut));
      pending.remove(0, cut);
    }
  }
  if (!full && !pending.isEmpty()) convert(pending);
  if (text.isEmpty()) return std::nullopt;
  return ExtractedDocument{std::move(text), DocumentMetadata(title, author)};
}

}  // namespace cartolan
