/*
 * Cuts a document in two independent steps: docBlocks() goes through the lines and gives blocks,
 * and docRuns() later cuts one block's text into styled runs. Block texts keep their inline marks,
 * so a caller has to pass them through docRuns() before showing them. Both steps first replace
 * lone surrogates, since the patterns would otherwise match nothing. The patterns are built once,
 * on first use, and shared by later calls.
 */
#include "ui/shell/doc_blocks.h"

#include <QRegularExpression>

namespace cartolan {

namespace {

// White space inside a character class, and "any character but a line end":
// PCRE's own \s and . differ from them (\s leaves out the byte-order mark and
// most Unicode spaces; . takes CR and the Unicode line separators).
#define DOC_SPACE "\\t\\n\\x{0B}\\x{0C}\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"
#define DOC_DOT "[^\\n\\r\\x{2028}\\x{2029}]"

// These patterns end in \z rather than $, which would also match before a final line feed.
const QRegularExpression& ruleLine() {
  static const QRegularExpression re(QStringLiteral("^-{3,}[" DOC_SPACE "]*\\z"));
  return re;
}

// Seven hash signs, or hash signs with no white space after them, do not match, and the line
// becomes ordinary text.
const QRegularExpression& headingLine() {
  static const QRegularExpression re(QStringLiteral("^(#{1,6})[" DOC_SPACE "]+(" DOC_DOT "*)\\z"));
  return re;
}

// Takes "|---|:--:|", but also a row holding nothing except blanks and bars.
const QRegularExpression& separatorLine() {
  static const QRegularExpression re(QStringLiteral("^\\|[" DOC_SPACE ":|-]+\\|\\z"));
  return re;
}

// White space must follow the marker, so a line that starts with "**bold**" is no bullet.
const QRegularExpression& bulletLine() {
  static const QRegularExpression re(QStringLiteral("^[-*][" DOC_SPACE "]+(" DOC_DOT "*)\\z"));
  return re;
}

// The shortest match is taken, so "**a** and **b**" gives two spans instead of one from the first
// mark to the last.
const QRegularExpression& boldSpan() {
  static const QRegularExpression re(QStringLiteral("\\*\\*(" DOC_DOT "+?)\\*\\*"));
  return re;
}

// A link in brackets and parentheses, an address in angle brackets, or code
// between backquotes.
const QRegularExpression& inlineSpan() {
  // Groups 1 and 2 are a link's text and target, 3 a bare address, 4 code. One alternative matches
  // at a time, so appendInlineRuns() tells them apart by which group has a start.
  static const QRegularExpression re(
      QStringLiteral("\\[([^\\]]+)\\]\\(([^)" DOC_SPACE "]+)\\)"
                     "|<((?:https?|mailto):[^>" DOC_SPACE "]+)>"
                     "|`([^`]+)`"));
  return re;
}

#undef DOC_SPACE
#undef DOC_DOT

DocBlock block(DocBlockKind kind, QString text = {}, int level = 0) {
  DocBlock b;
  b.kind = kind;
  b.text = std::move(text);
  b.level = level;
  return b;
}

// QChar does not count the byte-order mark as a space, so it is added by hand.
bool isDocSpace(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

QString trimmed(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isDocSpace(text[begin])) ++begin;
  while (end > begin && isDocSpace(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// The regular expressions read UTF-16 as code points and match nothing in a
// text with a lone surrogate; such a unit becomes U+FFFD, so the rest of the
// text keeps its structure.
QString repaired(const QString& text) {
  QString out = text;
  for (qsizetype i = 0; i < out.size(); ++i) {
    const QChar c = out[i];
    // A proper pair is stepped over whole; otherwise its low half would be taken for a lone one on
    // the next round.
    if (c.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      out[i] = QChar::ReplacementCharacter;
    }
  }
  return out;
}

// `at` is the end of the last span, and the text between spans becomes plain runs that keep the
// caller's `bold`.
void appendInlineRuns(const QString& piece, bool bold, QList<DocRun>& runs) {
  if (piece.isEmpty()) return;
  auto plain = [&](qsizetype from, qsizetype to) {
    if (to > from) runs.append(DocRun{piece.mid(from, to - from), bold, false, std::nullopt});
  };
  qsizetype at = 0;
  QRegularExpressionMatchIterator spans = inlineSpan().globalMatch(piece);
  while (spans.hasNext()) {
    const QRegularExpressionMatch m = spans.next();
    plain(at, m.capturedStart());
    if (m.capturedStart(1) >= 0) {
      runs.append(DocRun{m.captured(1), bold, false, m.captured(2)});
    } else if (m.capturedStart(3) >= 0) {
      runs.append(DocRun{m.captured(3), bold, false, m.captured(3)});
    } else {
      runs.append(DocRun{m.captured(4), bold, true, std::nullopt});
    }
    at = m.capturedEnd();
  }
  plain(at, piece.size());
}

}  // namespace

QList<DocBlock> docBlocks(const QString& markdown) {
  QString text = repaired(markdown);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const QStringList lines = text.split(QLatin1Char('\n'));

  QList<DocBlock> blocks;
  QString buffer;
  bool bullet = false;
  // Closes the open paragraph or bullet. An empty buffer gives no block, so a marker with no text
  // before a blank line leaves nothing behind.
  auto flush = [&] {
    if (!buffer.isEmpty()) blocks.append(block(bullet ? DocBlockKind::bullet : DocBlockKind::paragraph, buffer));
    buffer.clear();
    bullet = false;
  };

  qsizetype i = 0;
  // The order of the cases matters: rules, headings and tables are looked for before the last
  // branch, which takes whatever is left as text.
  while (i < lines.size()) {
    const QString& line = lines[i];
    const QString trim = trimmed(line);
    if (trim.isEmpty()) {
      flush();
    } else if (ruleLine().match(trim).hasMatch()) {
      flush();
      blocks.append(block(DocBlockKind::rule));
    } else if (const QRegularExpressionMatch heading = headingLine().match(trim); heading.hasMatch()) {
      flush();
      blocks.append(block(DocBlockKind::heading, trimmed(heading.captured(2)), int(heading.capturedLength(1))));
    } else if (trim.startsWith(QLatin1Char('|'))) {
      flush();
      DocBlock table = block(DocBlockKind::table);
      // The table moves `i` itself and takes at least the current line, so the `continue` below
      // cannot loop forever.
      for (; i < lines.size(); ++i) {
        const QString row = trimmed(lines[i]);
        if (!row.startsWith(QLatin1Char('|'))) break;
        if (!separatorLine().match(row).hasMatch()) table.rows.append(tableCells(row));
      }
      // A table of separator lines alone gives no block.
      if (!table.rows.isEmpty()) blocks.append(table);
      continue;  // the line that ended the table is taken on its own
    } else {
      QString piece;
      // The untrimmed line is matched, so an indented "  - x" continues the text before it. "-
      // one", "  two" gives a single bullet "one two".
      if (const QRegularExpressionMatch marker = bulletLine().match(line); marker.hasMatch()) {
        flush();
        bullet = true;
        piece = trimmed(marker.captured(1));
      } else {
        if (!buffer.isEmpty()) buffer += QLatin1Char(' ');
        piece = trim;
      }
      buffer += piece;
    }
    ++i;
  }
  // The last paragraph or bullet may have no blank line after it to close it.
  flush();
  return blocks;
}

// Bold is cut first and each piece is then searched for links and code. "see **[a](b)** now" gives
// plain "see ", a bold link "a" to "b", and plain " now". An inline span that crosses a bold mark
// is therefore not recognised.
QList<DocRun> docRuns(const QString& text) {
  const QString source = repaired(text);
  QList<DocRun> runs;
  qsizetype at = 0;
  QRegularExpressionMatchIterator spans = boldSpan().globalMatch(source);
  while (spans.hasNext()) {
    const QRegularExpressionMatch m = spans.next();
    appendInlineRuns(source.mid(at, m.capturedStart() - at), false, runs);
    appendInlineRuns(m.captured(1), true, runs);
    at = m.capturedEnd();
  }
  appendInlineRuns(source.mid(at), false, runs);
  return runs;
}

// The outer bars go before the split, or each would add an empty cell: "| a | | b |" gives "a", ""
// and "b". A backslash does not protect a bar.
QStringList tableCells(const QString& line) {
  QString rest = trimmed(line);
  if (rest.startsWith(QLatin1Char('|'))) rest.remove(0, 1);
  if (rest.endsWith(QLatin1Char('|'))) rest.chop(1);
  QStringList cells = rest.split(QLatin1Char('|'));
  for (QString& cell : cells) cell = trimmed(cell);
  return cells;
}

}  // namespace cartolan
