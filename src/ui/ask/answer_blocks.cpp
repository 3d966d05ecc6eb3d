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

namespace {

// The number a bare numbered line starts with; none for any other line.
std::optional<int> bareNumber(const QString& line) {
  const QRegularExpressionMatch match = bareNumberedLine().match(line);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toInt();
}

QString numberedFromBare(QString line) {
  static const QRegularExpression start(QStringLiteral("^( {0,3})([0-9]{1,3})[ \\t]+"));
  return line.replace(start, QStringLiteral("\\1\\2. "));
}

}  // namespace

QString normaliseBareOrdered(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  QList<qsizetype> bare;
  QList<int> numbers;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const std::optional<int> number = bareNumber(lines[i]);
    if (!number) continue;
    bare << i;
    numbers << *number;
  }
  if (bare.size() < 2 || !countsFromOne(numbers)) return text;
  for (qsizetype i : bare) lines[i] = numberedFromBare(lines[i]);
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

namespace {

// The walk over an answer's lines, one line at a time, with the blocks it has
// emitted and the paragraph it is gathering.
struct BlockWalk {
  QList<AnswerBlock> blocks;
  QString paragraph;

  void endParagraph() {
    if (paragraph.isEmpty()) return;
    blocks << AnswerBlock{paragraph, std::nullopt, false};
    paragraph.clear();
  }

  // One line of the text as written; `numbered`: bare numbered lines are
  // read as numbered ones.
  void line(const QString& written, bool numbered) {
    const QString read = numbered && bareNumber(written) ? numberedFromBare(written) : written;
    for (const QString& piece : splitInlineOrderedList(read).split(QLatin1Char('\n'))) walk(piece);
  }

  void walk(const QString& line) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
      // A blank line ends a paragraph but not a list item: what follows an
      // item continues it.
      endParagraph();
      return;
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
};

// Whether bare numbered lines are read as numbered ones: `count` of them,
// their numbers 1, 2, 3… in order when `fromOne`.
bool bareAreNumbered(int count, bool fromOne) { return count >= 2 && fromOne; }

}  // namespace

QList<AnswerBlock> answerBlocks(const QString& text) {
  const QStringList lines = text.split(QLatin1Char('\n'));
  int bare = 0;
  bool fromOne = true;
  for (const QString& line : lines) {
    if (const std::optional<int> number = bareNumber(line)) fromOne = *number == ++bare && fromOne;
  }
  const bool numbered = bareAreNumbered(bare, fromOne);
  BlockWalk walk;
  for (const QString& line : lines) walk.line(line, numbered);
  walk.endParagraph();
  return walk.blocks;
}

struct GrowingAnswerBlocks::State {
  QString text;          // the text read last
  qsizetype walked = 0;  // where the first line not walked yet starts
  int bare = 0;          // bare numbered lines among those walked
  bool fromOne = true;   // their numbers count 1, 2, 3…
  bool numbered = false; // the walked lines were read with bare numbered lines as numbered ones
  BlockWalk walk;        // after the walked lines
  QList<AnswerBlock> blocks;
};

GrowingAnswerBlocks::GrowingAnswerBlocks() : m_state(std::make_unique<State>()) {}
GrowingAnswerBlocks::~GrowingAnswerBlocks() = default;

const QList<AnswerBlock>& GrowingAnswerBlocks::blocks() const { return m_state->blocks; }

const QList<AnswerBlock>& GrowingAnswerBlocks::read(const QString& text) {
  State& s = *m_state;
  // The text read last, read again.
  if (text.constData() == s.text.constData() && text.size() == s.text.size()) return s.blocks;
  // What was walked must still stand at the start of the text.
  if (s.walked > text.size() || (text.constData() != s.text.constData() &&
                                 QStringView(text).first(s.walked) != QStringView(s.text).first(s.walked)))
    *m_state = State();
  s.text = text;
  const qsizetype fromWalked = QStringView(text).sliced(s.walked).lastIndexOf(QLatin1Char('\n'));
  const qsizetype lastBreak = fromWalked < 0 ? s.walked - 1 : s.walked + fromWalked;
  const qsizetype whole = lastBreak + 1;  // the complete lines end here

  // The complete lines not walked yet, and their bare numbers.
  QStringList fresh;
  int bare = s.bare;
  bool fromOne = s.fromOne;
  const auto count = [&](const QString& line) {
    if (const std::optional<int> number = bareNumber(line)) fromOne = *number == ++bare && fromOne;
  };
  for (qsizetype at = s.walked; at < whole;) {
    const qsizetype end = text.indexOf(QLatin1Char('\n'), at);
    fresh << text.mid(at, end - at);
    count(fresh.last());
    at = end + 1;
  }
  const int bareWalked = bare;
  const bool fromOneWalked = fromOne;
  const QString last = text.mid(whole);
  count(last);
  const bool numbered = bareAreNumbered(bare, fromOne);

  if (numbered != s.numbered && s.walked > 0) {
    // A line read now changes how every bare numbered line reads: all of
    // them again. It happens at most twice as a text grows.
    s.walk = BlockWalk();
    fresh = text.first(lastBreak).split(QLatin1Char('\n'));
  }
  s.numbered = numbered;
  for (const QString& line : fresh) s.walk.line(line, numbered);
  s.walked = whole;
  s.bare = bareWalked;
  s.fromOne = fromOneWalked;

  // The last line, which may grow, on a copy of the walk.
  BlockWalk tail = s.walk;
  tail.line(last, numbered);
  tail.endParagraph();
  s.blocks = std::move(tail.blocks);
  return s.blocks;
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

namespace {

QString shownText(const AnswerBlock& block) {
  QString joined;
  for (const InlineRun& run : inlineRuns(block.text)) joined += run.text;
  return joined;
}

}  // namespace

QStringList answerDisplayBlocks(const QString& text) {
  QStringList shown;
  for (const AnswerBlock& block : answerBlocks(text)) shown << shownText(block);
  return shown;
}

bool sameAnswerBlock(const AnswerBlock& a, const AnswerBlock& b) {
  if (a.number != b.number || a.bullet != b.bullet || a.text.size() != b.text.size()) return false;
  return a.text.constData() == b.text.constData() || a.text == b.text;
}

const QStringList& GrowingAnswerDisplay::read(const QString& text) {
  const QList<AnswerBlock>& blocks = m_blocks.read(text);
  qsizetype same = 0;
  while (same < blocks.size() && same < m_had.size() && sameAnswerBlock(blocks[same], m_had[same])) ++same;
  m_shown.resize(same);
  for (qsizetype i = same; i < blocks.size(); ++i) m_shown << shownText(blocks[i]);
  m_had = blocks;
  return m_shown;
}

}  // namespace cartolan
