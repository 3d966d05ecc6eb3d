// The Markdown subset of the program's own documents: blocks and runs.
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "ui/shell/doc_blocks.h"

namespace cartolan {

// GoogleTest finds this by the namespace of its argument, so it has to stand in cartolan and
// outside the unnamed namespace below. Without it a failed comparison would show raw bytes instead
// of the block.
void PrintTo(const DocBlock& b, std::ostream* os) {
  *os << "{kind " << int(b.kind) << ", \"" << b.text.toStdString() << "\", level " << b.level << ", rows [";
  // Each row stands in its own parentheses with bars between its cells, so an empty cell remains
  // visible.
  for (const QStringList& row : b.rows) *os << "(" << row.join(QStringLiteral(" | ")).toStdString() << ")";
  *os << "]}";
}

// Flags are printed only when set: a bold code run with the text "cartolan" comes out as
// {"cartolan" bold code}.
void PrintTo(const DocRun& r, std::ostream* os) {
  *os << "{\"" << r.text.toStdString() << "\"" << (r.bold ? " bold" : "") << (r.code ? " code" : "");
  if (r.link) *os << " -> " << r.link->toStdString();
  *os << "}";
}

namespace {

// These builders fill the fields by position: kind, text, level, rows. Reordering the fields of
// DocBlock would break them. Only headings carry a level other than 0, and only tables carry rows.
DocBlock para(const QString& text) { return DocBlock{DocBlockKind::paragraph, text, 0, {}}; }
DocBlock bullet(const QString& text) { return DocBlock{DocBlockKind::bullet, text, 0, {}}; }
DocBlock heading(int level, const QString& text) { return DocBlock{DocBlockKind::heading, text, level, {}}; }
DocBlock rule() { return DocBlock{DocBlockKind::rule, {}, 0, {}}; }
DocBlock table(QList<QStringList> rows) { return DocBlock{DocBlockKind::table, {}, 0, std::move(rows)}; }

// Also filled by position: text, bold, code, link. A run without a target holds no link at all,
// which is not the same as an empty one.
DocRun plain(const QString& text, bool bold = false) { return DocRun{text, bold, false, std::nullopt}; }
DocRun code(const QString& text, bool bold = false) { return DocRun{text, bold, true, std::nullopt}; }
DocRun link(const QString& text, const QString& target, bool bold = false) { return DocRun{text, bold, false, target}; }

// A blank line, a heading, a bullet or a table row ends the open paragraph, and other lines join
// it with one space. In "- one\n* two\n-three" the last line has no space after its hyphen, so it
// continues the second bullet as "two -three". Indentation matters for bullets but not for rules:
// "  - item" after a paragraph is more text, while "  ------  " is still a rule.
TEST(DocBlocks, CutsEachKindOfBlock) {
  const struct {
    const char* name;
    QString text;
    // The full list in order, so an extra block fails a case just as a missing one does. A
    // separator row leaves no trace in it: the four-line table gives three rows.
    QList<DocBlock> blocks;
  } cases[] = {
      {"prose lines join with single spaces", QStringLiteral("One line\n  two line  \nthree"),
       {para(QStringLiteral("One line two line three"))}},
      {"a blank line parts paragraphs", QStringLiteral("a\n\n \t\nb"), {para(QStringLiteral("a")), para(QStringLiteral("b"))}},
      {"heading levels", QStringLiteral("# Title\n## Second  \n###### Six"),
       {heading(1, QStringLiteral("Title")), heading(2, QStringLiteral("Second")), heading(6, QStringLiteral("Six"))}},
      {"seven signs are text", QStringLiteral("####### word"), {para(QStringLiteral("####### word"))}},
      {"signs without a space are text", QStringLiteral("#tag\n#"), {para(QStringLiteral("#tag #"))}},
      {"a heading ends the paragraph", QStringLiteral("text\n## Next\nmore"),
       {para(QStringLiteral("text")), heading(2, QStringLiteral("Next")), para(QStringLiteral("more"))}},
      {"rules", QStringLiteral("---\n  ------  "), {rule(), rule()}},
      {"spaced hyphens are a bullet", QStringLiteral("- - -"), {bullet(QStringLiteral("- -"))}},
      {"bullets of both markers", QStringLiteral("- one\n* two\n-three"),
       {bullet(QStringLiteral("one")), bullet(QStringLiteral("two -three"))}},
      {"an indented marker continues the text", QStringLiteral("Intro\n  - item"), {para(QStringLiteral("Intro - item"))}},
      {"a plain line continues a bullet", QStringLiteral("- first\nsecond\n\nafter"),
       {bullet(QStringLiteral("first second")), para(QStringLiteral("after"))}},
      {"a bare marker starts a bullet the next line fills", QStringLiteral("- \nfilled"), {bullet(QStringLiteral("filled"))}},
      {"a table with its separator", QStringLiteral("| A | B |\n|---|:--:|\n| 1 | 2 |\n| 3 | 4 |"),
       {table({{QStringLiteral("A"), QStringLiteral("B")},
               {QStringLiteral("1"), QStringLiteral("2")},
               {QStringLiteral("3"), QStringLiteral("4")}})}},
      {"a separator alone is nothing", QStringLiteral("|---|---|"), {}},
      {"the line after a table is its own", QStringLiteral("text\n| a |\nafter"),
       {para(QStringLiteral("text")), table({{QStringLiteral("a")}}), para(QStringLiteral("after"))}},
      {"empty cells stay, a missing end bar loses nothing", QStringLiteral("| a || c\n|| z |"),
       {table({{QStringLiteral("a"), QString(), QStringLiteral("c")}, {QString(), QStringLiteral("z")}})}},
      // The spaces ECMAScript counts as white space, the byte-order mark among them.
      {"Unicode spaces", QStringLiteral("\uFEFF#\u00A0Title\n-\u3000item\n\u2003---\u2003"),
       {heading(1, QStringLiteral("Title")), bullet(QStringLiteral("item")), rule()}},
      // A lone carriage return is no line end, and the heading's text cannot hold one.
      {"a lone CR", QStringLiteral("## a\rb"), {para(QStringLiteral("## a\rb"))}},
      {"empty text", QString(), {}},
  };
  // An expectation rather than an assertion, so one failing case does not hide those after it; the
  // name tells which it was.
  for (const auto& c : cases) EXPECT_EQ(docBlocks(c.text), c.blocks) << c.name;
}

TEST(DocBlocks, CrLfGivesWhatLfGives) {
  // Holds each kind of block, with no blank line after the paragraph, the bullet or the table, so
  // the line ends alone must part them.
  const QString lf = QStringLiteral("# Terms\n\nFirst line\nsecond line\n- a bullet\n| h |\n|---|\n| c |\n---\n");
  QString crlf = lf;
  crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  EXPECT_EQ(docBlocks(crlf), docBlocks(lf));
  // Guards against two equally empty results. The five are the heading, the joined paragraph, the
  // bullet, one table of two rows and the rule.
  EXPECT_EQ(docBlocks(lf).size(), 5);
}

TEST(DocBlocks, NeverFailsAndKeepsStructureAroundBrokenText) {
  // A lone surrogate must not hide the heading after it.
  const QString text = QStringLiteral("x") + QChar(0xD800) + QStringLiteral("\n\n## Next");
  const QList<DocBlock> blocks = docBlocks(text);
  // Asserted, since the next line reads the second block.
  ASSERT_EQ(blocks.size(), 2);
  EXPECT_EQ(blocks[1], heading(2, QStringLiteral("Next")));

  // The characters with a meaning in the format, several kinds of space, two letters and both
  // halves of surrogate pairs. Halves drawn alone make invalid UTF-16; 0xD83D followed by 0xDC00
  // happens to make a valid character.
  const QString alphabet = QStringLiteral("#-*|`[]()<>: \t\r\nab\u00A0\uFEFF") + QChar(0xDC00) + QChar(0xD83D);
  // The fixed seed gives the same 500 texts on each run, so a failure can be repeated.
  QRandomGenerator random(52);
  for (int round = 0; round < 500; ++round) {
    QString noise;
    // Yields 0 to 59, so empty text is among the possible inputs.
    const int length = random.bounded(60);
    for (int i = 0; i < length; ++i) noise += alphabet[random.bounded(int(alphabet.size()))];
    for (const DocBlock& block : docBlocks(noise)) {
      if (block.kind == DocBlockKind::heading) { EXPECT_GE(block.level, 1); }
      // The result is not looked at: what counts is that cutting runs out of any such block
      // returns.
      docRuns(block.text);
    }
  }
}

// Bold is cut first and its inside is then cut for code and links, which inherit the bold flag. So
// "`**x**`" gives a plain backtick, a bold x and another plain backtick, not code. Marks that form
// no pair, or enclose nothing, as in "****", stay in the surrounding text as one plain run.
TEST(DocRuns, CutsBoldCodeAndLinks) {
  const struct {
    const char* name;
    QString text;
    // Text between two marks keeps its outer spaces, as in "a " before a bold word, because the
    // runs are set side by side to form the line again.
    QList<DocRun> runs;
  } cases[] = {
      {"plain", QStringLiteral("just text"), {plain(QStringLiteral("just text"))}},
      {"bold in the middle", QStringLiteral("a **b** c"),
       {plain(QStringLiteral("a ")), plain(QStringLiteral("b"), true), plain(QStringLiteral(" c"))}},
      {"bold holding code", QStringLiteral("**run `cartolan` now**"),
       {plain(QStringLiteral("run "), true), code(QStringLiteral("cartolan"), true), plain(QStringLiteral(" now"), true)}},
      {"unpaired asterisks stay", QStringLiteral("2 ** 3 and *x"), {plain(QStringLiteral("2 ** 3 and *x"))}},
      {"empty bold is no bold", QStringLiteral("****"), {plain(QStringLiteral("****"))}},
      {"a link", QStringLiteral("see [the terms](https://example.org/terms)."),
       {plain(QStringLiteral("see ")), link(QStringLiteral("the terms"), QStringLiteral("https://example.org/terms")),
        plain(QStringLiteral("."))}},
      {"a bold link", QStringLiteral("**[here](mailto:a@b.c)**"),
       {link(QStringLiteral("here"), QStringLiteral("mailto:a@b.c"), true)}},
      {"an address in angle brackets", QStringLiteral("<https://ai.google.dev/gemma/terms>"),
       {link(QStringLiteral("https://ai.google.dev/gemma/terms"), QStringLiteral("https://ai.google.dev/gemma/terms"))}},
      {"other schemes are text", QStringLiteral("<file:/etc/passwd>"), {plain(QStringLiteral("<file:/etc/passwd>"))}},
      {"a target with a space is no link", QStringLiteral("[a](b c)"), {plain(QStringLiteral("[a](b c)"))}},
      {"bold is found before code", QStringLiteral("`**x**`"), {plain(QStringLiteral("`")), plain(QStringLiteral("x"), true),
                                                              plain(QStringLiteral("`"))}},
      {"code", QStringLiteral("open `cartolan-index.db` here"),
       {plain(QStringLiteral("open ")), code(QStringLiteral("cartolan-index.db")), plain(QStringLiteral(" here"))}},
      {"empty", QString(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(docRuns(c.text), c.runs) << c.name;
}

// The line is trimmed first, then loses at most one bar at each end, and what is left is split at
// the bars. "||x||" becomes "|x|" and so gives an empty cell, x and another empty cell. A single
// bar is dropped once and leaves empty text, which counts as one empty cell and not as none.
TEST(TableCells, DropsOneBarAtEachEndAndTrims) {
  const std::pair<QString, QStringList> cases[] = {
      {QStringLiteral("| a | b |"), {QStringLiteral("a"), QStringLiteral("b")}},
      {QStringLiteral("  |a|b  "), {QStringLiteral("a"), QStringLiteral("b")}},
      {QStringLiteral("||x||"), {QString(), QStringLiteral("x"), QString()}},
      {QStringLiteral("|"), {QString()}},
      {QStringLiteral("plain"), {QStringLiteral("plain")}},
  };
  // The input line serves as the name of a failing case.
  for (const auto& [line, cells] : cases) EXPECT_EQ(tableCells(line), cells) << line.toStdString();
}

}  // namespace
}  // namespace cartolan
