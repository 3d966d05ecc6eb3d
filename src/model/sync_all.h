// One sync exchange with the service: the saved-items half (saved answers,
// saved sources, the search history), then the filing half (categories, file
// links, tags and notes) with the opening passes after it. The shell keeps one
// for the life of the window and hands its everything() to the sync run.
//
// The two halves share nothing but the library: each asks the secure storage
// for the device token through an account of its own, and the filing half's
// inbox, outbox and opening passes share one names holder, which every
// exchange loads afresh with the filing key kept on this device. When the
// opening passes queue changes of their own (a category name opened for the
// first time, a merged note), the filing half pushes once more in the same
// exchange, so the other devices see them without waiting for the next one.
//
// User-interface thread only.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "data/saved_repository.h"
#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "model/filing_inbox.h"
#include "model/filing_outbox.h"
#include "model/filing_sync.h"
#include "model/filing_texts.h"
#include "model/saved_sync.h"
#include "model/secure_storage.h"
#include "search/io_http_transport.h"
#include "search/service_reply.h"

namespace cartolan {

// How one exchange went.
struct SyncReport {
  SyncOutcome saved{};   // the saved-items half
  SyncOutcome filing{};  // the filing half (its first push and pull)
  // Received file links still held because their file, category or tag is
  // not on this device yet.
  qint64 heldAfterPull = 0;
  // Why a half did not complete although the service answered: data this
  // version cannot read (that half's outcome is then the zero outcome and its
  // cursor stays, so the same data is asked for again next time), or a push
  // or pull answered with an error status (the half's own failure). None
  // when both completed or were out of reach.
  std::optional<QString> failure{};

  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

// What an exchange uses; a field left empty takes the app's own. Tests point
// it at the stand-in service and a keychain entry of their own.
struct SyncAllOptions {
  QString origin;  // serviceOrigin()
  // Where the device token and the filing key are kept.
  SecureStorage storage;
  // Bounds each step of every request.
  std::chrono::milliseconds timeout = IoHttpTransport::kServiceTimeout;
  // Milliseconds since the epoch, for "sync_last_run_at".
  std::function<qint64()> clock;
};

class SyncAll {
 public:
  static inline const QString kLastRunKey = QStringLiteral("sync_last_run_at");
  // The e-mail of the account whose service holds this library's filing.
  static inline const QString kFilingAccountKey = QStringLiteral("filing_account");

  // The connection is borrowed and must outlive this object and its
  // exchanges. The names holder starts without a key.
  explicit SyncAll(sqlite::Connection& connection, SyncAllOptions options = {});
  SyncAll(const SyncAll&) = delete;
  SyncAll& operator=(const SyncAll&) = delete;

  // One exchange of both halves. Signed in to another account than the one
  // that holds the library's filing, the whole filing is queued first, as
  // that account has none of it. Never fails: a half that throws counts as
  // not getting through, and one that stops on data it cannot read says so
  // in the report's failure. When either half reached the service,
  // "sync_last_run_at" is stamped with now as ISO-8601 UTC text.
  QCoro::Task<SyncReport> everything();

  // Whether a device token is stored (asked as the saved half asks).
  QCoro::Task<bool> signedIn() const;
  // The local time of the last exchange that reached the service; none when
  // there was none or the stored text names no time.
  std::optional<QDateTime> lastRun() const;
  // Filing changes waiting to be sent.
  qint64 waitingToSend();
  // The saved-items half, which the saved view is handed.
  SavedSync& savedSync() { return m_savedSync; }

 private:
  void followAccount();

  sqlite::Connection& m_connection;
  SyncAllOptions m_options;
  SettingsRepository m_settings;
  BearerFunction m_savedBearer;
  BearerFunction m_filingBearer;
  FilingNamesRef m_names;
  SavedRepository m_saved;
  SavedSync m_savedSync;
  FilingInbox m_inbox;
  FilingOutbox m_outbox;
  FilingSync m_filingSync;
};

}  // namespace cartolan
