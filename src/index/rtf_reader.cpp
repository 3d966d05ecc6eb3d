// A small scanner over RTF: group depth, a skip depth for destinations whose
// contents are not text, and the handful of control words that carry text.
#include "index/rtf_reader.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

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

}  // namespace

std::optional<ExtractedDocument> extractRtf(const QByteArray& bytes) {
  qsizetype start = 0;
  while (start < bytes.size() && QChar::fromLatin1(bytes.at(start)).isSpace()) ++start;
  if (!bytes.mid(start, 4).startsWith("{\\rt")) return std::nullopt;

  QString text;
  int depth = 0;
  std::optional<int> skipDepth;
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
      if (skipDepth && *skipDepth >= depth) skipDepth.reset();
      --depth;
      if (fallbackLength.size() > 1) fallbackLength.pop_back();
      pendingFallback = 0;
      ++p;
    } else if (c != '\\') {
      if (c != '\r' && c != '\n') {
        groupOpening = false;
        if (pendingFallback > 0)
          --pendingFallback;
        else if (!skipDepth)
          text += QChar::fromLatin1(c);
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
      if (skipDepth) continue;
      if (name.isEmpty()) {
        if (symbol == '*' && opensGroup) {
          skipDepth = depth;
        } else if (symbol == '\r' || symbol == '\n') {
          text += QStringLiteral("\n\n");  // a backslash before a line end is a paragraph mark
        } else if (symbol == '~') {
          text += u' ';
        } else if (symbol == '_') {
          text += u'-';
        }
      } else if (skippedDestinations().contains(name)) {
        skipDepth = depth;
      } else if (name == "par" || name == "pard" || name == "line" || name == "sect" || name == "page") {
        text += QStringLiteral("\n\n");
      } else if (name == "tab" || name == "cell" || name == "nestcell") {
        text += u'\t';
      } else if (name == "row" || name == "nestrow") {
        text += u'\n';
      } else if (const std::optional<char16_t> character = symbolWord(name)) {
        text += QChar(*character);
      } else if (name == "'") {
        if (control->parameter) text += QChar(windows1252Char(static_cast<unsigned char>(*control->parameter)));
      } else if (name == "uc") {
        if (control->parameter && *control->parameter >= 0) fallbackLength.back() = *control->parameter;
      } else if (name == "u") {
        // Negative values (RTF's signed 16-bit form) are not read.
        const qint64 code = control->parameter.value_or(0);
        if (code >= 1 && code <= 0x10FFFF) {
          const char32_t character = char32_t(code);
          text += QString::fromUcs4(&character, 1);
          pendingFallback = fallbackLength.back();
        }
      }
    }
  }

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
