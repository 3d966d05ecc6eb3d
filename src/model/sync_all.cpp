#include "model/sync_all.h"

#include <QDateTime>

#include <exception>
#include <utility>

#include "data/iso_time.h"
#include "model/filing_key.h"
#include "model/filing_names_pass.h"
#include "model/token_store.h"
#include "model/vantorel_account.h"
#include "search/service_origin.h"

namespace cartolan {

namespace {

SyncAllOptions withDefaults(SyncAllOptions options) {
  if (options.origin.isEmpty()) options.origin = serviceOrigin();
  if (!options.clock) options.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
  return options;
}

// The token source of one half: an account of its own over the settings,
// reading the token where the options say it is kept.
BearerFunction bearerOver(SettingsRepository& settings, const SyncAllOptions& options) {
  VantorelAccount::Options account;
  account.origin = options.origin;
  account.tokens = std::make_shared<SecureTokenStore>(options.storage);
  return VantorelAccount(settings, std::move(account)).bearerFunction();
}

// Runs a step whose failure must not end the exchange; gives whether it ran
// through.
template <typename Step>
QCoro::Task<bool> absorbing(Step step) {
  try {
    co_await step();
    co_return true;
  } catch (...) {
    co_return false;
  }
}

}  // namespace

SyncAll::SyncAll(sqlite::Connection& connection, SyncAllOptions options)
    : m_connection(connection),
      m_options(withDefaults(std::move(options))),
      m_settings(connection),
      m_savedBearer(bearerOver(m_settings, m_options)),
      m_filingBearer(bearerOver(m_settings, m_options)),
      m_names(std::make_shared<SecureFilingKeyStore>(m_options.storage)),
      m_saved(connection),
      m_savedSync(m_savedBearer, m_saved, m_settings, m_options.origin, m_options.timeout),
      m_inbox(connection, m_names),
      m_outbox(connection, m_names),
      m_filingSync(m_filingBearer, m_inbox, m_outbox, connection, m_options.origin, m_options.timeout) {}

QCoro::Task<SyncReport> SyncAll::everything() {
  SyncReport report;
  // A half that stops on data it cannot read is not a service out of reach:
  // the run must say so, or every later run would stop on the same page
  // without a word.
  try {
    report.saved = co_await m_savedSync.run();
  } catch (const SavedRecordError& unreadable) {
    report.saved = SyncOutcome{};
    report.failure = unreadable.message();
  } catch (...) {
    report.saved = SyncOutcome{};
  }

  try {
    co_await m_names.load();
    followAccount();
    report.filing = co_await m_filingSync.run();
  } catch (const FilingPageError& unreadable) {
    report.filing = SyncOutcome{};
    if (!report.failure) report.failure = unreadable.message();
  } catch (...) {
    report.filing = SyncOutcome{};
  }
  // A half the service answered without completing it (an error status, a
  // reply that cannot be read) is no sync in step either.
  if (!report.failure) report.failure = report.saved.failure ? report.saved.failure : report.filing.failure;

  // The opening passes run whatever became of the exchange: a key that
  // arrived since the last one opens what is already here.
  try {
    const qint64 before = m_outbox.pendingCount();
    co_await absorbing([this] { return openEverythingOpenable(m_connection, m_names); });
    if (report.filing.reached && m_outbox.pendingCount() > before) {
      co_await absorbing([this] { return m_filingSync.run(); });
      co_await absorbing([this] { return openEverythingOpenable(m_connection, m_names); });
    }
  } catch (...) {
    // Counting the outbox failed: the changes go out at the next exchange.
  }

  if (report.saved.reached || report.filing.reached) {
    try {
      m_settings.setText(kLastRunKey, isoUtcText(m_options.clock() * 1000));
    } catch (...) {
      // The exchange happened all the same; only the reminder's age is off.
    }
  }
  report.heldAfterPull = m_filingSync.heldAfterPull();
  co_return report;
}

QCoro::Task<bool> SyncAll::signedIn() const {
  const std::optional<QString> token = co_await bearerTokenOf(m_savedBearer);
  co_return token.has_value();
}

std::optional<QDateTime> SyncAll::lastRun() const {
  const std::optional<QString> text = m_settings.text(kLastRunKey);
  if (!text) return std::nullopt;
  const std::optional<qint64> at = isoTimeMillis(*text);
  if (!at) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(*at);
}

qint64 SyncAll::waitingToSend() { return m_outbox.pendingCount(); }

// What the previous account acknowledged is not on the new account's service:
// without this, filing made before the switch would never reach it.
void SyncAll::followAccount() {
  const QString account = m_settings.text(VantorelAccount::kEmailKey).value_or(QString());
  if (account.isEmpty()) return;
  const QString holder = m_settings.text(kFilingAccountKey).value_or(QString());
  if (holder == account) return;
  if (!holder.isEmpty()) queueEverythingAsNew(m_connection);
  m_settings.setText(kFilingAccountKey, account);
}

}  // namespace cartolan
