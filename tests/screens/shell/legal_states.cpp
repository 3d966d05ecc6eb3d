// Screen states of the legal pages: the terms of use laid out, a document
// that could not be read, the licences page of the program's registry and
// the texts of one package.
#include <QAbstractButton>

#include "data/licence_registry.h"
#include "model/update_check.h"
#include "support/screen_catalogue.h"
#include "ui/shell/legal_screen.h"

namespace cartolan::test {
namespace {

// The registry as the program fills it at start.
QList<LicenceEntry> programLicences() {
  LicenceRegistry::instance().clear();
  registerBundledFontLicence();
  registerModelLicences();
  registerLibraryLicences();
  QList<LicenceEntry> entries = LicenceRegistry::instance().entries();
  LicenceRegistry::instance().clear();
  return entries;
}

const ScreenState kTerms{"legal/terms", [](ScreenContext&) {
  return std::make_unique<LegalScreen>(LegalDocument::terms);
}, QSize(560, 900)};

const ScreenState kUnreadable{"legal/unreadable", [](ScreenContext&) {
  return std::make_unique<LegalScreen>(LegalDocument::privacy, QStringLiteral(":/docs/legal/MISSING.md"));
}, QSize(560, 400)};

const ScreenState kLicences{"legal/licences", [](ScreenContext&) {
  const QList<LicenceEntry> entries = programLicences();
  return std::make_unique<LicencesScreen>(kAppVersionLabel, [entries] { return entries; });
}, QSize(560, 1100)};

const ScreenState kLicenceText{"legal/licence-text", [](ScreenContext&) {
  QList<LicenceEntry> qt;
  for (const LicenceEntry& entry : programLicences())
    if (entry.names.contains(QStringLiteral("Qt"))) qt << entry;
  return std::make_unique<LicenceTextScreen>(QStringLiteral("Qt"), qt);
}, QSize(560, 900)};

}  // namespace
}  // namespace cartolan::test
