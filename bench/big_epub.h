// A big e-book of real prose for the window benchmarks: `chapters` chapters
// holding `text` bytes of paragraphs in all, taken in turn from `prose`
// starting at paragraph `first`, so that each book has its own order.
// Header-only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "../tests/index/zip_builder.h"

namespace cartolan::bench {

inline QByteArray bigEpub(const QStringList& prose, qsizetype first, qsizetype text, qsizetype chapters) {
  QList<test::ZipEntry> entries{
      test::xmlEntry("META-INF/container.xml",
                     "<container><rootfiles><rootfile full-path='content.opf'/></rootfiles></container>")};
  QString manifest, spine;
  qsizetype next = first;
  for (qsizetype c = 0; c < chapters; ++c) {
    QByteArray chapter = "<html><body>";
    while (chapter.size() < text / chapters) {
      chapter += "<p>" + prose[next++ % prose.size()].toHtmlEscaped().toUtf8() + "</p>\n";
    }
    chapter += "</body></html>";
    const QString name = QStringLiteral("c%1.xhtml").arg(c);
    manifest += QStringLiteral("<item id='c%1' href='%2'/>").arg(c).arg(name);
    spine += QStringLiteral("<itemref idref='c%1'/>").arg(c);
    entries.append({name, chapter});
  }
  entries.append(test::xmlEntry("content.opf", "<package><manifest>" + manifest + "</manifest><spine>" + spine +
                                                   "</spine></package>"));
  return test::makeZip(entries);
}

}  // namespace cartolan::bench
