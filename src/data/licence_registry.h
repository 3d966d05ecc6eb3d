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

// "Atkinson Hyperlegible Mono", with the font's Open Font License.
void registerBundledFontLicence();
// The three models' entries, as one source: EmbeddingGemma (meaning search),
// Phi-4-mini (answers on this device) and Qwen2.5 (answers on the phone).
void registerModelLicences();

}  // namespace cartolan
