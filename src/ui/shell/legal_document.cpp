/*
 * Maps each legal document to its title and its Markdown resource, and reads that text whole as
 * UTF-8, turning a failed open into a UserError that carries the file's own error string.
 */
#include "ui/shell/legal_document.h"

#include <QFile>

#include "data/user_error.h"

#ifndef CARTOLAN_MODEL_TERMS_HOST
#error "CARTOLAN_MODEL_TERMS_HOST is set by the build"
#endif

namespace cartolan {

QString legalTitle(LegalDocument document) {
  switch (document) {
    case LegalDocument::terms: return QStringLiteral("Terms of use");
    case LegalDocument::privacy: return QStringLiteral("Privacy policy");
  }
  return {};
}

QString legalAssetPath(LegalDocument document) {
  switch (document) {
    case LegalDocument::terms: return QStringLiteral(":/docs/legal/TERMS.md");
    case LegalDocument::privacy: return QStringLiteral(":/docs/legal/PRIVACY.md");
  }
  return {};
}

QString readLegalText(LegalDocument document) { return readLegalText(legalAssetPath(document)); }

QString readLegalText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw UserError(file.errorString());
  return QString::fromUtf8(file.readAll());
}

// The build's host setting has to expand to a string literal: it is joined to the path when the
// code is compiled, not when it runs.
QString modelTermsAddress() { return QStringLiteral(CARTOLAN_MODEL_TERMS_HOST "/gemma/terms"); }

QString gemmaNotice() {
  return QStringLiteral("Gemma is provided under and subject to the Gemma Terms of Use found at ") +
         modelTermsAddress() + QStringLiteral(".");
}

}  // namespace cartolan
