// The small subset of Markdown the program's own documents (the terms of use
// and the privacy policy) are written in, cut into blocks and runs for the
// screens that lay them out.
//
// Blocks: "#" to "######" headings, lines of three or more hyphens (rules),
// "|" tables (the separator line under a head is dropped), "-" or "*" bullets
// whose marker stands in the first column, and paragraphs; lines without a
// blank line between continue the paragraph or bullet before them. Runs:
// **bold**, `code`, [text](target) and <https:…> links. Neither ever fails:
// any text gives some list of blocks, any block text some list of runs.
//
// White space is what the documents' first readers took it to be: every
// Unicode space separator, the ASCII controls \t \n \v \f \r, the line and
// paragraph separators and the byte-order mark.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace cartolan {

enum class DocBlockKind { rule, heading, paragraph, bullet, table };

struct DocBlock {
  DocBlockKind kind = DocBlockKind::paragraph;
  QString text;              // empty for rules and tables
  int level = 0;             // 1 to 6 for a heading, 0 otherwise
  QList<QStringList> rows;   // a table's rows of cell texts; empty otherwise

  bool operator==(const DocBlock&) const = default;
};

struct DocRun {
  QString text;
  bool bold = false;
  bool code = false;
  std::optional<QString> link;

  bool operator==(const DocRun&) const = default;
};

// The blocks of a document, in order. CR LF counts as LF.
QList<DocBlock> docBlocks(const QString& markdown);

// The runs of one block's text, in order; empty pieces give no run.
QList<DocRun> docRuns(const QString& text);

// The cells of one table line: one "|" dropped at either end, split at every
// "|", each cell trimmed (empty cells stay, as empty texts).
QStringList tableCells(const QString& line);

}  // namespace cartolan
