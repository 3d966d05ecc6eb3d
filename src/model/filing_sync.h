// The filing exchange with the service over "/device/filing/": pushes the
// filing outbox page by page, then pulls the other devices' changes from the
// stored cursor and hands each page to the filing inbox. It also keeps in the
// settings the optional fields the service says it stores
// ("filing_server_knows"), which the outbox consults.
//
// Failures to reach the service and refusals of a push become the outcome,
// never exceptions. Database errors and a pulled page this version cannot
// apply (FilingPageError: an error status, a page past the size limit, a body
// that is no JSON object, a field of the wrong JSON type) pass on to the
// caller, with the pages applied before them kept and the page's cursor not
// stored. A push or pull the service answered with its own trouble (a 5xx or
// 429) or another error status is no failure to reach it: the outcome names
// it in its failure, so the run never passes for one that went through. The
// pull cursor is opaque and stored exactly as received; one longer than any
// real cursor makes its page unreadable, so it is never stored or sent back.
// A page is read off the window's thread and applied in steps that give the
// window its turn.
//
// User-interface thread only; one request at a time. Outbox rows are cleared
// by rowid, so an edit made while a page is out stays for the next page.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>

#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "model/filing_inbox.h"
#include "model/filing_outbox.h"
#include "search/http_transport.h"
#include "search/io_http_transport.h"
#include "search/service_origin.h"
#include "search/service_reply.h"

namespace cartolan {

// The result of one half of a sync exchange. The zero outcome stands for an
// exchange that never got through to the service (or had no token).
struct SyncOutcome {
  int sent = 0;              // changes the service accepted
  int received = 0;          // changes received and applied
  // The push got through; a failed pull keeps it. An empty push asks
  // nothing, so it counts only when the pull was answered.
  bool reached = false;
  bool signInAgain = false;  // the service refused the device token
  // Why the half did not complete although the service answered: a push or
  // pull answered with an error status, or a reply that cannot be read. None
  // when it completed, or when the service was never reached.
  std::optional<QString> failure{};

  friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

class FilingSync {
 public:
  static constexpr int kPushPages = 10;
  static constexpr int kPullPages = 10;
  static inline const QString kKnowsKey = QStringLiteral("filing_server_knows");

  // The inbox, the outbox and the connection (the settings store, and the
  // database the sync-apply marker is set on) are borrowed and must outlive
  // this object and its runs. `timeout` bounds each step of every request.
  FilingSync(BearerFunction bearer, FilingInbox& inbox, FilingOutbox& outbox, sqlite::Connection& connection,
             QString origin = serviceOrigin(), std::chrono::milliseconds timeout = IoHttpTransport::kServiceTimeout);

  // One push-then-pull exchange. Throws FilingPageError when the service
  // answers a pull with a page this version cannot apply.
  QCoro::Task<SyncOutcome> run();
  // The links held in filing_inbox after the latest applied pull page; 0 until then.
  qint64 heldAfterPull() const { return m_heldAfterPull; }

 private:
  struct Pushed {
    bool reached = false;
    bool refused = false;
    int sent = 0;
    bool answered = false;  // the service answered a page (an empty push asks nothing)
    std::optional<QString> failure{};  // a page the service answered without taking it
  };
  struct PushedPage {
    Pushed pushed;
    bool last = true;
  };
  QCoro::Task<Pushed> push(QString token);
  QCoro::Task<PushedPage> pushPage(QString token);
  // The changes applied; none when the pull failed before anything was
  // applied; refused set on 401 or 403; answered when any reply came.
  struct Pulled {
    std::optional<int> count;
    bool refused = false;
    bool answered = false;
    std::optional<QString> failure{};  // a page the service answered with its own trouble
  };
  QCoro::Task<Pulled> pull(QString token);
  void storeKnows(const QJsonValue& knows);
  HttpHeaders headers(const QString& token) const;

  BearerFunction m_bearer;
  FilingInbox& m_inbox;
  FilingOutbox& m_outbox;
  sqlite::Connection& m_connection;
  SettingsRepository m_settings;
  QString m_origin;
  std::shared_ptr<HttpTransport> m_transport;
  qint64 m_heldAfterPull = 0;
};

// `value` percent-encoded as one query value: every byte of its UTF-8 but
// letters, digits and "-._~" as %XX, so "+", "&", "=" and "/" survive any
// server's reading of the query.
QByteArray queryValueEncoded(const QString& value);

// The address of a sync path, with "since" set to the cursor when there is one.
QUrl syncAddress(const QString& origin, const QString& path, const std::optional<QString>& cursor);

}  // namespace cartolan
