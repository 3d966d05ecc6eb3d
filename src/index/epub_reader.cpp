// Container, package document, manifest and spine, then each chapter's markup.
#include "index/epub_reader.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include "index/markup_text.h"
#include "index/office_reader.h"
#include "index/text_quality.h"
#include "index/xml_member.h"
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

// A chapter that is no well-formed XML goes through the loose-HTML rule from
// its text held whole; only this much of it is read. No real chapter comes
// near 4 MiB, and the rule's passes over that much stay under 100 MB.
constexpr qint64 kLooseChapterBytes = 4 * 1024 * 1024;

// The chapter's text: parsed as XML while it inflates, or by the loose-HTML
// rule; none when the member is missing or cannot be read.
std::optional<QString> chapterText(const ZipArchive& archive, const QString& path) {
  if (const auto root = parseXmlMember(archive, path)) return textFromMarkupTree(**root);
  const std::optional<QByteArray> head = archive.readHead(path, kLooseChapterBytes);
  if (!head) return std::nullopt;
  return textFromLooseHtml(QString::fromUtf8(*head));
}

}  // namespace

std::optional<ExtractedDocument> extractEpub(const QByteArray& bytes) {
  const std::optional<ZipArchive> archive = ZipArchive::open(bytes);
  if (!archive) return std::nullopt;
  const std::optional<QString> folder = bookFolder(*archive);
  if (!folder) return std::nullopt;
  XmlReadOptions rootfiles;
  rootfiles.elements = {QStringLiteral("rootfile")};
  rootfiles.textInside = rootfiles.elements;
  const auto container = parseXmlMember(*archive, *folder + kContainerPath, rootfiles);
  if (!container) return std::nullopt;
  const XmlElement* rootfile = (*container)->firstDescendant(u"rootfile");
  if (!rootfile) return std::nullopt;
  const QString fullPath = rootfile->attribute(u"full-path");
  if (fullPath.isEmpty()) return std::nullopt;
  const QString packagePath = *folder + fullPath;
  // The walk below looks at these elements only; one that it starts to look
  // at must be added here.
  XmlReadOptions packageParts;
  packageParts.elements = {QStringLiteral("dc:title"), QStringLiteral("dc:creator"), QStringLiteral("item"),
                           QStringLiteral("itemref")};
  packageParts.textInside = {QStringLiteral("dc:title"), QStringLiteral("dc:creator")};
  const auto package = parseXmlMember(*archive, packagePath, packageParts);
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
  QSet<QString> read;  // a chapter named again in the spine is read once
  for (const XmlElement* itemref : (*package)->descendants(u"itemref")) {
    const QString idref = itemref->attribute(u"idref");
    const auto path = manifest.constFind(idref);
    if (idref.isEmpty() || path == manifest.constEnd()) continue;
    if (read.contains(*path)) continue;
    read.insert(*path);
    const std::optional<QString> chapter = chapterText(*archive, *path);
    if (!chapter) continue;
    const QString cleaned = stripScanBoilerplate(*chapter);
    if (cleaned.trimmed().isEmpty()) continue;
    if (!appendBlockWithinBudget(text, cleaned)) break;
  }
  return documentOrNone(std::move(text), std::move(metadata));
}

}  // namespace cartolan
