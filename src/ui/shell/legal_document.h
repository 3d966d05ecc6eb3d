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
// The Markdown text of the resource or file at `path`; throws UserError with
// the file system's reason when it cannot be read.
QString readLegalText(const QString& path);

// Where the embedding model's terms are published, without a scheme: the
// host (a setting of the build, CARTOLAN_MODEL_TERMS_HOST), then "/gemma/terms".
QString modelTermsAddress();
// "Gemma is provided under and subject to the Gemma Terms of Use found at "
// the address above, and a full stop.
QString gemmaNotice();

}  // namespace cartolan
