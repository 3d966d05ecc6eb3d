#include "index/chunker.h"

#include <QStringList>

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace cartolan {

namespace {

// One white-space test for paragraphs, sentence breaks and words, the same
// one QString::trimmed() uses, so trimming and splitting always agree.
bool isWhite(QChar c) { return c.isSpace(); }

bool endsSentence(QChar c) {
  return c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?');
}

// A piece of a paragraph: its range in the assembled text and its text.
struct Piece {
  int start;
  int end;
  QString text;
};

// Calls f(start, end) for each paragraph: from a character that is not white
// space up to the next blank line (a line feed, white space, a line feed) or
// the end of the text. One pass: a run of white space after a line feed is
// looked at once, whether or not it holds the second line feed.
template <typename F>
void forEachParagraph(QStringView text, F&& f) {
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (true) {
    while (i < n && isWhite(text[i])) ++i;
    if (i >= n) return;
    const qsizetype start = i;
    qsizetype end = n;
    qsizetype p = i + 1;
    while (p < n) {
      if (text[p] != QLatin1Char('\n')) {
        ++p;
        continue;
      }
      qsizetype q = p + 1;
      bool blankLine = false;
      for (; q < n && isWhite(text[q]); ++q) {
        if (text[q] == QLatin1Char('\n')) {
          blankLine = true;
          break;
        }
      }
      if (blankLine) {
        end = p;
        break;
      }
      p = q;
    }
    f(int(start), int(end));
    i = end;
  }
}

// Calls f(start, end) for each sentence of a trimmed text: the pieces between
// runs of white space that directly follow ".", "!" or "?".
template <typename F>
void forEachSentence(QStringView text, F&& f) {
  const qsizetype n = text.size();
  qsizetype sentenceStart = 0;
  qsizetype i = 0;
  while (i < n) {
    if (!isWhite(text[i]) || i == 0 || !endsSentence(text[i - 1])) {
      ++i;
      continue;
    }
    qsizetype runEnd = i;
    while (runEnd < n && isWhite(text[runEnd])) ++runEnd;
    f(int(sentenceStart), int(i));
    sentenceStart = runEnd;
    i = runEnd;
  }
  if (sentenceStart < n) f(int(sentenceStart), int(n));
}

// Consecutive slices of kSentenceGroup units, the last one shorter, cut
// without regard to words but never between the two halves of a surrogate
// pair: that would leave each slice with half a character, which UTF-8 cannot
// carry. Such a slice keeps the whole character (one unit more) rather than
// losing it, so that it still fills a passage of its own.
void appendHardSlices(QStringView sentence, int offset, QList<Piece>& pieces) {
  const qsizetype n = sentence.size();
  qsizetype pos = 0;
  while (pos < n) {
    qsizetype cut = std::min<qsizetype>(pos + kSentenceGroup, n);
    if (cut < n && sentence[cut - 1].isHighSurrogate() && sentence[cut].isLowSurrogate()) ++cut;
    pieces.append(Piece{offset + int(pos), offset + int(cut), sentence.mid(pos, cut - pos).toString()});
    pos = cut;
  }
}

// Cuts a trimmed paragraph that starts at `offset` into sentence groups of at
// most kSentenceGroup units, and sentences longer than that into hard slices.
// A group's range is its start plus the length of its rejoined text.
QList<Piece> cutParagraph(QStringView paragraph, int offset) {
  QList<Piece> pieces;
  if (paragraph.size() <= kSentenceGroup) {
    pieces.append(Piece{offset, offset + int(paragraph.size()), paragraph.toString()});
    return pieces;
  }
  QString group;
  int groupStart = 0;
  auto giveOutGroup = [&] {
    if (group.isEmpty()) return;
    pieces.append(Piece{offset + groupStart, offset + groupStart + int(group.size()), group});
    group.clear();
  };
  forEachSentence(paragraph, [&](int from, int to) {
    const QStringView sentence = paragraph.sliced(from, to - from);
    if (sentence.size() > kSentenceGroup) {
      giveOutGroup();
      appendHardSlices(sentence, offset + from, pieces);
      return;
    }
    if (group.isEmpty()) {
      group = sentence.toString();
      groupStart = from;
    } else if (group.size() + 1 + sentence.size() > kSentenceGroup) {
      giveOutGroup();
      group = sentence.toString();
      groupStart = from;
    } else {
      group += QLatin1Char(' ');
      group += sentence;
    }
  });
  giveOutGroup();
  return pieces;
}

// Where a piece of pages that starts at `from` ends, when it must give at
// least `room` units and the paragraph runs to `to`: the whole rest when it
// ends within reach, else the first sentence end, line end or white space
// from the target on, else at the edge of reach. Never splits a surrogate pair.
qsizetype pageCut(QStringView text, qsizetype from, qsizetype to, qsizetype room) {
  const qsizetype target = from + room;
  const qsizetype reach = target + kPageCutReach;
  if (to <= reach) return to;
  auto firstFrom = [&](auto&& isCut) -> std::optional<qsizetype> {
    for (qsizetype i = target; i < reach; ++i)
      if (isWhite(text[i]) && isCut(i)) return i;
    return std::nullopt;
  };
  if (auto cut = firstFrom([&](qsizetype i) { return endsSentence(text[i - 1]); })) return *cut;
  if (auto cut = firstFrom([&](qsizetype i) { return text[i] == QLatin1Char('\n'); })) return *cut;
  if (auto cut = firstFrom([](qsizetype) { return true; })) return *cut;
  qsizetype cut = reach;
  if (text[cut - 1].isHighSurrogate() && text[cut].isLowSurrogate()) ++cut;
  return cut;
}

bool isAsciiWordChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
         u == u'_';
}

char16_t asciiLower(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'A' && u <= u'Z') ? char16_t(u + (u'a' - u'A')) : u;
}

// Whether `text` begins with one of the lower-case `words` as a whole word,
// ignoring the case of ASCII letters only.
bool beginsWithWord(QStringView text, std::initializer_list<QLatin1StringView> words) {
  for (QLatin1StringView word : words) {
    if (text.size() < word.size()) continue;
    bool same = true;
    for (qsizetype k = 0; same && k < word.size(); ++k) same = asciiLower(text[k]) == char16_t(word[k].unicode());
    if (same && (text.size() == word.size() || !isAsciiWordChar(text[word.size()]))) return true;
  }
  return false;
}

int countWords(QStringView text) {
  int words = 0;
  bool inWord = false;
  for (QChar c : text) {
    const bool white = isWhite(c);
    if (!white && !inWord) ++words;
    inWord = !white;
  }
  return words;
}

}  // namespace

bool isHeading(QStringView paragraph) {
  const QStringView p = paragraph.trimmed();
  if (p.size() > kHeadingMaxLength) return false;
  if (p.contains(QLatin1Char('\n')) || p.contains(QLatin1Char('\r'))) return false;
  if (beginsWithWord(p, {QLatin1StringView("chapter"), QLatin1StringView("part"),
                         QLatin1StringView("book"), QLatin1StringView("section"),
                         QLatin1StringView("lecture")})) {
    return true;
  }
  if (beginsWithWord(p, {QLatin1StringView("preface"), QLatin1StringView("foreword"),
                         QLatin1StringView("introduction"), QLatin1StringView("contents"),
                         QLatin1StringView("prologue"), QLatin1StringView("epilogue"),
                         QLatin1StringView("appendix"), QLatin1StringView("index"),
                         QLatin1StringView("dedication"), QLatin1StringView("conclusion")})) {
    return true;
  }
  int letters = 0;
  int capitals = 0;
  for (QChar c : p) {
    const QChar upper = c.toUpper();
    const bool cased = c.toLower() != upper;
    if (!cased && !c.isLetter()) continue;
    ++letters;
    // A letter of a script without case (Chinese, Arabic, Thai, Devanagari)
    // is no capital: counted as one, every short paragraph of such a text
    // would be taken for a heading and left out of every passage.
    if (cased && upper == c) ++capitals;
  }
  if (letters == 0) return false;
  if (capitals > kHeadingCapitalShare * letters) return countWords(p) != 2;
  return false;
}

QString chunkOverlapTail(const QString& text) {
  const QStringView t = QStringView(text).trimmed();
  // The last sentence begins after the last break; the text is trimmed, so
  // every run of white space lies between two other characters.
  for (qsizetype i = t.size() - 1; i > 0; --i) {
    if (!isWhite(t[i])) continue;
    qsizetype runStart = i;
    while (runStart > 0 && isWhite(t[runStart - 1])) --runStart;
    if (endsSentence(t[runStart - 1])) return t.sliced(i + 1).toString();
    i = runStart;
  }
  return QString();
}

QList<Chunk> chunkText(const QString& text, ChunkLayout layout) {
  QList<Chunk> chunks;
  QStringList parts;
  int partsLength = 0;
  std::optional<int> start;
  int end = 0;

  auto close = [&] {
    if (parts.isEmpty()) return;
    const QString body = parts.join(QStringLiteral("\n\n"));
    QString passage = body;
    if (!chunks.isEmpty()) {
      const QString tail = chunkOverlapTail(chunks.constLast().text);
      if (!tail.isEmpty()) passage = (tail + QLatin1Char(' ') + body).trimmed();
    }
    chunks.append(Chunk{passage, start.value_or(0), end});
    parts.clear();
    partsLength = 0;
    start.reset();
  };

  auto addPiece = [&](int pieceStart, int pieceEnd, const QString& pieceText) {
    if (!start) start = pieceStart;
    parts.append(pieceText);
    partsLength += int(pieceText.size());
    end = pieceEnd;
    if (partsLength >= kPassageTarget) close();
  };

  const QStringView all(text);
  forEachParagraph(all, [&](int from, int to) {
    const QStringView paragraph = all.sliced(from, to - from).trimmed();
    if (isHeading(paragraph)) {
      close();
      return;
    }
    if (layout == ChunkLayout::Pages) {
      // Pieces are exact slices of the text, so their ranges are exact too.
      qsizetype pos = from;  // a paragraph starts at a character that is not white space
      const qsizetype end = from + paragraph.size();
      while (pos < end) {
        const qsizetype cut = pageCut(all, pos, end, kPassageTarget - partsLength);
        addPiece(int(pos), int(cut), all.sliced(pos, cut - pos).toString());
        pos = cut;
        while (pos < end && isWhite(all[pos])) ++pos;
      }
    } else if (paragraph.size() > kLongParagraph) {
      for (const Piece& piece : cutParagraph(paragraph, from)) addPiece(piece.start, piece.end, piece.text);
    } else {
      addPiece(from, to, paragraph.toString());
    }
  });
  close();
  return chunks;
}

}  // namespace cartolan
