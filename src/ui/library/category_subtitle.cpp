/*
 * Builds a category's summary line by collecting independent phrases in a list and joining them at
 * the end, so a phrase that does not apply leaves no stray separator.
 */
#include "ui/library/category_subtitle.h"

#include <QStringList>

#include "data/number_format.h"

namespace cartolan {

QString categorySubtitle(const CategorySummary& summary) {
  QStringList parts;
  const qint64 members = summary.memberCount;
  parts << formatCount(members) + (members == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));

  // Folders make one clause and keywords another, joined as alternatives: 3 files, folder Books
  // and keyword tax give "plus anything added to Books/ or named tax"; with no files it reads
  // "nothing in Books/ or named tax yet".
  if (summary.isLive()) {
    QStringList clauses;
    if (!summary.folderRules.isEmpty()) {
      QStringList folders;
      for (const FolderRule& rule : summary.folderRules) folders << rule.folder + QLatin1Char('/');
      clauses << (members > 0 ? QStringLiteral("added to ") : QStringLiteral("in ")) + folders.join(QStringLiteral(", "));
    }
    if (!summary.keywordRules.isEmpty()) {
      QStringList keywords;
      for (const KeywordRule& rule : summary.keywordRules) keywords << rule.keywords;
      clauses << QStringLiteral("named ") + keywords.join(QStringLiteral(", "));
    }
    const QString joined = clauses.join(QStringLiteral(" or "));
    parts << (members > 0 ? QStringLiteral("plus anything ") + joined
                          : QStringLiteral("nothing ") + joined + QStringLiteral(" yet"));
  }

  // A waiting count of 0 drops the number rather than saying "0 files"; a count of 1 gives "1 file
  // is on your other device".
  if (summary.onlyElsewhere) {
    parts << (summary.waitingCount == 0
                  ? QStringLiteral("files are on your other device")
                  : formatCount(summary.waitingCount) + (summary.waitingCount == 1
                                                             ? QStringLiteral(" file is on your other device")
                                                             : QStringLiteral(" files are on your other device")));
  }

  if (const qsizetype unread = summary.unparsedRules.size(); unread > 0) {
    parts << QString::number(unread) +
                 (unread == 1 ? QStringLiteral(" rule this version cannot read")
                              : QStringLiteral(" rules this version cannot read"));
  }
  return parts.join(QStringLiteral(" · "));
}

}  // namespace cartolan
