/*
 * Picks one of four sentences by outcome and extension, then may add the hint about Read.
 */
#include "ui/kit/not_opened.h"

namespace cartolan {

QString notOpenedText(PlatformHost::FileOpening why, const QString& ext, bool hasText) {
  QString said;
  // Any value but notThisFile falls through to the no-application wording, so a caller must have
  // ruled out success first.
  if (why == PlatformHost::FileOpening::notThisFile)
    said = ext.isEmpty() ? QStringLiteral("The application for this kind of file did not open it.")
                         : QStringLiteral("The application for .%1 files did not open this one.").arg(ext);
  else
    said = ext.isEmpty() ? QStringLiteral("No application on this computer opens this kind of file.")
                         : QStringLiteral("No application on this computer opens .%1 files.").arg(ext);
  if (hasText) said += QStringLiteral(" Read shows its text here.");
  return said;
}

}  // namespace cartolan
