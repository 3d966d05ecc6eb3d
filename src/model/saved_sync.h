// The saved-items exchange with the service over "/device/saved/": saved
// answers, saved sources and search-history deletions go out one per request,
// then one pull brings the service's favourites, history entries and the keys
// of the history it still holds. Nothing here is sealed.
//
// Failures to reach the service and statuses of the push become the outcome,
// never exceptions. Database errors and a pull this version cannot apply
// (SavedRecordError: an error status, a reply past the size limit, a body that
// is no JSON object, a record field of the wrong JSON type) pass on to the
// caller, the records applied before them kept and the cursor not stored.
// A change or pull the service answered with an error status, or with a reply
// that cannot be read, is named in the outcome's failure. A page is read off
// the window's thread, refused before anything is applied when it carries
// more items than any real page or a cursor longer than any real one, and
// applied in steps that give the window its turn.
//
// User-interface thread only. Several runs may overlap over the same tables:
// a change is known by its dedup key and pending value, and a mark is cleared
// only when the item was not changed again while its request was out.
#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include "data/saved_repository.h"
#include "data/settings_repository.h"
#include "data/user_error.h"
#include "model/filing_sync.h"
#include "search/http_transport.h"
#include "search/io_http_transport.h"
#include "search/service_origin.h"
#include "search/service_reply.h"

namespace cartolan {

// A pulled saved-items record with a field of the wrong JSON type, or a pull
// answered with no readable page at all.
class SavedRecordError : public UserError {
 public:
  SavedRecordError();
};

class SavedSync {
 public:
  // The repository and the settings are borrowed and must outlive this object
  // and its runs. `timeout` bounds each step of every request.
  SavedSync(BearerFunction bearer, SavedRepository& saved, SettingsRepository& settings,
            QString origin = serviceOrigin(), std::chrono::milliseconds timeout = IoHttpTransport::kServiceTimeout);

  // Pushes every pending change, then pulls once. Throws SavedRecordError
  // when the pull is answered with nothing this version can apply.
  QCoro::Task<SyncOutcome> run();
  // Ties the runs to `library` (what CartolanDatabase::life gives): a run
  // that resumes after it expired ends there, not reaching the service,
  // touching neither repository, which may then be gone with the library.
  void tieTo(std::weak_ptr<const void> library) { m_library = std::move(library); }

 private:
  struct Pushed {
    int sent = 0;           // changes answered 2xx
    bool answered = false;  // the service answered a request (nothing pending asks nothing)
    std::optional<QString> failure{};  // a change the service answered without taking it
  };
  // None when a request failed to get through.
  QCoro::Task<std::optional<Pushed>> push(QString token);
  struct Pulled {
    std::optional<int> count;
    bool refused = false;
    bool answered = false;  // any reply came
    std::optional<QString> failure{};  // the service answered with its own trouble
  };
  QCoro::Task<Pulled> pull(QString token);
  // Applies a pulled page in steps of one transaction each, the window having
  // its turn between them; none when the library went meanwhile.
  QCoro::Task<std::optional<int>> apply(QJsonObject answer);
  // One pulled favourite or history entry; whether it was applied (a value
  // that is no record of its kind is passed over).
  bool applyFavorite(const QJsonValue& value);
  bool applyHistoryEntry(const QJsonValue& value);
  HttpHeaders headers(const QString& token) const;
  bool libraryGone() const { return m_library && m_library->expired(); }

  BearerFunction m_bearer;
  SavedRepository& m_saved;
  SettingsRepository& m_settings;
  QString m_origin;
  std::shared_ptr<HttpTransport> m_transport;
  std::optional<std::weak_ptr<const void>> m_library;  // none: not tied
};

}  // namespace cartolan
