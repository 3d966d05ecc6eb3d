// Pure text functions shared by the index, search and the screens: the two
// foldings (one for the full-text index and its queries, a stronger one for the
// app's own comparisons and the find bar), stop words, the reference-apparatus
// ratio of a passage, and find-in-text that maps matches back to the original.
//
// Every offset here is a QString index (UTF-16 code units); a character above
// U+FFFF counts 2, and no range ever starts or ends between its two halves.
// Nothing here depends on the locale. All functions are safe from any thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace cartolan {

// Replaces æ ø å ß œ đ ð þ (either case) by ae o aa ss oe d d th, then lower-cases
// with the Unicode mapping. Other marks stay: the full-text tokenizer strips them.
QString foldForIndex(const QString& text);

// foldForIndex, then strips the marks of the common accented Latin letters
// (é to e, ž to z, ...). Letters outside that set, such as ł, keep their marks.
QString foldForCompare(const QString& text);

// The terms in their order without stop words (English and Danish, compared
// exactly, so pass folded terms). When every term is a stop word, returns the
// terms unchanged so that such a query still searches.
QStringList contentTerms(const QStringList& terms);

// The share of the white-space separated words that are reference apparatus
// (page numbers, roman numerals, p., ibid. and the like): from 0.0 to 1.0;
// 1.0 for a text without words.
double referenceRatio(const QString& text);

// A match as a half-open range of offsets in the unfolded text.
struct FoundRange {
  qsizetype start = 0;
  qsizetype end = 0;

  bool operator==(const FoundRange&) const = default;
  // "FoundRange(start, end)".
  QString toString() const;
};

// A match in one of several text blocks: the block's index in the list searched.
struct FindHit {
  qsizetype block = 0;
  FoundRange range;

  bool operator==(const FindHit&) const = default;
  // "FindHit(block, FoundRange(start, end))".
  QString toString() const;
};

// A text folded for find. starts and ends have one entry per code unit of text:
// the offsets in the unfolded text of the character that unit came from.
struct FoldedText {
  QString text;
  QList<qsizetype> starts;
  QList<qsizetype> ends;
};

// Folds each code point by itself with foldForCompare, remembering where each
// folded unit came from. A letter folded to two units (æ to ae) maps both to
// the whole letter.
FoldedText foldForFind(const QString& text);

// Every match of the trimmed, folded needle in the folded text, left to right,
// never overlapping. A match that begins or ends inside a letter folded to
// several units covers the whole letter. Empty for an empty text or needle.
QList<FoundRange> findAll(const QString& text, const QString& needle);

// findAll over each block in turn: hits ordered by block, then by position.
QList<FindHit> findAcross(const QStringList& blocks, const QString& needle);

}  // namespace cartolan
