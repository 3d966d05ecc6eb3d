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

namespace {

const QString kContainerPath = QStringLiteral("META-INF/container.xml");

// The folder the book sits in: the archive's top, or, when the container is
// missing there, the one folder that holds it (a book packed with its folder).
std::optional<QString> bookFolder(const ZipArchive& archive) {
  if (archive.fileNames().contains(kContainerPath)) return QString();
  std::optional<QString> found;
  for (const QString& name : archive.fileNames()) {
    if (!name.endsWith(kContainerPath)) continue;
    const QString folder = name.left(name.size() - kContainerPath.size());
    if (folder.size() < 2 || folder.indexOf(u'/') != folder.size() - 1) continue;
    if (found) return std::nullopt;
    found = folder;
  }
  return found;
}

}  // namespace

std::optional<ExtractedDocument> extractEpub(const QByteArray& bytes) {
  const std::optional<ZipArchive> archive = ZipArchive::open(bytes);
  if (!archive) return std::nullopt;
  const std::optional<QString> folder = bookFolder(*archive);
  if (!folder) return std::nullopt;
  const std::optional<QString> containerText = archive->readText(*folder + kContainerPath);
  if (!containerText) return std::nullopt;
  const auto container = parseXml(*containerText);
  if (!container) return std::nullopt;
  const XmlElement* rootfile = (*container)->firstDescendant(u"rootfile");
  if (!rootfile) return std::nullopt;
  const QString fullPath = rootfile->attribute(u"full-path");
  if (fullPath.isEmpty()) return std::nullopt;
  const QString packagePath = *folder + fullPath;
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
    if (id.isEmpty() || href.isEmpty()) continue;
    // A leading "/" means the book's top, which is the folder it sits in.
    manifest.insert(id, href.startsWith(u'/') ? *folder + href.mid(1) : resolveEpubPath(base, href));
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
