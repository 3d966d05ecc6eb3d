/*
 * Composes the whole message of a PDF helper failure for the UserError base, and keeps the parts
 * it was built from readable on their own.
 */
#include "index/pdf_worker_crash.h"

namespace cartolan {

namespace {

QString crashMessage(const QString& what, const QString& detail) {
  // Without this branch an empty detail would leave " ()" in the sentence.
  if (detail.isEmpty()) return QStringLiteral("The PDF helper stopped while ") + what + QStringLiteral(". Nothing else was affected.");
  return QStringLiteral("The PDF helper stopped while ") + what + QStringLiteral(" (") + detail + QStringLiteral("). Nothing else was affected.");
}

}  // namespace

// For example, "reading page 3" with detail "timed out" gives "The PDF helper stopped while
// reading page 3 (timed out). Nothing else was affected."
PdfWorkerCrash::PdfWorkerCrash(const QString& what, const QString& detail)
    : UserError(crashMessage(what, detail)), m_what(what), m_detail(detail) {}

PdfWorkerUnavailable::PdfWorkerUnavailable(const QString& reason)
    : UserError(QStringLiteral("No PDF helper: ") + reason), m_reason(reason) {}

}  // namespace cartolan
