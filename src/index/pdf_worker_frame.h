// CLP1 frames: the messages between the app and its PDF worker process over
// the worker's standard input and output. A frame is the magic "CLP1", the
// header length J and the payload length P (unsigned 32-bit, big-endian), J
// bytes of UTF-8 JSON object text, then P raw bytes.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

namespace cartolan {

inline constexpr qsizetype kPdfWorkerFramePrefixBytes = 12;
inline constexpr qint64 kPdfWorkerMaxHeaderBytes = 65536;
inline constexpr qint64 kPdfWorkerMaxPayloadBytes = 268435456;

// The value as an integer when it is a JSON number with no fractional part
// that a double holds exactly; none for anything else (text, null, 1.5, 1e300).
std::optional<qint64> pdfWorkerInteger(const QJsonValue& value);

// A header value as text for messages: a string as itself, a missing value or
// null as "null", anything else as its compact JSON text.
QString pdfWorkerValueText(const QJsonValue& value);

// A flat JSON object whose keys keep the order in which they were inserted,
// because the peer and the logs read headers in the order they were written
// (QJsonObject would sort them).
class PdfWorkerHeader {
 public:
  PdfWorkerHeader() = default;
  PdfWorkerHeader(std::initializer_list<QPair<QString, QJsonValue>> entries);

  // Sets `key`: an existing key keeps its place, a new one goes last.
  void insert(const QString& key, const QJsonValue& value);
  // The value under `key`; Undefined when the key is absent.
  QJsonValue value(const QString& key) const;
  bool contains(const QString& key) const;
  QStringList keys() const;
  qsizetype size() const { return m_entries.size(); }

  // Compact JSON text in insertion order, non-ASCII characters as UTF-8.
  QByteArray toJson() const;

  friend bool operator==(const PdfWorkerHeader&, const PdfWorkerHeader&) = default;

 private:
  QList<QPair<QString, QJsonValue>> m_entries;
};

// One message: a header and a payload (empty for every frame but a rendered page).
struct PdfWorkerFrame {
  PdfWorkerHeader header;
  QByteArray payload;

  // The header's "id" when it is a whole number; none otherwise.
  std::optional<qint64> id() const;
  // The frame's bytes: 12 + J + P. The limits are not checked here; the
  // writers keep inside them.
  QByteArray encode() const;
  // "PdfWorkerFrame(<header>, <payload length> bytes)", for diagnostics.
  QString toString() const;
};

// Cuts frames out of one incoming byte stream, fed in chunks of any size.
// Anything that is not a frame (stray text, a cut frame, a damaged length) is
// skipped a byte at a time until the magic appears again; a frame whose header
// is not a UTF-8 JSON object is dropped whole. The reader never fails on input.
class PdfWorkerFrameReader {
 public:
  // Buffers `chunk` and returns the frames it completes, in order; incomplete
  // bytes wait for the next call.
  QList<PdfWorkerFrame> add(const QByteArray& chunk);
  // As add, with a none in the place of every frame that was announced (its
  // magic found) with lengths past the limits: the peer wrote a frame this
  // side cannot read, and whoever waits for it would otherwise wait in vain.
  QList<std::optional<PdfWorkerFrame>> cut(const QByteArray& chunk);
  // Bytes buffered and not yet consumed.
  qsizetype buffered() const { return m_buffered; }

 private:
  // Copies the first `count` buffered bytes into `out` without consuming them.
  void peek(char* out, qsizetype count) const;
  // Removes `count` bytes from the front; copies them into `out` when given.
  void consume(qsizetype count, char* out = nullptr);
  void buffer(const QByteArray& chunk);
  // The next frame, or a none for a refused one; nothing when more bytes are needed.
  std::optional<std::optional<PdfWorkerFrame>> next();

  // Received chunks not yet consumed; the first is consumed up to m_offset.
  // Chunks are released as soon as their last byte is consumed.
  std::deque<QByteArray> m_chunks;
  qsizetype m_offset = 0;
  qsizetype m_buffered = 0;
};

}  // namespace cartolan
