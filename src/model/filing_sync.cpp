#include "model/filing_sync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <exception>
#include <utility>

#include "data/cartolan_database.h"
#include "model/relay_call.h"
#include "model/sync_page.h"
#include "model/vantorel_account.h"

namespace cartolan {

namespace {

const QString kFilingPath = QStringLiteral("/device/filing/");


// The text form of a JSON value, as the service's field names are taken.
QString textFormOf(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
      return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::Null:
      return QStringLiteral("null");
    default:
      return QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                               : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  }
}

QStringList textFormsOf(const QJsonValue& list) {
  QStringList out;
  for (const QJsonValue& item : list.toArray()) out << textFormOf(item);
  return out;
}

}  // namespace

QByteArray queryValueEncoded(const QString& value) { return QUrl::toPercentEncoding(value); }

QUrl syncAddress(const QString& origin, const QString& path, const std::optional<QString>& cursor) {
  QByteArray address = (origin + path).toUtf8();
  if (cursor) address += "?since=" + queryValueEncoded(*cursor);
  return QUrl::fromEncoded(address, QUrl::StrictMode);
}

FilingSync::FilingSync(BearerFunction bearer, FilingInbox& inbox, FilingOutbox& outbox,
                       sqlite::Connection& connection, QString origin, std::chrono::milliseconds timeout)
    : m_bearer(std::move(bearer)),
      m_inbox(inbox),
      m_outbox(outbox),
      m_connection(connection),
      m_settings(connection),
      m_origin(std::move(origin)),
      m_transport(std::make_shared<IoHttpTransport>(timeout, IoHttpTransport::kSyncPageLimit)) {}

HttpHeaders FilingSync::headers(const QString& token) const {
  return HttpHeaders{{QStringLiteral("content-type"), QStringLiteral("application/json")},
                     {QStringLiteral("authorization"), QStringLiteral("Bearer ") + token}};
}

QCoro::Task<SyncOutcome> FilingSync::run() {
  const std::optional<QString> token = co_await bearerTokenOf(m_bearer);
  if (!token) co_return SyncOutcome{};
  const Pushed pushed = co_await push(*token);
  if (!pushed.reached) co_return SyncOutcome{};
  if (pushed.refused) co_return SyncOutcome{0, 0, true, true};
  const Pulled pulled = co_await pull(*token);
  if (pulled.refused) co_return SyncOutcome{pushed.sent, 0, true, true};
  // An empty push asks the service nothing: when the pull got no answer
  // either, the service was never reached.
  if (!pushed.answered && !pulled.answered) co_return SyncOutcome{};
  co_return SyncOutcome{pushed.sent, pulled.count.value_or(0), true, false,
                        pushed.failure ? pushed.failure : pulled.failure};
}

QCoro::Task<FilingSync::Pushed> FilingSync::push(QString token) {
  Pushed total{true, false, 0, false};
  for (int page = 0; page < kPushPages; ++page) {
    const PushedPage pushed = co_await pushPage(token);
    total.sent += pushed.pushed.sent;
    total.answered = total.answered || pushed.pushed.answered;
    if (!pushed.pushed.reached) co_return Pushed{false, false, total.sent, total.answered};
    if (pushed.pushed.refused) co_return Pushed{true, true, total.sent, true};
    if (pushed.pushed.failure) total.failure = pushed.pushed.failure;
    if (pushed.last) break;
  }
  co_return total;
}

QCoro::Task<FilingSync::PushedPage> FilingSync::pushPage(QString token) {
  const FilingBatch batch = m_outbox.pending();
  if (batch.isEmpty()) co_return PushedPage{Pushed{true, false, 0}, true};
  const QString body = QString::fromUtf8(QJsonDocument(batch.toJson()).toJson(QJsonDocument::Compact));
  HttpReply reply;
  try {
    const auto transport = m_transport;
    reply = co_await transport->post(QUrl(m_origin + kFilingPath), body, headers(token));
  } catch (const HttpTransportError& failed) {
    // The service answered with trouble of its own, whatever became of the
    // body: nothing is cleared.
    if (isServiceTrouble(failed.status()))
      co_return PushedPage{Pushed{true, false, 0, true, serviceTroubleText()}, true};
    // A reply came, but not one that can be read: the service may or may not
    // have taken the batch, which therefore stays to be sent again.
    if (isUnreadableReply(failed))
      co_return PushedPage{Pushed{true, false, 0, true, FilingPageError().message()}, true};
    // The reply began and did not finish: the batch stays, as above.
    if (const std::optional<QString> broken = brokenExchangeText(failed))
      co_return PushedPage{Pushed{true, false, 0, true, *broken}, true};
    co_return PushedPage{Pushed{false, false, 0}, true};
  } catch (const std::exception&) {
    co_return PushedPage{Pushed{false, false, 0}, true};
  }
  if (isTokenRefusal(reply.status)) co_return PushedPage{Pushed{true, true, 0, true}, true};
  if (!isSuccessStatus(reply.status))
    co_return PushedPage{Pushed{true, false, 0, true, notTakenText(reply.status, QStringLiteral("changes"))}, true};

  // Whatever the body, a 2xx answer accepts the whole batch.
  QSet<QString> keptBoth;
  QSet<QString> known;
  const std::optional<QJsonObject> answer = jsonObjectOf(reply.body);
  if (answer && answer->value(QLatin1String("kept_both")).isArray()) {
    for (const QString& item : textFormsOf(answer->value(QLatin1String("kept_both"))))
      keptBoth.insert(item.section(QLatin1Char('~'), 0, 0));
    const QStringList knows = textFormsOf(answer->value(QLatin1String("knows")));
    known = QSet<QString>(knows.begin(), knows.end());
    storeKnows(answer->value(QLatin1String("knows")));
  }
  m_outbox.acknowledge(batch.changes, keptBoth, known);
  m_outbox.clear(batch.rowids());
  const int sent = int(batch.changes.size());
  co_return PushedPage{Pushed{true, false, sent, true}, sent < FilingOutbox::kPageChanges};
}

void FilingSync::storeKnows(const QJsonValue& knows) {
  m_settings.setText(kKnowsKey, textFormsOf(knows).join(QLatin1Char(',')));
}

QCoro::Task<FilingSync::Pulled> FilingSync::pull(QString token) {
  int sum = 0;
  bool applied = false;
  bool answered = false;
  const auto failed = [&] { return Pulled{applied ? std::optional<int>(sum) : std::nullopt, false, answered}; };
  for (int page = 0; page < kPullPages; ++page) {
    std::optional<QString> cursor = m_settings.text(VantorelAccount::kFilingCursorKey);
    if (cursor && cursor->isEmpty()) cursor.reset();
    HttpBytesReply reply;
    bool tooLarge = false;
    try {
      const auto transport = m_transport;
      reply = co_await transport->getBytes(syncAddress(m_origin, kFilingPath, cursor), headers(token));
    } catch (const HttpTransportError& error) {
      // A 5xx or 429 head is the service's trouble, whatever its body was.
      if (isServiceTrouble(error.status())) {
        Pulled trouble = failed();
        trouble.answered = true;
        trouble.failure = serviceTroubleText();
        co_return trouble;
      }
      // The page began and did not finish: nothing of it is applied and its
      // cursor stays, so the next sync asks for it again.
      const std::optional<QString> broken = isUnreadableReply(error) ? std::nullopt : brokenExchangeText(error);
      if (broken) {
        Pulled cutShort = failed();
        cutShort.answered = true;
        cutShort.failure = broken;
        co_return cutShort;
      }
      if (!isUnreadableReply(error)) co_return failed();
      tooLarge = true;  // arrived, and cannot be read: the same as a page too large
    } catch (const std::exception&) {
      co_return failed();
    }
    // The service answered, but with nothing this version can apply: an error
    // page, a page too large to take in, or a body that is no JSON object
    // (malformed, nested past what the parser takes, many documents). Ending
    // quietly would count as in step with nothing applied; the page's cursor
    // is not stored, so the same page is asked for next time.
    if (tooLarge) throw FilingPageError();
    answered = true;
    if (isTokenRefusal(reply.status)) co_return Pulled{std::nullopt, true, true};
    if (isServiceTrouble(reply.status)) {
      Pulled trouble = failed();
      trouble.answered = true;
      trouble.failure = serviceTroubleText();
      co_return trouble;
    }
    if (!isSuccessStatus(reply.status)) throw FilingPageError();
    auto reading = syncPageOf(std::move(reply.body));
    const std::optional<QJsonObject> answer = co_await std::move(reading);
    // Refused before anything of it is applied.
    if (!answer || !isBoundedPage(*answer, {"categories", "file_categories", "file_tags", "notes"}))
      throw FilingPageError();

    storeKnows(answer->value(QLatin1String("knows")));
    auto applying = m_inbox.applyInSlices(*answer);
    const FilingApplied counts = co_await std::move(applying);
    applied = true;
    sum += counts.categories + counts.fileCategories + counts.fileTags;
    m_heldAfterPull = counts.waiting;

    const QJsonValue next = answer->value(QLatin1String("cursor"));
    if (!next.isString() || next.toString().isEmpty() || next.toString() == cursor.value_or(QString()))
      co_return Pulled{sum, false, true};
    m_settings.setText(VantorelAccount::kFilingCursorKey, next.toString());
    if (answer->value(QLatin1String("more")) != QJsonValue(true)) co_return Pulled{sum, false, true};
  }
  // The service said more is waiting after the last page one exchange takes
  // in: the devices are not in step yet, and the next exchange carries on.
  co_return Pulled{sum, false, true, moreWaitingText()};
}

}  // namespace cartolan
