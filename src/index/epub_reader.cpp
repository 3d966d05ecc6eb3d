// Container, package document, manifest and spine, then each chapter's markup.
#include "index/epub_reader.h"

#include <QHash>
#include <QStringList>

#include "index/markup_text.h"
#include "index/office_reader.h"
#include "index/text_quality.h"
#include "index/xml_tree.h"
#include "index/zip_archive.h"

namespace cartolan {

QString resolveEpubPath(const QString& base, const QString& href) {
  if (href.startsWith(u'/')) return href.mid(1);
  QStringList kept;
  for (const QString& segment : QString(base + href).split(u'/')) {
    if (segment.isEmpty() || segment == u".") continue;
    if (segment == u"..") {
      if (!kept.isEmpty()) kept.removeLast();
      continue;
    }
    kept.append(segment);
  }
  return kept.join(u'/');
}

std::optional<ExtractedDocument> extractEpub(const QByteArray& bytes) {
  const std::optional<ZipArchive> archive = ZipArchive::open(bytes);
  if (!archive) return std::nullopt;
  const std::optional<QString> containerText = archive->readText(QStringLiteral("META-INF/container.xml"));
  if (!containerText) return std::nullopt;
  const auto container = parseXml(*containerText);
  if (!container) return std::nullopt;
  const XmlElement* rootfile = (*container)->firstDescendant(u"rootfile");
  if (!rootfile) return std::nullopt;
  const QString packagePath = rootfile->attribute(u"full-path");
  if (packagePath.isEmpty()) return std::nullopt;
  const std::optional<QString> packageText = archive->readText(packagePath);
  if (!packageText) return std::nullopt;
  const auto package = parseXml(*packageText);
  if (!package) return std::nullopt;

  DocumentMetadata metadata(firstDescendantText(**package, u"dc:title"), firstDescendantText(**package, u"dc:creator"));
  const QString base = packagePath.left(packagePath.lastIndexOf(u'/') + 1);

  QHash<QString, QString> manifest;
  for (const XmlElement* item : (*package)->descendants(u"item")) {
    const QString id = item->attribute(u"id");
    const QString href = item->attribute(u"href");
    if (!id.isEmpty() && !href.isEmpty()) manifest.insert(id, resolveEpubPath(base, href));
  }

  QString text;
  for (const XmlElement* itemref : (*package)->descendants(u"itemref")) {
    const QString idref = itemref->attribute(u"idref");
    const auto path = manifest.constFind(idref);
    if (idref.isEmpty() || path == manifest.constEnd()) continue;
    const std::optional<QString> chapter = archive->readText(*path);
    if (!chapter) continue;
    const QString chapterText = stripScanBoilerplate(textFromMarkup(*chapter));
    if (chapterText.trimmed().isEmpty()) continue;
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    text += chapterText;
  }
  return documentOrNone(std::move(text), std::move(metadata));
}

}  // namespace cartolan
