// Plain-text decoding. The order of the rules matters: a mark beats everything,
// then the UTF-16 guess, then UTF-8, and Windows-1252 takes whatever is left,
// because every byte sequence is valid Windows-1252.
#include "index/text_decoding.h"

#include "data/text_cut.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>

namespace cartolan {

namespace {

enum class ByteOrder { LittleEndian, BigEndian, None };

// Only the first 2048 bytes are looked at, so a long ASCII file with UTF-16
// appended later is never mistaken for UTF-16.
constexpr qsizetype kUtf16SniffBytes = 2048;
constexpr qsizetype kUtf16SniffMinimum = 16;

ByteOrder detectBomlessUtf16(QByteArrayView bytes) {
  const qsizetype m = std::min(bytes.size(), kUtf16SniffBytes);
  if (m < kUtf16SniffMinimum) return ByteOrder::None;
  qsizetype even = 0;
  qsizetype odd = 0;
  for (qsizetype i = 0; i < m; ++i) {
    if (bytes[i] != 0) continue;
    if (i % 2 == 0)
      ++even;
    else
      ++odd;
  }
  const double pairs = double(m / 2);
  if (double(odd) / pairs > 0.66 && even < odd / 4) return ByteOrder::LittleEndian;
  if (double(even) / pairs > 0.66 && odd < even / 4) return ByteOrder::BigEndian;
  return ByteOrder::None;
}

// Code units go in unchanged: lone surrogates and U+0000 stay, a final odd byte is dropped.
QString utf16(QByteArrayView bytes, bool littleEndian, qsizetype start) {
  QString text;
  text.reserve((bytes.size() - start) / 2);
  for (qsizetype i = start; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[littleEndian ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(bytes[littleEndian ? i + 1 : i]);
    text.append(QChar(char16_t(lo | (hi << 8))));
  }
  return text;
}

// Strict: the decoder must not drop a (second) mark, and must not keep a cut-off
// sequence at the end as pending state instead of reporting it.
QString utf8OrFallback(QByteArrayView bytes, bool cut = false) {
  if (cut) {
    // A lead byte among the last three whose sequence runs past the end was
    // cut with the file; what comes before it decides the encoding.
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
      const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back) bytes = bytes.first(bytes.size() - back);
      break;
    }
  }
  QStringDecoder decoder(QStringConverter::Utf8,
                         QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return decodeWindows1252(bytes);
  return text;
}

constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

}  // namespace

char16_t windows1252Char(unsigned char byte) noexcept {
  if (byte >= 0x80 && byte <= 0x9F) return kWindows1252High[byte - 0x80];
  return byte;
}

QString decodeWindows1252(QByteArrayView bytes) {
  QString text(bytes.size(), Qt::Uninitialized);
  QChar* out = text.data();
  for (qsizetype i = 0; i < bytes.size(); ++i) out[i] = QChar(windows1252Char(static_cast<unsigned char>(bytes[i])));
  return text;
}

namespace {

QString decode(const QByteArray& bytes, bool cut) {
  const QByteArrayView view(bytes);
  const qsizetype n = view.size();
  auto at = [&](qsizetype i) { return static_cast<unsigned char>(view[i]); };
  if (n == 0) return QString();
  if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return utf8OrFallback(view.sliced(3), cut);
  if (n >= 2 && at(0) == 0xFF && at(1) == 0xFE) return utf16(view, true, 2);
  if (n >= 2 && at(0) == 0xFE && at(1) == 0xFF) return utf16(view, false, 2);
  switch (detectBomlessUtf16(view)) {
    case ByteOrder::LittleEndian:
      return utf16(view, true, 0);
    case ByteOrder::BigEndian:
      return utf16(view, false, 0);
    case ByteOrder::None:
      break;
  }
  return utf8OrFallback(view, cut);
}

}  // namespace

QString decodeTextBytes(const QByteArray& bytes) { return decode(bytes, false); }

QString decodeTextHead(const QByteArray& head, bool cut, qsizetype maxUnits) {
  QString text = decode(head, cut);
  if (text.size() > maxUnits) {
    text = leftWhole(text, maxUnits);
  } else if (cut && !text.isEmpty() && text.back().isHighSurrogate()) {
    text.chop(1);  // the pair's second half was cut off with the file
  }
  return text;
}

}  // namespace cartolan
