/*
 * Picks the passages an answer is composed from and words the notes about that choice.
 * chooseAnswerPassages walks the files in the order given, reads the text of their hits from the
 * chunk repository, shortens it with cutPassage and keeps the first acceptable one per file. The
 * other functions only build sentences from type sets and counts.
 */
#include "ui/ask/answer_ask.h"

#include <QStringList>
#include <exception>

#include "data/text_cut.h"
#include "data/text_folding.h"
#include "index/chunk_repository.h"

namespace cartolan {

namespace {

// More than this share of reference apparatus and a passage says too little.
constexpr double kMostlyReferences = 0.1;

// "pdf", "epub and pdf", "docx, epub and pdf".
QString listed(const QSet<QString>& types) {
  // A set has no fixed order, so sorting keeps the sentence stable. The set must not be empty, as
  // takeLast needs an element; typeNarrowing checks that first.
  QStringList sorted(types.cbegin(), types.cend());
  sorted.sort();
  if (sorted.size() == 1) return sorted.front();
  const QString last = sorted.takeLast();
  return sorted.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

}  // namespace

QString cutPassage(const QString& text) {
  if (text.size() <= kPassageCut) return text;
  qsizetype at = -1;
  // Index 900 exists because the text is longer than that; a space exactly there keeps all 900
  // units before it.
  for (qsizetype i = kPassageCut; i >= 0; --i) {
    if (text.at(i).isSpace()) {
      at = i;
      break;
    }
  }
  // Also catches -1, no space found. A last space at 450 gives the hard cut at 900, one at 451
  // gives 451 units.
  if (at <= kPassageCut / 2) return leftWhole(text, kPassageCut);
  return text.left(at);
}

AnswerAsk chooseAnswerPassages(const QList<FileGroup>& visible, ChunkRepository& chunks) {
  AnswerAsk ask;
  for (const FileGroup& group : visible) {
    if (ask.passages.size() >= kAskPassages) break;
    if (group.hits.isEmpty()) continue;
    if (!group.fullyIndexed) {
      ++ask.skipped;
      continue;
    }
    for (const SearchHit& hit : group.hits) {
      if (hit.excerpt.trimmed().isEmpty()) continue;
      QString text;
      try {
        // Collapsed before cutting, so runs of white space don't use up the 900 units.
        text = cutPassage(chunks.textOf(hit.chunkId).simplified());
      } catch (const std::exception&) {
        // Gone (read again since the search) or damaged: nothing to answer from.
        continue;
      }
      // Judged on the cut text, the part the answer would get; a ratio of exactly 0.1 still
      // passes.
      if (referenceRatio(text) > kMostlyReferences) continue;
      AnswerPassage passage;
      passage.title = group.displayName;
      passage.text = text;
      if (hit.pageFrom) passage.chapter = QStringLiteral("p. ") + QString::number(*hit.pageFrom);
      passage.local = true;
      ask.passages.append(passage);
      ask.groups.append(group);
      // One passage per file. If no hit gets this far, the file adds nothing and isn't counted as
      // skipped either.
      break;
    }
  }
  return ask;
}

QString typeNarrowing(const QSet<QString>& onlyTypes, const QSet<QString>& notTypes) {
  // Must come first: with both sets filled, either test below would match and drop the other half.
  if (!onlyTypes.isEmpty() && !notTypes.isEmpty())
    return QStringLiteral("Only ") + listed(onlyTypes) + QStringLiteral(", without ") + listed(notTypes);
  if (!onlyTypes.isEmpty()) return QStringLiteral("Only ") + listed(onlyTypes) + QStringLiteral(" files");
  if (!notTypes.isEmpty()) return QStringLiteral("Every type except ") + listed(notTypes);
  return {};
}

QString skippedSentence(qsizetype passages, int skipped) {
  if (skipped <= 0) return {};
  if (passages > 0) {
    return QStringLiteral("Answered from ") + QString::number(passages) +
           (passages == 1 ? QStringLiteral(" file. ") : QStringLiteral(" files. ")) + QString::number(skipped) +
           QStringLiteral(" more matched but ") + (skipped == 1 ? QStringLiteral("has") : QStringLiteral("have")) +
           QStringLiteral(" not been read all the way through — Deep indexing reads them.");
  }
  return QStringLiteral("None of the ") + QString::number(skipped) + QStringLiteral(" matching ") +
         (skipped == 1 ? QStringLiteral("file has") : QStringLiteral("files have")) +
         QStringLiteral(" been read all the way through yet, so there is nothing to answer from. Deep indexing "
                        "reads them — the results below are unaffected.");
}

}  // namespace cartolan
