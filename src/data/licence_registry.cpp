#include "data/licence_registry.h"

#include <QFile>

#include "data/bundled_asset.h"
#include "data/user_error.h"

namespace cartolan {

LicenceRegistry& LicenceRegistry::instance() {
  static LicenceRegistry registry;
  return registry;
}

void LicenceRegistry::add(LicenceEntry entry) {
  m_sources.append([entry = std::move(entry)] { return QList<LicenceEntry>{entry}; });
}

void LicenceRegistry::addSource(Source source) { m_sources.append(std::move(source)); }

QList<LicenceEntry> LicenceRegistry::entries() const {
  QList<LicenceEntry> all;
  for (const Source& source : m_sources) all.append(source());
  return all;
}

QString assetLicenceText(const QStringList& relatives) {
  QStringList parts;
  for (const QString& relative : relatives) {
    QFile file(bundledAssetPath(relative));
    if (!file.open(QIODevice::ReadOnly))
      throw UserError(QStringLiteral("The licence text %1 is missing from this installation.").arg(relative));
    parts.append(QString::fromUtf8(file.readAll()));
  }
  return parts.join(QStringLiteral("\n\n"));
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

}  // namespace cartolan
