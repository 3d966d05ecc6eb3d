/*
 * Collects licence entries as functions and opens a licence file only when an entry's text is
 * called. The register functions at the end fill the one registry, and entries() runs its sources
 * in order to make the list. The text an entry returns can then go through licenceParagraphs,
 * which cuts plain text into paragraphs for display. A missing file therefore shows up when a text
 * is read, not at registration.
 */
#include "data/licence_registry.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "data/bundled_asset.h"
#include "data/user_error.h"

namespace cartolan {

LicenceRegistry& LicenceRegistry::instance() {
  static LicenceRegistry registry;
  return registry;
}

void LicenceRegistry::add(LicenceEntry entry) {
  // A single entry is wrapped as a source too, so one list keeps the order between add and
  // addSource.
  m_sources.append([entry = std::move(entry)] { return QList<LicenceEntry>{entry}; });
}

void LicenceRegistry::addSource(Source source) { m_sources.append(std::move(source)); }

// Nothing is filtered for duplicates: calling a register function twice lists its entries twice.
QList<LicenceEntry> LicenceRegistry::entries() const {
  QList<LicenceEntry> all;
  for (const Source& source : m_sources) all.append(source());
  return all;
}

QString assetLicenceText(const QStringList& relatives) {
  QStringList parts;
  for (const QString& relative : relatives) {
    // One missing file fails the whole text, so a licence is not shown with a part left out.
    QFile file(bundledAssetPath(relative));
    if (!file.open(QIODevice::ReadOnly))
      throw UserError(QStringLiteral("The licence text %1 is missing from this installation.").arg(relative));
    parts.append(QString::fromUtf8(file.readAll()));
  }
  // The blank line keeps the end of one file and the start of the next apart in licenceParagraphs.
  return parts.join(QStringLiteral("\n\n"));
}

QString resourceLicenceText(const QString& path) {
  QFile file(path);
  // The message names the file only: ":/licences/qt.txt" gives "qt.txt". Without a slash,
  // lastIndexOf returns -1 and the whole path is shown.
  if (!file.open(QIODevice::ReadOnly))
    throw UserError(QStringLiteral("The licence text %1 is missing from this program.").arg(path.mid(path.lastIndexOf(u'/') + 1)));
  return QString::fromUtf8(file.readAll());
}

namespace {

// Spaces before the first other character, a tab counting as 4.
int leadingSpaces(const QString& line) {
  // A tab adds 4 wherever it stands, with no tab stops: two spaces and a tab make 6.
  int spaces = 0;
  for (const QChar c : line) {
    if (c == u' ') spaces += 1;
    else if (c == u'\t') spaces += 4;
    else break;
  }
  return spaces;
}

// The marker needs white space after it, so "1. Scope" opens an item but "1.2 Scope" does not.
// Letters count in lower case only: "(iv) " matches, "(A) " does not.
bool opensListItem(const QString& trimmed) {
  static const QRegularExpression marker(QStringLiteral("^(\\d+\\.|\\([a-z0-9]+\\)|[a-z]\\)|[-*\u2022])\\s"));
  return marker.match(trimmed).hasMatch();
}

}  // namespace

QList<LicenceParagraph> licenceParagraphs(const QString& text) {
  QString normal = text;
  normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QList<LicenceParagraph> paragraphs;
  QStringList lines;
  // Ends the paragraph gathered so far. With no lines it does nothing, so several blank lines in a
  // row make no empty paragraphs.
  const auto flush = [&] {
    if (lines.isEmpty()) return;
    LicenceParagraph paragraph;
    // The first line alone decides between title and indented text; the indentation of later lines
    // is dropped by trimming.
    const int first = leadingSpaces(lines.first());
    if (first >= 10) {
      paragraph.centred = true;
      for (QString& line : lines) line = line.trimmed();
      paragraph.text = lines.join(u'\n');
    } else {
      // Whole division: 5 spaces give level 2, and both 8 and 9 give level 4.
      paragraph.indent = std::min(first / 2, 4);
      QString joined;
      for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        // "You may", "copy it", "(a) freely" become "You may copy it" and, on a new line, "(a)
        // freely". The first line gets no separator, even when it opens an item.
        if (!joined.isEmpty()) joined += opensListItem(trimmed) ? u'\n' : u' ';
        joined += trimmed;
      }
      paragraph.text = joined;
    }
    paragraphs.append(paragraph);
    lines.clear();
  };
  for (const QString& line : normal.split(u'\n')) {
    if (line.trimmed().isEmpty()) flush();
    else lines.append(line);
  }
  // The last paragraph has no blank line after it when the text ends there, and would be lost
  // without this call.
  flush();
  return paragraphs;
}

namespace {

LicenceEntry assetEntry(const QString& name, QStringList relatives) {
  return LicenceEntry{{name}, [relatives = std::move(relatives)] { return assetLicenceText(relatives); }};
}

}  // namespace

void registerBundledFontLicence() {
  LicenceRegistry::instance().add(assetEntry(QStringLiteral("Atkinson Hyperlegible Mono"), {QStringLiteral("fonts/OFL.txt")}));
}

void registerModelLicences() {
  LicenceRegistry::instance().addSource([] {
    return QList<LicenceEntry>{
        assetEntry(QStringLiteral("EmbeddingGemma 300M (Meaning search)"),
                   {QStringLiteral("model-notices/NOTICE.txt"), QStringLiteral("model-notices/GEMMA-TERMS-OF-USE.txt"),
                    QStringLiteral("model-notices/GEMMA-PROHIBITED-USE-POLICY.txt")}),
        assetEntry(QStringLiteral("Phi-4-mini-instruct (answers on this device)"),
                   {QStringLiteral("model-notices/PHI-4-MINI-LICENSE.txt")}),
        assetEntry(QStringLiteral("Qwen2.5-1.5B-Instruct (answers on this phone)"),
                   {QStringLiteral("model-notices/QWEN2.5-1.5B-LICENSE.txt")}),
    };
  });
}

void registerLibraryLicences() {
  const struct {
    QStringList names;
    const char* file;
  } libraries[] = {
      {{QStringLiteral("Qt")}, "qt.txt"},
      {{QStringLiteral("QCoro")}, "qcoro.txt"},
      {{QStringLiteral("SQLite")}, "sqlite.txt"},
      {{QStringLiteral("llama.cpp"), QStringLiteral("ggml")}, "llama.cpp.txt"},
      {{QStringLiteral("ONNX Runtime")}, "onnxruntime.txt"},
      {{QStringLiteral("libsodium")}, "libsodium.txt"},
      {{QStringLiteral("QtKeychain")}, "qtkeychain.txt"},
      {{QStringLiteral("libzip")}, "libzip.txt"},
      {{QStringLiteral("zlib")}, "zlib.txt"},
      {{QStringLiteral("libheif")}, "libheif.txt"},
      {{QStringLiteral("libpng")}, "libpng.txt"},
      {{QStringLiteral("LibTIFF")}, "libtiff.txt"},
  };
  for (const auto& library : libraries) {
    // The path is a string of its own, captured by value, because the lambda outlives the local
    // table.
    const QString path = QStringLiteral(":/licences/") + QString::fromLatin1(library.file);
    LicenceRegistry::instance().add(LicenceEntry{library.names, [path] { return resourceLicenceText(path); }});
  }
}

}  // namespace cartolan
