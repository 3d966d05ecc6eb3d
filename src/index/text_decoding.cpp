// Plain-text decoding. The order of the rules matters: a mark beats everything,
// then the UTF-16 guess, then UTF-8, then UTF-32 and UTF-16 that decode
// cleanly, and Windows-1252 takes whatever is left, because every byte
// sequence is valid Windows-1252.
#include "index/text_decoding.h"

#include "data/text_cut.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <optional>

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

// Code points go in as UTF-16; one past U+10FFFF, or a surrogate, becomes
// U+FFFD, and a final part of a unit is dropped.
QString utf32(QByteArrayView bytes, bool littleEndian, qsizetype start) {
  QString text;
  text.reserve((bytes.size() - start) / 4);
  for (qsizetype i = start; i + 3 < bytes.size(); i += 4) {
    char32_t c = 0;
    for (int k = 0; k < 4; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[i + (littleEndian ? 3 - k : k)]);
      c = (c << 8) | byte;
    }
    if (c > 0x10FFFF || QChar::isSurrogate(c)) c = 0xFFFD;
    if (QChar::requiresSurrogates(c)) {
      text.append(QChar(QChar::highSurrogate(c)));
      text.append(QChar(QChar::lowSurrogate(c)));
    } else {
      text.append(QChar(char16_t(c)));
    }
  }
  return text;
}

// Whether every code unit of `bytes` read as UTF-32 is a code point.
bool validUtf32(QByteArrayView bytes, bool littleEndian, qsizetype start) {
  for (qsizetype i = start; i + 3 < bytes.size(); i += 4) {
    char32_t c = 0;
    for (int k = 0; k < 4; ++k) c = (c << 8) | static_cast<unsigned char>(bytes[i + (littleEndian ? 3 - k : k)]);
    if (c > 0x10FFFF || QChar::isSurrogate(c)) return false;
  }
  return true;
}

// A control character no text file holds: the zero bytes of UTF-16 or UTF-32
// read as UTF-8 give them, as do the bytes of a program.
bool isStrayControl(char32_t c) {
  if (c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == 0x08 || c == 0x1B) return false;
  return c < 0x20 || c == 0x7F;
}

// Whether a tenth or more of the characters are stray controls, as in UTF-16
// of Cyrillic (U+0410 is 10 04) or any UTF-32 read as UTF-8; a text with a
// stray control here and there is still the UTF-8 it is.
bool manyStrayControls(const QString& text) {
  const auto controls = std::count_if(text.begin(), text.end(), [](QChar c) { return isStrayControl(c.unicode()); });
  return controls >= 4 && 10 * controls >= text.size();
}

// The scripts a text of one language writes its letters in count as one:
// Japanese mixes kana and kanji. Hangul stays apart: ideographs beside
// hangul are what the bytes of Latin text with accents give.
QChar::Script scriptFamily(QChar::Script script) {
  switch (script) {
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo:
      return QChar::Script_Han;
    default:
      return script;
  }
}

// Whether a text read without a mark decodes cleanly: no unassigned, private
// or formatting characters, no control characters and no broken surrogate
// pairs, and its letters, Latin aside (the ASCII words a text in another
// script holds), all of one script. Latin text read with its bytes paired
// gives ideographs beside characters no text holds (U+2065 for "e " and
// private ones for accented letters), so it does not pass.
bool decodesCleanly(const QString& text, bool pairs) {
  std::optional<QChar::Script> family;
  qsizetype letters = 0;
  qsizetype wide = 0;          // characters from U+0100 on
  qsizetype punctuation = 0;   // of them, general punctuation and symbols' marks
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (c >= 0x100) ++wide;
    // A space after a letter, read as a pair, gives U+20xx.
    if (c >= 0x2000 && c <= 0x20FF) ++punctuation;
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    switch (QChar::category(c)) {
      case QChar::Other_NotAssigned:
      case QChar::Other_PrivateUse:
      case QChar::Other_Surrogate:
        return false;
      case QChar::Other_Format:
        // Zero-width spaces and joiners, soft hyphens, and a mark inside the text.
        if (c != 0x00AD && !(c >= 0x200B && c <= 0x200F) && c != 0xFEFF) return false;
        break;
      case QChar::Other_Control:
        if (isStrayControl(c) || (c >= 0x80 && c <= 0x9F)) return false;
        break;
      default:
        break;
    }
    if (!QChar::isLetter(c)) continue;
    ++letters;
    const QChar::Script script = scriptFamily(QChar::script(c));
    if (script == QChar::Script_Latin || script == QChar::Script_Common || script == QChar::Script_Inherited) continue;
    if (!family) family = script;
    if (*family != script) return false;
  }
  // Dashes, quotation marks and ellipses are a few characters in a hundred
  // of a text; the spaces of Latin text read in pairs (`pairs`: as UTF-16)
  // are one in ten.
  return letters > 0 && (!pairs || 12 * punctuation < wide);
}

// Of two readings of a text's byte pairs, the one whose characters share
// fewer first bytes: a script lies in a few blocks of 256, the bytes after
// them anywhere (hiragana are U+30xx, which swapped give ideographs of every
// block).
qsizetype distinctHighBytes(const QString& text) {
  std::array<bool, 256> seen{};
  qsizetype distinct = 0;
  for (QChar c : text) {
    bool& high = seen[c.unicode() >> 8];
    if (!high) ++distinct;
    high = true;
  }
  return distinct;
}

// The characters a text in a wide encoding seldom holds but its bytes in
// the other order often give: those whose second byte is a control
// character (the high bytes of a letter below U+2000: Cyrillic is U+04xx),
// the ideographic commas and stops aside; Latin letters beyond ASCII, which
// the commas and stops give (U+3001 swapped is U+0130); and digits, symbols
// and punctuation beyond ASCII but those of Chinese and Japanese.
qsizetype strangeCharacters(const QString& text) {
  return std::count_if(text.begin(), text.end(), [](QChar c) {
    const char16_t u = c.unicode();
    const bool eastAsianPunctuation = (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF);
    if ((u & 0xFF) < 0x20 && !eastAsianPunctuation) return true;
    if (u < 0x80 || eastAsianPunctuation || c.isSpace() || c.isMark()) return false;
    return !c.isLetter() || c.script() == QChar::Script_Latin;
  });
}

// Whether reading `text` is likelier than reading `other`, the same bytes in
// the other order: fewer blocks of 256, then fewer strange characters.
bool likelierOrder(const QString& text, const QString& other) {
  const qsizetype blocks = distinctHighBytes(text);
  const qsizetype otherBlocks = distinctHighBytes(other);
  if (blocks != otherBlocks) return blocks < otherBlocks;
  return strangeCharacters(text) < strangeCharacters(other);
}

// Whether four in five pairs of bytes or more, leaving out those with a zero
// byte (a character below U+0100 in UTF-16), are two printable ASCII bytes.
// So are nearly all of them in an ASCII or a Latin-1 text, whose pairs read
// as UTF-16 give ideographs and kana. In UTF-16 of another script fewer are:
// none of Cyrillic (U+04xx) or hangul (U+ACxx and up), about a third of the
// ideographs, and at most three in four of hiragana (U+3041 to U+307E), so
// that a Japanese page has about one in two.
bool mostlyPrintablePairs(QByteArrayView bytes) {
  auto printable = [](unsigned char b) { return (b >= 0x20 && b <= 0x7E) || b == u'\t' || b == u'\n' || b == u'\r'; };
  qsizetype pairs = 0;
  qsizetype printablePairs = 0;
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    if (a == 0 || b == 0) continue;
    ++pairs;
    if (printable(a) && printable(b)) ++printablePairs;
  }
  return 5 * printablePairs >= 4 * pairs;
}

// Whether one byte of nearly every pair, the same one of each, is a tab, a
// line break, a vertical tab or a form feed (or a zero byte, for spaces and
// ASCII punctuation), and the other byte of many pairs is a character: the
// high bytes of the scripts of India from U+0900 to U+0DFF in UTF-16, which
// single-byte text never has after each of its characters. Blank lines are
// no such text, and single digits one to a line or a cell ("0\n2\n") are
// the numbers they read as, though their pairs are letters of Gurmukhi or
// Devanagari too. Gives the byte order in which the breaks are the high
// bytes, or none. Looks at the first 2048 bytes only.
ByteOrder breakAfterEveryCharacter(QByteArrayView bytes) {
  const qsizetype m = std::min(bytes.size(), kUtf16SniffBytes) / 2 * 2;
  const qsizetype pairs = m / 2;
  if (pairs < 2) return ByteOrder::None;
  auto isBreak = [](unsigned char b) { return b >= 0x09 && b <= 0x0D; };
  for (qsizetype high : {0, 1}) {
    qsizetype breaks = 0;
    qsizetype zeros = 0;
    qsizetype characters = 0;  // pairs of a break and a character
    bool numbers = true;       // digits between tabs and line ends
    for (qsizetype i = 0; i < m; i += 2) {
      const auto b = static_cast<unsigned char>(bytes[i + high]);
      const auto other = static_cast<unsigned char>(bytes[i + 1 - high]);
      if (b == 0) ++zeros;
      if (!isBreak(b)) {
        numbers = false;
        continue;
      }
      ++breaks;
      if (other != 0 && !isBreak(other)) ++characters;
      if (b == 0x0B || b == 0x0C || other < '0' || other > '9') numbers = false;
    }
    if (numbers) continue;
    if (2 * breaks >= pairs && 10 * (breaks + zeros) >= 9 * pairs && 3 * characters >= pairs)
      return high == 1 ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
  }
  return ByteOrder::None;
}

// How a byte reads in single-byte prose (Windows-1252).
enum class ProseByte { Never, Lower, Upper, Digit, Space, Joiner, Sign };

ProseByte proseByte(unsigned char b) {
  if (b == u'\t' || b == u'\n' || b == u'\r' || b == u'\f' || b == u' ' || b == 0xA0) return ProseByte::Space;
  if (b < 0x20 || b == 0x7F) return ProseByte::Never;
  if (b >= u'0' && b <= u'9') return ProseByte::Digit;
  if (b >= u'a' && b <= u'z') return ProseByte::Lower;
  if (b >= u'A' && b <= u'Z') return ProseByte::Upper;
  if (b < 0x80) return ProseByte::Joiner;  // ASCII punctuation: "it's", "and/or", "e.g."
  switch (b) {
    // Unassigned in Windows-1252: no text written in it holds them.
    case 0x81: case 0x8D: case 0x8F: case 0x90: case 0x9D:
      return ProseByte::Never;
    case 0x8A: case 0x8C: case 0x8E: case 0x9F:  // Š Œ Ž Ÿ
      return ProseByte::Upper;
    case 0x83: case 0x9A: case 0x9C: case 0x9E:  // ƒ š œ ž
      return ProseByte::Lower;
    case 0x92: case 0x96: case 0x97: case 0xB7:  // ’ – — ·, also inside words
      return ProseByte::Joiner;
    case 0xD7: case 0xF7:  // × ÷
      return ProseByte::Sign;
    default:
      break;
  }
  if (b >= 0xC0 && b <= 0xDE) return ProseByte::Upper;
  if (b >= 0xDF) return ProseByte::Lower;
  return ProseByte::Sign;  // quotation marks, €, …, •, ™, and the Latin-1 signs
}

// Whether bytes read one at a time are prose of a Latin script: no byte that
// a single-byte text never holds (controls, DEL, the five unassigned ones),
// and no quotation mark or other sign between two letters; an apostrophe, a
// dash, a middle dot or ASCII punctuation may join the letters of a word, and
// names hold capitals and digits inside them ("GmbH", "iPad", "B2B"), the
// capitals after a small letter of ASCII. Text in a wide encoding read this
// way breaks one of these in a few characters: its high bytes are controls
// below U+2000, a digit after every letter for kana ("0" for U+30xx: "B0D0"),
// and letters, signs and punctuation at random for ideographs and hangul,
// each beside a low byte of any value.
bool singleByteProse(QByteArrayView bytes) {
  auto kindAt = [&bytes](qsizetype i) { return proseByte(static_cast<unsigned char>(bytes[i])); };
  auto isLetter = [](ProseByte kind) { return kind == ProseByte::Lower || kind == ProseByte::Upper; };
  auto ascii = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]) < 0x80; };
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const ProseByte kind = kindAt(i);
    if (kind == ProseByte::Never) return false;
    if (i == 0) continue;
    // The inner capitals of names follow a small letter of ASCII.
    if (kind == ProseByte::Upper && kindAt(i - 1) == ProseByte::Lower && !ascii(i - 1)) return false;
    if (i + 1 >= bytes.size() || !isLetter(kindAt(i - 1)) || !isLetter(kindAt(i + 1))) continue;
    if (kind == ProseByte::Sign) return false;
    // A letter and a digit in turn, twice over.
    if (kind == ProseByte::Digit && i + 2 < bytes.size() && kindAt(i + 2) == ProseByte::Digit) return false;
  }
  return true;
}

// Whether a byte of 0x80 or more leads a character of Shift-JIS (Windows'
// code page 932) whose second byte is `trail`: the cells of JIS X 0208 that
// hold characters (signs, digits, Latin letters, kana, Greek, Cyrillic, box
// lines, kanji of both levels) and NEC's and IBM's additions, each where it
// is written with those bytes (not NEC's copies of IBM's). Half-width
// katakana stand alone.
bool shiftJisPair(unsigned char lead, unsigned char trail) {
  if (trail < 0x40 || trail == 0x7F || trail > 0xFC) return false;
  auto in = [trail](unsigned char first, unsigned char last) { return trail >= first && trail <= last; };
  switch (lead) {
    case 0x81:
      return in(0x40, 0xAC) || in(0xB8, 0xBF) || in(0xC8, 0xCE) || in(0xDA, 0xE8) || in(0xF0, 0xF7) || trail == 0xFC;
    case 0x82: return in(0x4F, 0x58) || in(0x60, 0x79) || in(0x81, 0x9A) || in(0x9F, 0xF1);
    case 0x83: return in(0x40, 0x96) || in(0x9F, 0xB6) || in(0xBF, 0xD6);
    case 0x84: return in(0x40, 0x60) || in(0x70, 0x91) || in(0x9F, 0xBE);
    case 0x87: return in(0x40, 0x5D) || in(0x5F, 0x75) || in(0x7E, 0x8F) || in(0x93, 0x94) || in(0x98, 0x99);
    case 0x88: return trail >= 0x9F;
    case 0x98: return trail <= 0x72 || trail >= 0x9F;
    case 0xEA: return trail <= 0xA4;
    case 0xFA: return trail <= 0x49 || in(0x55, 0x57) || trail >= 0x5C;
    case 0xFC: return trail <= 0x4B;
    default:
      return (lead >= 0x89 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xE9) || lead == 0xFB;
  }
}

// Whether the bytes are text in one of the double-byte encodings of East
// Asia, which this reader takes as Windows-1252: Shift-JIS, or EUC (GB2312,
// EUC-KR, EUC-JP: both bytes of a character from 0xA1 to 0xFE), with one such
// character or more, ASCII between them and no control character. Read as
// UTF-16 their pairs give ideographs of another meaning (Shift-JIS's kana,
// 82 A0, are U+82A0) or hangul (GB2312's common ideographs, B0 A1 to D7 F9);
// UTF-16 of a script itself seldom pairs its bytes this way, having control
// characters, zero bytes, kana (U+30xx, whose high byte no such character
// follows) or bytes of every value. A file cut short may end inside a
// character. Looks at the first 2048 bytes only.
bool legacyDoubleByte(QByteArrayView bytes, bool cut) {
  bytes = bytes.first(std::min(bytes.size(), kUtf16SniffBytes));
  if (bytes.size() == kUtf16SniffBytes) cut = true;
  auto valid = [&bytes, cut](bool shiftJis) {
    qsizetype doubles = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b < 0x80) {
        if ((b < 0x20 && b != u'\t' && b != u'\n' && b != u'\r') || b == 0x7F) return false;
        continue;
      }
      if (shiftJis && b >= 0xA1 && b <= 0xDF) continue;  // half-width katakana
      if (i + 1 == bytes.size()) return cut && doubles > 0;
      const auto trail = static_cast<unsigned char>(bytes[i + 1]);
      if (shiftJis ? !shiftJisPair(b, trail) : b < 0xA1 || b > 0xFE || trail < 0xA1 || trail > 0xFE) return false;
      ++doubles;
      ++i;
    }
    return doubles > 0;
  };
  return valid(true) || valid(false);
}

// Text without a mark that is no UTF-8, or UTF-8 only with many control
// characters in it: UTF-32 or UTF-16 in either order, when one of them
// decodes cleanly. UTF-16 of letters beyond Latin (Japanese, Cyrillic) has
// too few zero bytes for the guess above. A file cut short may end inside a
// unit, so only a whole file must fill its last one.
std::optional<QString> unmarkedWideText(QByteArrayView bytes, bool cut) {
  if (bytes.size() < kUtf16SniffMinimum) return std::nullopt;
  if (cut || bytes.size() % 4 == 0) {
    for (bool little : {true, false}) {
      if (!validUtf32(bytes, little, 0)) continue;
      QString text = utf32(bytes, little, 0);
      if (decodesCleanly(text, false)) return text;
    }
  }
  if (!cut && bytes.size() % 2 != 0) return std::nullopt;
  if (legacyDoubleByte(bytes, cut)) return std::nullopt;
  const ByteOrder breaks = breakAfterEveryCharacter(bytes);
  if (breaks == ByteOrder::None && (mostlyPrintablePairs(bytes) || singleByteProse(bytes))) return std::nullopt;
  std::optional<QString> clean;
  for (bool little : {true, false}) {
    if (breaks != ByteOrder::None && little != (breaks == ByteOrder::LittleEndian)) continue;
    QString text = utf16(bytes, little, 0);
    if (cut && !text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
    if (!decodesCleanly(text, true)) continue;
    if (!clean || likelierOrder(text, *clean)) clean = std::move(text);
  }
  return clean;
}

// Whether a short text is words of one script: letters, marks and spaces,
// with ASCII digits and punctuation between them, every letter of one script.
// A `wide` reading must hold a letter, none of them Latin; a single-byte one
// may be digits and punctuation alone. The bytes of a word in another script
// read one at a time give control characters or symbols beside letters (the
// Windows-1252 bytes 0x80 to 0x9F), and a word's bytes read in pairs give
// symbols or the letters of several scripts.
bool wordsOfOneScript(const QString& text, bool wide) {
  std::optional<QChar::Script> family;
  bool letters = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') continue;
    if (c < 0x80 && QChar::isPrint(c) && !QChar::isLetter(c)) continue;
    // The commas, stops and brackets of Chinese and Japanese.
    if (wide && c >= 0x3001 && c <= 0x3011 && c != 0x3004) continue;
    if (QChar::isMark(c)) continue;
    if (!QChar::isLetter(c)) return false;
    letters = true;
    const QChar::Script script = scriptFamily(QChar::script(c));
    if (script == QChar::Script_Common || script == QChar::Script_Inherited) continue;
    if (wide && script == QChar::Script_Latin) return false;
    if (!family) family = script;
    if (*family != script) return false;
  }
  return letters || !wide;
}

// A whole file shorter than the UTF-16 guess looks at, such as one word:
// UTF-32 or UTF-16 in either order when that reading is words of one script
// other than Latin and the single-byte reading (`single`, UTF-8 when `utf8`)
// is not words, nor prose with its typographic signs. That reading must show
// it: bytes no single-byte text holds (control characters, the high bytes of
// letters below U+2000 and the zero bytes of UTF-32; DEL; the five bytes
// Windows-1252 leaves unassigned), or, for a word of three characters or
// more, Windows-1252's signs of bytes 0x80 to 0x9F (the high bytes of
// ideographs). UTF-8 with a character beyond ASCII is UTF-8. A Latin word stored in UTF-16 keeps its single-byte reading, zero
// bytes and all: too few bytes tell its order.
std::optional<QString> shortWideText(QByteArrayView bytes, const QString& single, bool utf8) {
  if (bytes.size() < 2) return std::nullopt;
  // A line break after every character is no single-byte text, whatever
  // its characters between the breaks, and tells the byte order.
  const ByteOrder breaks = breakAfterEveryCharacter(bytes);
  if (breaks == ByteOrder::None && wordsOfOneScript(single, false)) return std::nullopt;
  // Prose with its typographic signs ("“cool”", "„Haus“") stays single-byte.
  if (breaks == ByteOrder::None && !utf8 && singleByteProse(bytes)) return std::nullopt;
  bool controls = breaks != ByteOrder::None;
  bool signs = false;
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    // Bytes no single-byte text holds count as its control characters do.
    if (isStrayControl(b) || proseByte(b) == ProseByte::Never) controls = true;
    if (b >= 0x80 && utf8) return std::nullopt;
    if (b >= 0x80 && b <= 0x9F) signs = true;
  }
  if ((!controls && !signs) || legacyDoubleByte(bytes, false)) return std::nullopt;
  const qsizetype fewest = controls ? 1 : 3;
  if (bytes.size() % 4 == 0) {
    for (bool little : {true, false}) {
      if (!validUtf32(bytes, little, 0)) continue;
      QString text = utf32(bytes, little, 0);
      if (text.size() >= fewest && decodesCleanly(text, false) && wordsOfOneScript(text, true)) return text;
    }
  }
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::optional<QString> clean;
  for (bool little : {true, false}) {
    if (breaks != ByteOrder::None && little != (breaks == ByteOrder::LittleEndian)) continue;
    QString text = utf16(bytes, little, 0);
    // ASCII in UTF-16 read in the other order gives ideographs (U+6100 for
    // "a"): a file that is Latin words in one order is no other text.
    if (wordsOfOneScript(text, false) && !wordsOfOneScript(text, true)) return std::nullopt;
    if (text.size() < fewest || !decodesCleanly(text, true) || !wordsOfOneScript(text, true)) continue;
    if (!clean || likelierOrder(text, *clean)) clean = std::move(text);
  }
  return clean;
}

// Strict: the decoder must not drop a (second) mark, and must not keep a cut-off
// sequence at the end as pending state instead of reporting it.
// After a UTF-8 mark the text is UTF-8 or nothing (`marked`); without one,
// UTF-32 and UTF-16 are tried before Windows-1252.
QString utf8OrFallback(QByteArrayView bytes, bool cut, bool marked) {
  const QByteArrayView whole = bytes;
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
  const bool utf8 = !decoder.hasError();
  if (!marked && !cut && whole.size() < kUtf16SniffMinimum) {
    QString single = utf8 ? std::move(text) : decodeWindows1252(bytes);
    if (std::optional<QString> wide = shortWideText(whole, single, utf8)) return *std::move(wide);
    return single;
  }
  // UTF-16 of the scripts of India is ASCII and breaks to UTF-8.
  if (utf8 && (marked || (!manyStrayControls(text) && breakAfterEveryCharacter(whole) == ByteOrder::None)))
    return text;
  if (!marked)
    if (std::optional<QString> wide = unmarkedWideText(whole, cut)) return *std::move(wide);
  return utf8 ? text : decodeWindows1252(bytes);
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
  if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return utf8OrFallback(view.sliced(3), cut, true);
  // The UTF-32 little-endian mark begins as the UTF-16 one does; a UTF-16
  // file whose first character is U+0000 is told by code units that are no
  // code points.
  if (n >= 4 && at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0 && validUtf32(view, true, 4))
    return utf32(view, true, 4);
  if (n >= 4 && at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) return utf32(view, false, 4);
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
  return utf8OrFallback(view, cut, false);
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
