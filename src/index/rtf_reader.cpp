// A small scanner over RTF: group depth, a skip depth for destinations whose
// contents are not text, and the handful of control words that carry text.
#include "index/rtf_reader.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <utility>
#include <vector>

#include "index/office_reader.h"
#include "index/text_decoding.h"

namespace cartolan {

namespace {

struct RtfControl {
  QByteArray name;  // "'" for the hex escape, empty for a control symbol
  std::optional<qint64> parameter;
  qsizetype next = 0;  // where the scan continues
};

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The control at the backslash at `p`; none for a trailing backslash or a cut-off hex escape.
std::optional<RtfControl> rtfControl(const QByteArray& text, qsizetype p) {
  const qsizetype n = text.size();
  if (p + 1 >= n) return std::nullopt;
  const char first = text.at(p + 1);
  if (first == '\'') {
    if (p + 3 >= n) return std::nullopt;
    RtfControl control{QByteArrayLiteral("'"), std::nullopt, p + 4};
    // Only two plain hex digits count; a sign or anything else gives no byte.
    const int high = hexValue(text.at(p + 2));
    const int low = hexValue(text.at(p + 3));
    if (high >= 0 && low >= 0) control.parameter = high * 16 + low;
    return control;
  }
  if (!isAsciiLetter(first)) return RtfControl{{}, std::nullopt, p + 2};

  qsizetype i = p + 1;
  while (i < n && isAsciiLetter(text.at(i))) ++i;
  RtfControl control{text.mid(p + 1, i - p - 1), std::nullopt, 0};
  bool negative = false;
  if (i < n && text.at(i) == '-') {
    negative = true;
    ++i;
  }
  const qsizetype digitsStart = i;
  qint64 value = 0;
  while (i < n && isDigit(text.at(i))) {
    // Saturate: any value this large is out of range for every use anyway.
    if (value < qint64(1) << 40) value = value * 10 + (text.at(i) - '0');
    ++i;
  }
  if (i > digitsStart) control.parameter = negative ? -value : value;
  if (i < n && text.at(i) == ' ') ++i;
  control.next = i;
  return control;
}

const QSet<QByteArray>& skippedDestinations() {
  static const QSet<QByteArray> kSkipped = {
      "fonttbl",    "colortbl",  "stylesheet",   "info",          "pict",
      "object",     "themedata", "colorschememapping", "latentstyles", "datastore",
      "listtable",  "listoverridetable", "rsidtbl", "generator",    "xmlnstbl"};
  return kSkipped;
}

// Control words that stand for one character of text. Without them words
// glue together ("don\rquote t", "1990\endash 1995").
std::optional<char16_t> symbolWord(const QByteArray& name) {
  static const QHash<QByteArray, char16_t> kSymbols = {
      {"emdash", u'\u2014'},    {"endash", u'\u2013'},    {"lquote", u'\u2018'},  {"rquote", u'\u2019'},
      {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'}, {"bullet", u'\u2022'},  {"emspace", u' '},
      {"enspace", u' '},        {"qmspace", u' '}};
  const auto it = kSymbols.constFind(name);
  return it == kSymbols.constEnd() ? std::nullopt : std::optional(*it);
}

// The code page a document names with "\ansicpgN" for its 8-bit text, when
// it is not Windows-1252 (which the hex escapes are read in by default) and
// the platform can decode it. Word writes the letters of a Cyrillic, Greek,
// Central European or East Asian document in the code page of the system it
// runs on.
std::optional<QStringDecoder> codePageDecoder(qint64 codePage) {
  if (codePage <= 0 || codePage == 1252 || codePage > 65535) return std::nullopt;
  static const QHash<qint64, const char*> kNames = {
      {932, "Shift_JIS"}, {936, "GBK"}, {949, "windows-949"}, {950, "Big5"}};
  const QByteArray name = kNames.contains(codePage) ? QByteArray(kNames.value(codePage))
                                                    : "windows-" + QByteArray::number(codePage);
  QStringDecoder decoder(name.constData(), QStringDecoder::Flag::Stateless);
  if (!decoder.isValid()) return std::nullopt;
  return decoder;
}

// The visible text as it is scanned. 8-bit text (raw bytes and hex escapes)
// is read in the document's code page when it names one; a double-byte
// letter is written as two escapes, or as an escape and a plain character,
// so the bytes wait until something else is written.
class RtfText {
 public:
  void setCodePage(qint64 codePage) {
    flush();
    m_decoder = codePageDecoder(codePage);
  }

  // A character of the file itself, outside any control.
  void raw(char c) {
    m_highSurrogate.reset();
    if (m_decoder) {
      m_bytes += c;
    } else {
      m_text += QChar::fromLatin1(c);
    }
  }

  // The byte of a hex escape.
  void byte(unsigned char b) {
    m_highSurrogate.reset();
    if (m_decoder) {
      m_bytes += char(b);
    } else {
      m_text += QChar(windows1252Char(b));
    }
  }

  // A UTF-16 unit of "\uN". Word writes a character beyond the Basic
  // Multilingual Plane as two of them, a high and a low surrogate; a lone
  // half is dropped.
  void unit(char16_t u) {
    if (QChar::isHighSurrogate(u)) {
      flush();
      m_highSurrogate = u;
      return;
    }
    if (QChar::isLowSurrogate(u)) {
      if (const std::optional<char16_t> high = std::exchange(m_highSurrogate, std::nullopt)) {
        flush();
        m_text += QChar(*high);
        m_text += QChar(u);
      }
      return;
    }
    append(QStringView(&u, 1));
  }

  void append(QStringView s) {
    flush();
    m_text += s;
  }

  QString take() {
    flush();
    return std::move(m_text);
  }

 private:
  void flush() {
    m_highSurrogate.reset();
    if (m_bytes.isEmpty()) return;
    m_text += QString(m_decoder->decode(m_bytes));
    m_bytes.clear();
  }

  QString m_text;
  QByteArray m_bytes;
  std::optional<QStringDecoder> m_decoder;
  std::optional<char16_t> m_highSurrogate;
};

}  // namespace

std::optional<ExtractedDocument> extractRtf(const QByteArray& bytes) {
  qsizetype start = 0;
  while (start < bytes.size() && QChar::fromLatin1(bytes.at(start)).isSpace()) ++start;
  if (!bytes.mid(start, 4).startsWith("{\\rt")) return std::nullopt;

  RtfText out;
  int depth = 0;
  // The depth of the group being skipped, while `skipping`: a flag and a
  // depth, where an optional depth made GCC's optimiser warn of a value used
  // unset.
  bool skipping = false;
  int skipDepth = 0;
  // "\uN" is followed by a fallback for readers without Unicode (\ucN
  // characters, 1 by default, scoped to the group); it is dropped so that
  // every non-ASCII letter does not come out twice.
  std::vector<qint64> fallbackLength{1};
  qint64 pendingFallback = 0;
  // Between a "{" and the group's first control: a group that opens with "\*"
  // is a destination this reader does not know, and it is skipped whole.
  bool groupOpening = false;
  qsizetype p = 0;
  while (p < bytes.size()) {
    const char c = bytes.at(p);
    if (c == '{') {
      groupOpening = true;
      ++depth;
      fallbackLength.push_back(fallbackLength.back());
      pendingFallback = 0;
      ++p;
    } else if (c == '}') {
      if (skipping && skipDepth >= depth) skipping = false;
      --depth;
      if (fallbackLength.size() > 1) fallbackLength.pop_back();
      pendingFallback = 0;
      ++p;
    } else if (c != '\\') {
      if (c != '\r' && c != '\n') {
        groupOpening = false;
        if (pendingFallback > 0)
          --pendingFallback;
        else if (!skipping)
          out.raw(c);
      }
      ++p;
    } else {
      const std::optional<RtfControl> control = rtfControl(bytes, p);
      if (!control) {
        ++p;
        continue;
      }
      const char symbol = bytes.at(p + 1);
      p = control->next;
      const QByteArray& name = control->name;
      const bool opensGroup = std::exchange(groupOpening, false);
      if (pendingFallback > 0) {
        // A hex escape or control symbol is one fallback character; a
        // control word ends the fallback.
        const bool isWord = !name.isEmpty() && name != "'";
        if (!isWord) {
          --pendingFallback;
          continue;
        }
        pendingFallback = 0;
      }
      if (skipping) continue;
      if (name.isEmpty()) {
        if (symbol == '*' && opensGroup) {
          skipping = true;
          skipDepth = depth;
        } else if (symbol == '\r' || symbol == '\n') {
          out.append(u"\n\n");  // a backslash before a line end is a paragraph mark
        } else if (symbol == '~') {
          out.append(u" ");
        } else if (symbol == '_') {
          out.append(u"-");
        }
      } else if (skippedDestinations().contains(name)) {
        skipping = true;
        skipDepth = depth;
      } else if (name == "par" || name == "pard" || name == "line" || name == "sect" || name == "page") {
        out.append(u"\n\n");
      } else if (name == "tab" || name == "cell" || name == "nestcell") {
        out.append(u"\t");
      } else if (name == "row" || name == "nestrow") {
        out.append(u"\n");
      } else if (const std::optional<char16_t> character = symbolWord(name)) {
        out.append(QStringView(&*character, 1));
      } else if (name == "'") {
        if (control->parameter) out.byte(static_cast<unsigned char>(*control->parameter));
      } else if (name == "ansicpg") {
        out.setCodePage(control->parameter.value_or(0));
      } else if (name == "uc") {
        if (control->parameter && *control->parameter >= 0) fallbackLength.back() = *control->parameter;
      } else if (name == "u") {
        // The parameter is a signed 16-bit number: Word writes U+8000 to
        // U+FFFF (Hangul, most CJK ideographs) as negative values.
        const qint64 value = control->parameter.value_or(0);
        const qint64 code = value >= -32768 && value < 0 ? value + 65536 : value;
        if (code >= 1 && code <= 0xFFFF) {
          out.unit(char16_t(code));
          pendingFallback = fallbackLength.back();
        } else if (code > 0xFFFF && code <= 0x10FFFF) {
          const char32_t character = char32_t(code);
          out.append(QString::fromUcs4(&character, 1));
          pendingFallback = fallbackLength.back();
        }
      }
    }
  }

  QString text = out.take();

  static const QRegularExpression kSpaces(QStringLiteral("[ \\t]+"));
  static const QRegularExpression kBlankRun(QStringLiteral("\n{3,}"));
  // A cell separator at the end of a row, or a list's tab before its item,
  // leaves white space at the edge of a line.
  static const QRegularExpression kLineEdges(QStringLiteral("[ \\t]*\n[ \\t]*"));
  text.replace(kSpaces, QStringLiteral(" "));
  text.replace(kLineEdges, QStringLiteral("\n"));
  text.replace(kBlankRun, QStringLiteral("\n\n"));
  text = text.trimmed();
  if (text.isEmpty()) return std::nullopt;
  return ExtractedDocument{text, DocumentMetadata::empty()};
}

}  // namespace cartolan
