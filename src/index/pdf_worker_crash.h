// The failures of the PDF worker host. PdfWorkerCrash reaches the readers as
// a sentence for the user; PdfWorkerLost tells them the file was not at fault
// and may be read again; PdfWorkerUnavailable never leaves the worker-backed
// document source, which then reads the PDF in this process.
#pragma once

#include <QString>

#include "data/user_error.h"

namespace cartolan {

// The worker died, could not be written to, did not answer in time, or a
// document outlived the worker that opened it.
class PdfWorkerCrash : public UserError {
 public:
  // `what` is what the app was doing ("opening this file", "reading page 3");
  // `detail`, when not empty, goes in brackets after it.
  PdfWorkerCrash(const QString& what, const QString& detail);
  // The `what` given (std::exception::what() is the whole message).
  const QString& phrase() const noexcept { return m_what; }
  const QString& detail() const noexcept { return m_detail; }

 private:
  QString m_what;
  QString m_detail;
};

// The worker died or hung while serving another document open in it: this
// file had no part in it and is read again in the next worker. The worker
// serves its requests one after another and says which it begins, so the one
// it was serving when it died or ran out of time is the culprit's; the
// culprit's own requests fail with a plain PdfWorkerCrash.
class PdfWorkerLost : public PdfWorkerCrash {
 public:
  using PdfWorkerCrash::PdfWorkerCrash;
};

// No worker can be had: it could not be started, stopped or spoke another
// protocol before its greeting, or did not greet in time.
class PdfWorkerUnavailable : public UserError {
 public:
  explicit PdfWorkerUnavailable(const QString& reason);
  const QString& reason() const noexcept { return m_reason; }

 private:
  QString m_reason;
};

}  // namespace cartolan
