// Paragraphs of real prose for the benchmarks' libraries: the paragraphs of
// the licence texts and of the packages' copyright files installed, each
// once, lines joined, in a fixed order. Header-only.
#pragma once

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>

namespace cartolan::bench {

// At least `wanted` characters of them when the computer holds that many.
inline QStringList realProse(qsizetype wanted) {
  QStringList sources;
  QDirIterator licences(QStringLiteral("/usr/share/common-licenses"), QDir::Files);
  while (licences.hasNext()) sources << licences.next();
  QDirIterator docs(QStringLiteral("/usr/share/doc"), {QStringLiteral("copyright")}, QDir::Files,
                    QDirIterator::Subdirectories);
  while (docs.hasNext()) sources << docs.next();
  std::sort(sources.begin(), sources.end());

  static const QRegularExpression blank(QStringLiteral("\\n\\s*\\n"));
  static const QRegularExpression space(QStringLiteral("\\s+"));
  QStringList paragraphs;
  QSet<QString> seen;
  qsizetype gathered = 0;
  for (const QString& path : sources) {
    if (gathered >= wanted) break;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (QString paragraph : QString::fromUtf8(file.readAll()).split(blank)) {
      paragraph = paragraph.replace(space, QStringLiteral(" ")).trimmed();
      const auto letters = std::count_if(paragraph.begin(), paragraph.end(), [](QChar c) { return c.isLetter(); });
      if (paragraph.size() < 200 || letters < paragraph.size() * 7 / 10 || seen.contains(paragraph)) continue;
      // Field lines of the machine-readable copyright format are not prose.
      if (paragraph.startsWith(QLatin1String("Files:")) || paragraph.startsWith(QLatin1String("Format:"))) continue;
      seen.insert(paragraph);
      gathered += paragraph.size();
      paragraphs << paragraph;
    }
  }
  return paragraphs;
}

}  // namespace cartolan::bench
