/*
 * Maps each legal document to its title and its Qt resource path, and reads the text behind that
 * path as UTF-8.
 */
#include "ui/legal_document.h"

#include <QFile>

#include "data/user_error.h"

namespace cartolan {

QString legalTitle(LegalDocument document) {
  switch (document) {
    case LegalDocument::terms: return QStringLiteral("Terms of use");
    case LegalDocument::privacy: return QStringLiteral("Privacy policy");
  }
  // Only a value outside the enumerators gets here; leaving out a default case lets compilers warn
  // about an enumerator without one.
  return {};
}

QString legalAssetPath(LegalDocument document) {
  switch (document) {
    case LegalDocument::terms: return QStringLiteral(":/docs/legal/TERMS.md");
    case LegalDocument::privacy: return QStringLiteral(":/docs/legal/PRIVACY.md");
  }
  return {};
}

QString readLegalText(LegalDocument document) {
  QFile file(legalAssetPath(document));
  if (!file.open(QIODevice::ReadOnly)) throw UserError(file.errorString());
  return QString::fromUtf8(file.readAll());
}

}  // namespace cartolan
