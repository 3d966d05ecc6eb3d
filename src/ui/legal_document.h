// The two legal documents the program carries (built into it as resources),
// with the title each is shown under.
#pragma once

#include <QString>

namespace cartolan {

enum class LegalDocument { terms, privacy };

// "Terms of use" or "Privacy policy".
QString legalTitle(LegalDocument document);

// The document's resource: ":/docs/legal/TERMS.md" or ":/docs/legal/PRIVACY.md".
QString legalAssetPath(LegalDocument document);

// The document's Markdown text; throws UserError when it cannot be read.
QString readLegalText(LegalDocument document);

}  // namespace cartolan
