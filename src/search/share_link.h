// An answer leaving the app: published as a page on the service that anyone
// with its address can open (ShareLink), or as plain text for an e-mail or
// the system's share sheet (shareableAnswer, shareSubject, mailtoFor).
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

#include "answer/answer_request.h"
#include "search/http_transport.h"
#include "search/io_http_transport.h"
#include "search/service_origin.h"
#include "search/service_reply.h"

namespace cartolan {

// One numbered source of a published answer.
struct ShareSourceLine {
  int rank = 0;  // its number in the answer, from 1
  QString title;
  QString text;
  std::optional<QString> chapter;

  bool operator==(const ShareSourceLine&) const = default;
};

// Why nothing was published.
enum class ShareRefusal { notSignedIn, tooManyToday, unreachable, refused };

struct ShareLinkResult {
  QString url;                     // the page's address; set only on success
  std::optional<qint64> expiresAt;  // milliseconds since the epoch
  int expiresInDays = 0;           // 0 when not given
  bool renewsOnOpen = false;
  std::optional<ShareRefusal> refusal;  // set only on failure
  // What to say in place of the refusal's own words, when the request did not
  // go through for a reason of its own: a proxy that did not let it through,
  // a secure connection that could not be trusted.
  std::optional<QString> message;

  bool published() const { return !refusal.has_value(); }
};

// Where the answer was composed.
enum class ShareMode { vantorel, device };

class ShareLink {
 public:
  // `timeout` bounds each step of the request.
  explicit ShareLink(BearerFunction bearer, QString origin = serviceOrigin(),
                     std::chrono::milliseconds timeout = IoHttpTransport::kServiceTimeout);

  // Publishes the question, the answer and its sources with one request to
  // "/device/share/". `ownFiles`: composed on this computer from the user's
  // files. Signed out, nothing is sent. Never throws.
  QCoro::Task<ShareLinkResult> publish(QString answer, ShareMode mode, bool ownFiles, QString query,
                                       QList<ShareSourceLine> sources);

  // The origin it publishes to.
  const QString& origin() const { return m_origin; }

 private:
  BearerFunction m_bearer;
  QString m_origin;
  std::shared_ptr<HttpTransport> m_transport;
};

// One source line per passage, in order, ranked from 1.
QList<ShareSourceLine> shareLinesFrom(const QList<AnswerPassage>& passages);

// Whether an answer composed on this computer drew on the user's files: it
// did when it had any passage, since every passage the search screen hands a
// composer on this computer comes from the user's files.
bool anyPassageIsLocal(const QList<AnswerPassage>& passages);

// One source line of the plain-text answer.
struct SharedSource {
  QString label;  // the citation label as the answer shows it: "3", "3b"
  QString title;
  std::optional<QString> chapter;
};

// The question, the answer without bold marks, and its sources, as plain text.
QString shareableAnswer(const QString& answer, const QString& question, const QList<SharedSource>& sources);

// The trimmed question, cut to 71 characters and "…" when longer than 72;
// none when it is blank.
std::optional<QString> shareSubject(const QString& question);

// A "mailto:" address without a recipient, with the subject (when not blank)
// and the body, the body cut near 1800 characters. Query values are UTF-8,
// percent-encoded, a blank as "+".
QUrl mailtoFor(const QString& body, const std::optional<QString>& subject);

}  // namespace cartolan
