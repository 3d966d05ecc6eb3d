/*
 * Classifies files by extension, using two ordered lists and one table of families. The lists feed
 * the indexable set, the picture test and the preference rank, while formatFamily looks in its own
 * table. Lookups start from the text extensionOf returns, which is already lower-cased as the
 * exact comparisons need.
 */
#include "data/file_types.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace cartolan {

namespace {

// Both lists are in preference order: formatRank is the position in them.
const QStringList& documentExtensions() {
  // A new entry moves the rank of everything after it, pictures included, since their ranks start
  // at this list's size. It also needs a row in formatFamily's table, or it is indexable with an
  // unknown family.
  static const QStringList list = {"pdf", "epub", "mobi", "docx", "odt", "rtf",
                                   "pptx", "odp", "xlsx", "ods", "odg", "txt"};
  return list;
}

const QStringList& pictureExtensions() {
  static const QStringList list = {"tiff", "tif", "png", "jpg", "jpeg", "heic"};
  return list;
}

const QSet<QString>& indexableExtensions() {
  // Built once, on the first call, from both lists, so an extension added to either becomes
  // indexable without a change here.
  static const QSet<QString> set = [] {
    QSet<QString> s;
    for (const QString& e : documentExtensions()) s.insert(e);
    for (const QString& e : pictureExtensions()) s.insert(e);
    return s;
  }();
  return set;
}

}  // namespace

QString toString(FormatFamily family) {
  switch (family) {
    case FormatFamily::prose: return QStringLiteral("FormatFamily.prose");
    case FormatFamily::ebook: return QStringLiteral("FormatFamily.ebook");
    case FormatFamily::presentation: return QStringLiteral("FormatFamily.presentation");
    case FormatFamily::spreadsheet: return QStringLiteral("FormatFamily.spreadsheet");
    case FormatFamily::drawing: return QStringLiteral("FormatFamily.drawing");
    case FormatFamily::plain: return QStringLiteral("FormatFamily.plain");
    case FormatFamily::image: return QStringLiteral("FormatFamily.image");
    case FormatFamily::unknown: return QStringLiteral("FormatFamily.unknown");
  }
  return QStringLiteral("FormatFamily.unknown");
}

QString extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Without the second test a name ending in a dot would still give an empty string, but an empty
  // one rather than a null one. For "a.tar.GZ" the last dot is at 5, and the result is "gz".
  if (dot < 0 || dot == name.size() - 1) return QString();
  return name.mid(dot + 1).toLower();
}

FormatFamily formatFamily(const QString& extension) {
  static const QHash<QString, FormatFamily> families = {
      {"pdf", FormatFamily::prose},         {"docx", FormatFamily::prose},
      {"odt", FormatFamily::prose},         {"rtf", FormatFamily::prose},
      {"epub", FormatFamily::ebook},        {"mobi", FormatFamily::ebook},
      {"pptx", FormatFamily::presentation}, {"odp", FormatFamily::presentation},
      {"xlsx", FormatFamily::spreadsheet},  {"ods", FormatFamily::spreadsheet},
      {"odg", FormatFamily::drawing},       {"txt", FormatFamily::plain},
      {"tiff", FormatFamily::image},        {"tif", FormatFamily::image},
      {"png", FormatFamily::image},         {"jpg", FormatFamily::image},
      {"jpeg", FormatFamily::image},        {"heic", FormatFamily::image}};
  // Lower-cases its argument itself, unlike the exact tests below, so "PDF" is prose here yet not
  // indexable there.
  return families.value(extension.toLower(), FormatFamily::unknown);
}

bool isIndexable(const QString& extension) { return indexableExtensions().contains(extension); }

bool isImage(const QString& extension) { return pictureExtensions().contains(extension); }

bool canRenderPages(const QString& extension) {
  return extension == QLatin1String("pdf") || isImage(extension);
}

int formatRank(const QString& extension) {
  const qsizetype document = documentExtensions().indexOf(extension);
  if (document >= 0) return int(document);
  const qsizetype picture = pictureExtensions().indexOf(extension);
  // Pictures rank after all twelve documents: png, at position 2 of its list, gets 12 + 2 = 14.
  if (picture >= 0) return int(documentExtensions().size() + picture);
  return 999;
}

}  // namespace cartolan
