#include "model/saved_sync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoroTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <utility>

#include "data/sqlite/transaction.h"
#include "model/relay_call.h"
#include "model/sync_page.h"
#include "model/vantorel_account.h"

namespace cartolan {

namespace {

const QString kSavedPath = QStringLiteral("/device/saved/");


// A text field of a record: missing or null is the empty text (or none, for
// the optional times); any other kind of value cannot be read.
std::optional<QString> optionalField(const QJsonObject& record, const char* name) {
  const QJsonValue value = record.value(QLatin1String(name));
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (!value.isString()) throw SavedRecordError();
  return value.toString();
}
QString textField(const QJsonObject& record, const char* name) {
  return optionalField(record, name).value_or(QString());
}

QString bodyOf(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A 4xx other than 429: the service will not take this change, now or later.
bool refusedOutright(int status) { return status >= 400 && status <= 499 && !isServiceTrouble(status); }

// Records applied in one step of a pulled page.
constexpr qsizetype kSliceRecords = 500;

QJsonObject saveBody(const SavedItem& item) {
  return QJsonObject{{"op", "save"},          {"kind", item.kind},       {"title", item.title},
                     {"author", item.author}, {"chapter", item.chapter}, {"url", item.url},
                     {"passage", item.passage}, {"query", item.query},   {"answer", item.answer},
                     {"note", item.note}};
}

}  // namespace

SavedRecordError::SavedRecordError()
    : UserError(QStringLiteral("The service sent saved items in a form this version cannot read.")) {}

SavedSync::SavedSync(BearerFunction bearer, SavedRepository& saved, SettingsRepository& settings, QString origin,
                     std::chrono::milliseconds timeout)
    : m_bearer(std::move(bearer)),
      m_saved(saved),
      m_settings(settings),
      m_origin(std::move(origin)),
      m_transport(std::make_shared<IoHttpTransport>(timeout, IoHttpTransport::kSyncPageLimit)) {}

HttpHeaders SavedSync::headers(const QString& token) const {
  return HttpHeaders{{QStringLiteral("content-type"), QStringLiteral("application/json")},
                     {QStringLiteral("origin"), m_origin},
                     {QStringLiteral("authorization"), QStringLiteral("Bearer ") + token}};
}

QCoro::Task<SyncOutcome> SavedSync::run() {
  const std::optional<QString> token = co_await bearerTokenOf(m_bearer);
  if (!token || libraryGone()) co_return SyncOutcome{};
  const std::optional<Pushed> pushed = co_await push(*token);
  if (!pushed) co_return SyncOutcome{};
  const Pulled pulled = co_await pull(*token);
  if (libraryGone()) co_return SyncOutcome{};
  if (pulled.refused) co_return SyncOutcome{pushed->sent, 0, true, true};
  // With nothing pending the push asks nothing: when the pull got no answer
  // either, the service was never reached.
  if (!pushed->answered && !pulled.answered) co_return SyncOutcome{};
  co_return SyncOutcome{pushed->sent, pulled.count.value_or(0), true, false,
                        pushed->failure ? pushed->failure : pulled.failure};
}

QCoro::Task<std::optional<SavedSync::Pushed>> SavedSync::push(QString token) {
  const auto transport = m_transport;
  const QUrl address(m_origin + kSavedPath);
  int sent = 0;
  bool answered = false;
  std::optional<QString> failure;
  for (const HistoryKey& key : m_saved.pendingHistoryDeletes()) {
    const QJsonObject body{{"op", "history_delete"}, {"query", key.query}, {"created_at", key.createdAt}};
    HttpReply reply;
    try {
      reply = co_await transport->post(address, bodyOf(body), headers(token));
    } catch (const HttpTransportError& failed) {
      if (libraryGone()) co_return std::nullopt;
      // The service's own trouble, whatever became of the body: it stays to
      // be sent again.
      if (isServiceTrouble(failed.status())) co_return Pushed{sent, true, serviceTroubleText()};
      // Answered with what cannot be read, or a reply that began and did not
      // finish: whether it was taken is unknown, so it stays to be sent again.
      if (isUnreadableReply(failed)) co_return Pushed{sent, true, SavedRecordError().message()};
      if (const std::optional<QString> broken = brokenExchangeText(failed)) co_return Pushed{sent, true, *broken};
      co_return std::nullopt;
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
    if (libraryGone()) co_return std::nullopt;
    answered = true;
    // A deletion the service refuses outright is dropped here too: sending it
    // again would be refused again. Too many requests (429) is no refusal of
    // the deletion: it stays to be sent again.
    if (isSuccessStatus(reply.status) || refusedOutright(reply.status)) m_saved.forgetHistory(key);
    else if (!failure) failure = notTakenText(reply.status, QStringLiteral("saved items"));
    if (isSuccessStatus(reply.status)) ++sent;
  }
  for (const PendingChange& change : m_saved.pending()) {
    const std::optional<SavedItem> item = m_saved.item(change.dedup);
    if (!item) continue;
    const QJsonObject body = change.pending == QLatin1String("delete")
                                 ? QJsonObject{{"op", "delete"}, {"dedup", change.dedup}}
                                 : saveBody(*item);
    HttpReply reply;
    try {
      reply = co_await transport->post(address, bodyOf(body), headers(token));
    } catch (const HttpTransportError& failed) {
      if (libraryGone()) co_return std::nullopt;
      if (isServiceTrouble(failed.status())) co_return Pushed{sent, true, serviceTroubleText()};
      if (isUnreadableReply(failed)) co_return Pushed{sent, true, SavedRecordError().message()};
      if (const std::optional<QString> broken = brokenExchangeText(failed)) co_return Pushed{sent, true, *broken};
      co_return std::nullopt;
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
    if (libraryGone()) co_return std::nullopt;
    answered = true;
    // The pull that follows reports the refusal.
    if (isTokenRefusal(reply.status)) break;
    if (isSuccessStatus(reply.status) || refusedOutright(reply.status)) m_saved.markSent(change);
    else if (!failure) failure = notTakenText(reply.status, QStringLiteral("saved items"));
    if (isSuccessStatus(reply.status)) ++sent;
  }
  co_return Pushed{sent, answered, failure};
}

QCoro::Task<SavedSync::Pulled> SavedSync::pull(QString token) {
  std::optional<QString> cursor = m_settings.text(VantorelAccount::kSavedCursorKey);
  if (cursor && cursor->isEmpty()) cursor.reset();
  HttpBytesReply reply;
  bool tooLarge = false;
  try {
    const auto transport = m_transport;
    reply = co_await transport->getBytes(syncAddress(m_origin, kSavedPath, cursor), headers(token));
  } catch (const HttpTransportError& error) {
    if (libraryGone()) co_return Pulled{};
    // A 5xx or 429 head is the service's trouble, whatever its body was.
    if (isServiceTrouble(error.status())) co_return Pulled{std::nullopt, false, true, serviceTroubleText()};
    // The page began and did not finish: nothing of it is applied, and the
    // cursor stays for the next sync.
    if (!isUnreadableReply(error))
      if (const std::optional<QString> broken = brokenExchangeText(error))
        co_return Pulled{std::nullopt, false, true, *broken};
    if (!isUnreadableReply(error)) co_return Pulled{};
    tooLarge = true;  // arrived, and cannot be read: the same as a reply too large
  } catch (const std::exception&) {
    co_return Pulled{};
  }
  if (libraryGone()) co_return Pulled{};
  // An answer with nothing this version can apply (an error page, a reply too
  // large to take in, a body that is no JSON object) must not pass for an
  // exchange that went through; the cursor stays for the next one.
  if (tooLarge) throw SavedRecordError();
  if (isTokenRefusal(reply.status)) co_return Pulled{std::nullopt, true, true};
  if (isServiceTrouble(reply.status)) co_return Pulled{std::nullopt, false, true, serviceTroubleText()};
  if (!isSuccessStatus(reply.status)) throw SavedRecordError();
  auto reading = syncPageOf(std::move(reply.body));
  const std::optional<QJsonObject> answer = co_await std::move(reading);
  if (libraryGone()) co_return Pulled{};
  // Refused before anything of it is applied.
  if (!answer || !isBoundedPage(*answer, {"favorites", "history", "history_keys"})) throw SavedRecordError();
  auto applying = apply(*answer);
  const std::optional<int> count = co_await std::move(applying);
  if (!count) co_return Pulled{};
  co_return Pulled{*count, false, true};
}

QCoro::Task<std::optional<int>> SavedSync::apply(QJsonObject answer) {
  int count = 0;
  // One transaction per step, keeping what was applied before a record that
  // cannot be read; between steps the window has its turn, and a run whose
  // library went in the meantime stops there.
  const auto inStep = [&](auto&& body) {
    sqlite::inTransactionKeepingWhatWentBefore(m_saved.connection(), sqlite::Transaction::Kind::Immediate, body);
  };
  const auto giveWay = [this]() -> QCoro::Task<bool> {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return !libraryGone();
  };
  const QJsonArray favorites = answer.value(QLatin1String("favorites")).toArray();
  const QJsonArray history = answer.value(QLatin1String("history")).toArray();
  const std::array lists{std::pair{&favorites, &SavedSync::applyFavorite},
                         std::pair{&history, &SavedSync::applyHistoryEntry}};
  for (const auto& [list, applyOne] : lists) {
    for (qsizetype at = 0; at < list->size(); at += kSliceRecords) {
      inStep([&] {
        for (qsizetype i = at; i < std::min(at + kSliceRecords, list->size()); ++i)
          if ((this->*applyOne)(list->at(i))) ++count;
      });
      auto turn = giveWay();
      if (!co_await std::move(turn)) co_return std::nullopt;
    }
  }
  inStep([&] {
    const QJsonValue keys = answer.value(QLatin1String("history_keys"));
    if (keys.isArray()) {
      QSet<HistoryKey> held;
      for (const QJsonValue& value : keys.toArray()) {
        const QJsonObject key = value.toObject();
        const QJsonValue query = key.value(QLatin1String("query"));
        const QJsonValue createdAt = key.value(QLatin1String("created_at"));
        if (query.isString() && createdAt.isString()) held.insert(HistoryKey{query.toString(), createdAt.toString()});
      }
      count += m_saved.applyHistoryKeys(held);
    }
    const QJsonValue next = answer.value(QLatin1String("cursor"));
    if (next.isString()) m_settings.setText(VantorelAccount::kSavedCursorKey, next.toString());
  });
  co_return count;
}

bool SavedSync::applyFavorite(const QJsonValue& value) {
  if (!value.isObject()) return false;
  const QJsonObject record = value.toObject();
  SavedItem item;
  const std::optional<QString> dedup = optionalField(record, "dedup");
  if (!dedup) return false;
  item.dedup = *dedup;
  item.kind = optionalField(record, "kind").value_or(QStringLiteral("source"));
  item.title = textField(record, "title");
  item.author = textField(record, "author");
  item.chapter = textField(record, "chapter");
  item.url = textField(record, "url");
  item.passage = textField(record, "passage");
  item.query = textField(record, "query");
  item.answer = textField(record, "answer");
  item.note = textField(record, "note");
  item.createdAt = optionalField(record, "created_at");
  item.updatedAt = optionalField(record, "updated_at");
  m_saved.applyFromServer(item, record.value(QLatin1String("deleted")) == QJsonValue(true), item.updatedAt);
  return true;
}

bool SavedSync::applyHistoryEntry(const QJsonValue& value) {
  if (!value.isObject()) return false;
  const QJsonObject entry = value.toObject();
  const std::optional<QString> createdAt = optionalField(entry, "created_at");
  if (!createdAt) return false;
  SavedSearch search;
  search.local = false;
  search.query = textField(entry, "query");
  search.answer = textField(entry, "answer");
  search.createdAt = *createdAt;
  const QJsonValue results = entry.value(QLatin1String("results"));
  if (!results.isUndefined() && !results.isNull() && !results.isArray()) throw SavedRecordError();
  const QJsonArray sources = results.toArray();
  for (qsizetype i = 0; i < sources.size(); ++i) {
    if (!sources.at(i).isObject()) continue;
    const std::optional<SavedSource> source = SavedSource::fromJson(sources.at(i).toObject(), i + 1);
    if (!source) throw SavedRecordError();
    search.sources << *source;
  }
  m_saved.addHistory(search);
  return true;
}

}  // namespace cartolan
