// Cuts the text of one read into passages: whole paragraphs gathered until
// they reach the passage target, long paragraphs cut into sentence groups or
// hard slices, headings dropped and ending a passage, and each passage after
// the first starting with the last sentence of the one before it. Pure
// functions; all lengths and offsets are UTF-16 code units of the given text.
#pragma once

#include <QList>
#include <QString>

namespace cartolan {

// One passage. [charFrom, charTo) is the range of the assembled text its own
// material came from; `text` may begin with the carried overlap, which the
// range does not include.
struct Chunk {
  QString text;
  int charFrom = 0;
  int charTo = 0;

  bool operator==(const Chunk&) const = default;
};

// A passage is closed as soon as its parts reach this many characters.
inline constexpr int kPassageTarget = 1200;
// Only a paragraph longer than this is cut into sentences.
inline constexpr int kLongParagraph = 3600;
// The most a sentence group holds, and the length of a hard slice (one unit
// more when the slice would otherwise end inside a surrogate pair).
inline constexpr int kSentenceGroup = 1200;
// A heading is one line of at most this many characters.
inline constexpr int kHeadingMaxLength = 90;
// A heading has more than this share of its letters in capitals.
inline constexpr double kHeadingCapitalShare = 0.8;

// How the text to cut is laid out.
enum class ChunkLayout {
  // Paragraphs separated by blank lines (office, e-book and plain text): a
  // paragraph of up to kLongParagraph units joins a passage whole.
  Paragraphs,
  // Pages of lines (PDF text layers, recognised page images), where a whole
  // page is often one paragraph: a paragraph that takes the passage to the
  // target is cut at the first sentence end from there, so that passages stay
  // near the target.
  Pages,
};

// How far past the target a passage of pages may run to reach a sentence end;
// without one in reach it ends at a line end, a space, or else right there.
inline constexpr int kPageCutReach = 600;

// The passages of `text` in text order; none for empty or all-white text.
// No passage ever ends or starts between the two halves of a surrogate pair.
QList<Chunk> chunkText(const QString& text, ChunkLayout layout = ChunkLayout::Paragraphs);

// The overlap a passage with this text hands to the next: its last sentence
// when the trimmed text has at least two, otherwise "". The reader uses the
// same rule to strip the overlap again.
QString chunkOverlapTail(const QString& text);

// Whether a trimmed paragraph is taken for a heading (and left out of every
// passage).
bool isHeading(QStringView paragraph);

}  // namespace cartolan
