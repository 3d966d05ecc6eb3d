#include "index/pdf_worker_frame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QtEndian>
#include <cstring>

namespace cartolan {
namespace {

constexpr char kMagic[4] = {'C', 'L', 'P', '1'};
constexpr qsizetype kGatherBelow = 4096;
constexpr qsizetype kGatherInto = 65536;

// One header value as compact JSON text. Qt writes a lone value only inside an
// array, so the brackets are cut off again.
QByteArray valueJson(const QJsonValue& value) {
  const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray keyJson(const QString& key) { return valueJson(QJsonValue(key)); }

// The keys of a valid JSON object text in the order they are written, which
// QJsonObject does not keep.
QStringList topLevelKeys(const QByteArray& json) {
  QStringList keys;
  int depth = 0;
  bool keyNext = false;
  for (qsizetype i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      const qsizetype start = i++;
      // The text is valid JSON, so every string ends before the text does.
      for (; json[i] != '"'; ++i)
        if (json[i] == '\\') ++i;
      if (depth == 1 && keyNext) {
        const QByteArray quoted = json.mid(start, i - start + 1);
        keys.append(QJsonDocument::fromJson("[" + quoted + "]").array().at(0).toString());
        keyNext = false;
      }
    } else if (c == '{' || c == '[') {
      keyNext = ++depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      keyNext = true;
    }
  }
  keys.removeDuplicates();
  return keys;
}

std::optional<PdfWorkerHeader> parseHeader(const QByteArray& bytes) {
  QStringDecoder strict(QStringConverter::Utf8);
  (void)QString(strict(bytes));
  if (strict.hasError()) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  PdfWorkerHeader header;
  const QJsonObject object = doc.object();
  for (const QString& key : topLevelKeys(bytes)) header.insert(key, object.value(key));
  return header;
}

}  // namespace

std::optional<qint64> pdfWorkerInteger(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  // toInteger answers its default for anything that is not a whole qint64, so
  // two different defaults agree only on a real integer.
  const qint64 a = value.toInteger(0);
  const qint64 b = value.toInteger(1);
  if (a != b) return std::nullopt;
  return a;
}

QString pdfWorkerValueText(const QJsonValue& value) {
  if (value.isString()) return value.toString();
  if (value.isUndefined() || value.isNull()) return QStringLiteral("null");
  return QString::fromUtf8(valueJson(value));
}

PdfWorkerHeader::PdfWorkerHeader(std::initializer_list<QPair<QString, QJsonValue>> entries) {
  for (const auto& [key, value] : entries) insert(key, value);
}

void PdfWorkerHeader::insert(const QString& key, const QJsonValue& value) {
  for (auto& entry : m_entries) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  m_entries.append({key, value});
}

QJsonValue PdfWorkerHeader::value(const QString& key) const {
  for (const auto& entry : m_entries)
    if (entry.first == key) return entry.second;
  return QJsonValue(QJsonValue::Undefined);
}

bool PdfWorkerHeader::contains(const QString& key) const {
  for (const auto& entry : m_entries)
    if (entry.first == key) return true;
  return false;
}

QStringList PdfWorkerHeader::keys() const {
  QStringList out;
  out.reserve(m_entries.size());
  for (const auto& entry : m_entries) out.append(entry.first);
  return out;
}

QByteArray PdfWorkerHeader::toJson() const {
  QByteArray out = "{";
  for (qsizetype i = 0; i < m_entries.size(); ++i) {
    if (i > 0) out += ',';
    out += keyJson(m_entries[i].first);
    out += ':';
    out += valueJson(m_entries[i].second);
  }
  out += '}';
  return out;
}

std::optional<qint64> PdfWorkerFrame::id() const { return pdfWorkerInteger(header.value(QStringLiteral("id"))); }

QByteArray PdfWorkerFrame::encode() const {
  const QByteArray json = header.toJson();
  QByteArray out(kPdfWorkerFramePrefixBytes + json.size() + payload.size(), Qt::Uninitialized);
  char* p = out.data();
  std::memcpy(p, kMagic, 4);
  qToBigEndian<quint32>(quint32(json.size()), p + 4);
  qToBigEndian<quint32>(quint32(payload.size()), p + 8);
  std::memcpy(p + kPdfWorkerFramePrefixBytes, json.constData(), json.size());
  if (!payload.isEmpty())
    std::memcpy(p + kPdfWorkerFramePrefixBytes + json.size(), payload.constData(), payload.size());
  return out;
}

QString PdfWorkerFrame::toString() const {
  return QStringLiteral("PdfWorkerFrame(") + QString::fromUtf8(header.toJson()) + QStringLiteral(", ") +
         QString::number(payload.size()) + QStringLiteral(" bytes)");
}

QList<PdfWorkerFrame> PdfWorkerFrameReader::add(const QByteArray& chunk) {
  QList<PdfWorkerFrame> frames;
  buffer(chunk);
  while (auto cut = next())
    if (*cut) frames.append(std::move(**cut));
  return frames;
}

QList<std::optional<PdfWorkerFrame>> PdfWorkerFrameReader::cut(const QByteArray& chunk) {
  QList<std::optional<PdfWorkerFrame>> frames;
  buffer(chunk);
  while (auto cut = next()) frames.append(std::move(*cut));
  return frames;
}

void PdfWorkerFrameReader::buffer(const QByteArray& chunk) {
  if (chunk.isEmpty()) return;
  // Tiny chunks (a pipe read a byte at a time) are gathered into the last
  // buffered one, so that the queue does not hold one allocation per byte.
  if (chunk.size() < kGatherBelow && !m_chunks.empty() && m_chunks.back().size() < kGatherInto)
    m_chunks.back().append(chunk);
  else
    m_chunks.push_back(chunk);
  m_buffered += chunk.size();
}

void PdfWorkerFrameReader::peek(char* out, qsizetype count) const {
  qsizetype offset = m_offset;
  for (auto it = m_chunks.begin(); count > 0; ++it) {
    const qsizetype n = std::min(count, it->size() - offset);
    std::memcpy(out, it->constData() + offset, n);
    out += n;
    count -= n;
    offset = 0;
  }
}

void PdfWorkerFrameReader::consume(qsizetype count, char* out) {
  m_buffered -= count;
  while (count > 0) {
    const QByteArray& front = m_chunks.front();
    const qsizetype n = std::min(count, front.size() - m_offset);
    if (out) {
      std::memcpy(out, front.constData() + m_offset, n);
      out += n;
    }
    count -= n;
    m_offset += n;
    if (m_offset == front.size()) {
      m_chunks.pop_front();
      m_offset = 0;
    }
  }
}

std::optional<std::optional<PdfWorkerFrame>> PdfWorkerFrameReader::next() {
  while (m_buffered >= kPdfWorkerFramePrefixBytes) {
    char prefix[kPdfWorkerFramePrefixBytes];
    peek(prefix, kPdfWorkerFramePrefixBytes);
    if (std::memcmp(prefix, kMagic, 4) != 0) {
      consume(1);
      continue;
    }
    const qint64 headerBytes = qFromBigEndian<quint32>(prefix + 4);
    const qint64 payloadBytes = qFromBigEndian<quint32>(prefix + 8);
    if (headerBytes == 0 || headerBytes > kPdfWorkerMaxHeaderBytes || payloadBytes > kPdfWorkerMaxPayloadBytes) {
      // A length out of bounds means these four bytes only looked like a
      // magic, or that the peer wrote what cannot be read: the search goes
      // on from the next byte, and the caller hears of it.
      consume(1);
      return std::optional<PdfWorkerFrame>();
    }
    if (m_buffered < kPdfWorkerFramePrefixBytes + headerBytes + payloadBytes) return std::nullopt;
    consume(kPdfWorkerFramePrefixBytes);
    QByteArray json(headerBytes, Qt::Uninitialized);
    consume(headerBytes, json.data());
    QByteArray payload;
    if (payloadBytes > 0) {
      payload = QByteArray(payloadBytes, Qt::Uninitialized);
      consume(payloadBytes, payload.data());
    }
    if (auto header = parseHeader(json))
      return std::optional<PdfWorkerFrame>(PdfWorkerFrame{std::move(*header), std::move(payload)});
  }
  // Too few bytes for a prefix: keep only what could still begin a magic.
  while (m_buffered >= 4) {
    char first[4];
    peek(first, 4);
    if (std::memcmp(first, kMagic, 4) == 0) break;
    consume(1);
  }
  return std::nullopt;
}

}  // namespace cartolan
