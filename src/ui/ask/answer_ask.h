// The passages an answer from the user's own files is composed from: at most
// eight, one per fully read file in the order the files are shown, each the
// first passage of its file that is not mostly reference apparatus, cut near
// 900 characters; and the sentences the answer pane says about the choice
// (the type narrowing, the files passed over because they are not fully read).
#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "answer/answer_request.h"
#include "search/search_results.h"

namespace cartolan {

class ChunkRepository;

// The passages chosen for one question.
struct AnswerAsk {
  QList<AnswerPassage> passages;  // numbered from 1 in list order
  QList<FileGroup> groups;        // the file each passage came from, in the same order
  int skipped = 0;                // matching files passed over because they are not fully read

  bool operator==(const AnswerAsk&) const = default;
};

inline constexpr int kAskPassages = 8;
inline constexpr qsizetype kPassageCut = 900;

// A text of at most 900 characters as it is; a longer one cut before the last
// white space at or before position 900 (counted from 0), or at 900 when that
// space is at 450 or before, or there is none. A cut never splits a pair of
// surrogates.
QString cutPassage(const QString& text);

// The passages of `visible`, in order: a file without hits is passed over; a
// file not fully read counts as skipped; otherwise its first hit whose excerpt
// is not blank and whose text (space collapsed, cut) has a reference ratio of
// at most 0.1, none passing it over uncounted. A hit whose passage can no
// longer be read (its file was read again since the search) is passed over
// like one that is mostly references. Stops at eight passages; files after
// that are not counted.
AnswerAsk chooseAnswerPassages(const QList<FileGroup>& visible, ChunkRepository& chunks);

// "Only epub and pdf files", "Only pdf, without docx", "Every type except
// txt"; empty when neither set holds a type. Each set is written sorted.
QString typeNarrowing(const QSet<QString>& onlyTypes, const QSet<QString>& notTypes);

// What the pane says when `skipped` matching files are not fully read and
// `passages` passages were chosen; empty when none was skipped.
QString skippedSentence(qsizetype passages, int skipped);

}  // namespace cartolan
