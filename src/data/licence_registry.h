// The licences of what the program ships or uses (its font, the models), for
// the licences screen. Each entry is the names it covers and the licence text,
// read from the program's asset files only when the screen asks for it. Entries
// keep the order they were added in; a source may add several at once, made
// only when the entries are read.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace cartolan {

struct LicenceEntry {
  QStringList names;
  // Reads the text; fails (UserError) when an asset file cannot be read.
  std::function<QString()> text;
};

class LicenceRegistry {
 public:
  using Source = std::function<QList<LicenceEntry>()>;

  // The program's one registry.
  static LicenceRegistry& instance();

  void add(LicenceEntry entry);
  // A source of entries, asked each time the entries are read.
  void addSource(Source source);
  // Every entry, in the order added.
  QList<LicenceEntry> entries() const;
  // Forgets every entry (for tests).
  void clear() { m_sources.clear(); }

 private:
  QList<Source> m_sources;
};

// The licence text made of the asset files at `relatives` (paths inside the
// assets folder), joined with a blank line between them.
QString assetLicenceText(const QStringList& relatives);

// The licence text built into the program at the resource `path`
// (":/licences/qt.txt"); fails (UserError) when the program has none there.
QString resourceLicenceText(const QString& path);

// One paragraph of a licence text, as the licence pages show it.
struct LicenceParagraph {
  QString text;
  int indent = 0;        // levels of indentation, 0 for none
  bool centred = false;  // a title that the plain text centred with spaces

  bool operator==(const LicenceParagraph&) const = default;
};

// The paragraphs of a plain-text licence: blank lines separate them. Within a
// paragraph the lines run together with one space, except that a line opening
// a list item ("1.", "(a)", "a)", "-", "*") starts a line of its own. A
// paragraph indented by 10 or more spaces is a centred title (its lines kept
// apart); otherwise every 2 spaces before its first line are one level of
// indentation, at most 4. Tabs count as 4 spaces; CR LF as LF.
QList<LicenceParagraph> licenceParagraphs(const QString& text);

// "Atkinson Hyperlegible Mono", with the font's Open Font License.
void registerBundledFontLicence();
// The three models' entries, as one source: EmbeddingGemma (meaning search),
// Phi-4-mini (answers on this device) and Qwen2.5 (answers on the phone).
void registerModelLicences();
// One entry for each library linked into the program (Qt, QCoro, SQLite,
// llama.cpp with ggml, ONNX Runtime, libsodium, QtKeychain, libzip, zlib,
// libheif), its text built in under ":/licences/".
void registerLibraryLicences();

}  // namespace cartolan
