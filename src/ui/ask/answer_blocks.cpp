#include "ui/ask/answer_blocks.h"

#include <QRegularExpression>

namespace cartolan {

namespace {

// The patterns keep the meaning they have in the JavaScript dialect the
// answer syntax was first written in, which PCRE2 reads differently: digits
// are ASCII only; a space is any of the JavaScript whitespace set (PCRE2's
// \s without Unicode properties knows only ASCII spaces, and with them its \d
// would take other digits too); "." stops at every line terminator, "\r"
// included; and the end of a line is the end of the text (PCRE2's "$" also
// matches before a final line break). kSpaces is the whitespace set, to go
// inside a bracket expression.
const QString kSpaces = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
// What "." matches: anything but a line terminator.
const QString kAny = QStringLiteral("[^\\n\\r\\x{2028}\\x{2029}]");

const QRegularExpression& orderedLine() {
  static const QRegularExpression pattern(QStringLiteral("^ {0,3}([0-9]{1,3})[.)] (%1*)\\z").arg(kAny));
  return pattern;
}

const QRegularExpression& bulletLine() {
  static const QRegularExpression pattern(QStringLiteral("^ {0,3}[-*\\x{2022}] (%1*)\\z").arg(kAny));
  return pattern;
}

const QRegularExpression& bareNumberedLine() {
  static const QRegularExpression pattern(QStringLiteral("^ {0,3}([0-9]{1,3})[ \\t]+(?=[^%1])").arg(kSpaces));
  return pattern;
}

const QRegularExpression& inlineListMarker() {
  static const QRegularExpression pattern(QStringLiteral("(?:^|(?<=[%1]))([0-9]{1,3})[.)][%1]+").arg(kSpaces));
  return pattern;
}

const QRegularExpression& inlineMarkup() {
  static const QRegularExpression pattern(QStringLiteral("\\[([0-9]+[a-z]?)\\]|\\*\\*(%1+?)\\*\\*").arg(kAny));
  return pattern;
}

// Numbers 1, 2, 3… in this order.
bool countsFromOne(const QList<int>& numbers) {
  for (qsizetype i = 0; i < numbers.size(); ++i)
    if (numbers[i] != i + 1) return false;
  return true;
}

}  // namespace

QString normaliseBareOrdered(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  QList<qsizetype> bare;
  QList<int> numbers;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QRegularExpressionMatch match = bareNumberedLine().match(lines[i]);
    if (!match.hasMatch()) continue;
    bare << i;
    numbers << match.captured(1).toInt();
  }
  if (bare.size() < 2 || !countsFromOne(numbers)) return text;
  const QRegularExpression start(QStringLiteral("^( {0,3})([0-9]{1,3})[ \\t]+"));
  for (qsizetype i : bare) lines[i].replace(start, QStringLiteral("\\1\\2. "));
  return lines.join(QLatin1Char('\n'));
}

QString splitInlineOrderedList(const QString& line) {
  QList<QRegularExpressionMatch> markers;
  QRegularExpressionMatchIterator it = inlineListMarker().globalMatch(line);
  while (it.hasNext()) markers << it.next();
  if (markers.size() < 2) return line;
  QList<int> numbers;
  for (const QRegularExpressionMatch& marker : markers) numbers << marker.captured(1).toInt();
  if (!countsFromOne(numbers)) return line;

  QStringList out;
  const QString before = line.left(markers.first().capturedStart()).trimmed();
  if (!before.isEmpty()) out << before;
  for (qsizetype i = 0; i < markers.size(); ++i) {
    const bool last = i + 1 == markers.size();
    const qsizetype from = markers[i].capturedEnd();
    const qsizetype to = last ? line.size() : markers[i + 1].capturedStart();
    const QString item = line.mid(from, to - from).trimmed();
    if (!last && item.size() < 25) return line;
    out << markers[i].captured(1) + QStringLiteral(". ") + item;
  }
  return out.join(QLatin1Char('\n'));
}

QList<AnswerBlock> answerBlocks(const QString& text) {
  QStringList lines;
  for (const QString& line : normaliseBareOrdered(text).split(QLatin1Char('\n')))
    lines << splitInlineOrderedList(line).split(QLatin1Char('\n'));

  QList<AnswerBlock> blocks;
  QString paragraph;
  const auto endParagraph = [&] {
    if (paragraph.isEmpty()) return;
    blocks << AnswerBlock{paragraph, std::nullopt, false};
    paragraph.clear();
  };
  for (const QString& line : lines) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
      // A blank line ends a paragraph but not a list item: what follows an
      // item continues it.
      endParagraph();
      continue;
    }
    if (const QRegularExpressionMatch ordered = orderedLine().match(line); ordered.hasMatch()) {
      endParagraph();
      blocks << AnswerBlock{ordered.captured(2).trimmed(), ordered.captured(1).toInt(), false};
    } else if (const QRegularExpressionMatch bullet = bulletLine().match(line); bullet.hasMatch()) {
      endParagraph();
      blocks << AnswerBlock{bullet.captured(1).trimmed(), std::nullopt, true};
    } else if (paragraph.isEmpty() && !blocks.isEmpty() && !blocks.last().isParagraph()) {
      AnswerBlock& item = blocks.last();
      item.text = item.text.isEmpty() ? trimmed : item.text + QLatin1Char(' ') + trimmed;
    } else {
      if (!paragraph.isEmpty()) paragraph += QLatin1Char(' ');
      paragraph += trimmed;
    }
  }
  endParagraph();
  return blocks;
}

QList<InlineRun> inlineRuns(const QString& text) {
  QList<InlineRun> runs;
  qsizetype done = 0;
  const auto plain = [&](qsizetype to) {
    if (to > done) runs << InlineRun{text.mid(done, to - done), std::nullopt, false};
  };
  QRegularExpressionMatchIterator it = inlineMarkup().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    plain(match.capturedStart());
    if (match.hasCaptured(1)) runs << InlineRun{match.captured(0), match.captured(1), false};
    else runs << InlineRun{match.captured(2), std::nullopt, true};
    done = match.capturedEnd();
  }
  plain(text.size());
  return runs;
}

QStringList answerDisplayBlocks(const QString& text) {
  QStringList shown;
  for (const AnswerBlock& block : answerBlocks(text)) {
    QString joined;
    for (const InlineRun& run : inlineRuns(block.text)) joined += run.text;
    shown << joined;
  }
  return shown;
}

}  // namespace cartolan
