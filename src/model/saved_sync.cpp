#include "model/saved_sync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>
#include <utility>

#include "model/relay_call.h"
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
  co_return SyncOutcome{pushed->sent, pulled.count.value_or(0), true, false};
}

QCoro::Task<std::optional<SavedSync::Pushed>> SavedSync::push(QString token) {
  const auto transport = m_transport;
  const QUrl address(m_origin + kSavedPath);
  int sent = 0;
  bool answered = false;
  for (const HistoryKey& key : m_saved.pendingHistoryDeletes()) {
    const QJsonObject body{{"op", "history_delete"}, {"query", key.query}, {"created_at", key.createdAt}};
    HttpReply reply;
    try {
      reply = co_await transport->post(address, bodyOf(body), headers(token));
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
    if (libraryGone()) co_return std::nullopt;
    answered = true;
    // A deletion the service refuses outright is dropped here too: sending it
    // again would be refused again.
    if (isSuccessStatus(reply.status) || (reply.status >= 400 && reply.status <= 499)) m_saved.forgetHistory(key);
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
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
    if (libraryGone()) co_return std::nullopt;
    answered = true;
    // The pull that follows reports the refusal.
    if (isTokenRefusal(reply.status)) break;
    if (isSuccessStatus(reply.status) || (reply.status >= 400 && reply.status <= 499)) m_saved.markSent(change);
    if (isSuccessStatus(reply.status)) ++sent;
  }
  co_return Pushed{sent, answered};
}

QCoro::Task<SavedSync::Pulled> SavedSync::pull(QString token) {
  std::optional<QString> cursor = m_settings.text(VantorelAccount::kSavedCursorKey);
  if (cursor && cursor->isEmpty()) cursor.reset();
  HttpReply reply;
  bool tooLarge = false;
  try {
    const auto transport = m_transport;
    reply = co_await transport->get(syncAddress(m_origin, kSavedPath, cursor), headers(token));
  } catch (const HttpReplyTooLarge&) {
    tooLarge = true;
  } catch (const std::exception&) {
    co_return Pulled{};
  }
  if (libraryGone()) co_return Pulled{};
  // An answer with nothing this version can apply (an error page, a reply too
  // large to take in, a body that is no JSON object) must not pass for an
  // exchange that went through; the cursor stays for the next one.
  if (tooLarge) throw SavedRecordError();
  if (isTokenRefusal(reply.status)) co_return Pulled{std::nullopt, true, true};
  if (!isSuccessStatus(reply.status)) throw SavedRecordError();
  const std::optional<QJsonObject> answer = jsonObjectOf(reply.body);
  if (!answer) throw SavedRecordError();
  co_return Pulled{apply(*answer), false, true};
}

int SavedSync::apply(const QJsonObject& answer) {
  int count = 0;
  for (const QJsonValue& value : answer.value(QLatin1String("favorites")).toArray()) {
    if (!value.isObject()) continue;
    const QJsonObject record = value.toObject();
    SavedItem item;
    const std::optional<QString> dedup = optionalField(record, "dedup");
    if (!dedup) continue;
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
    ++count;
  }
  for (const QJsonValue& value : answer.value(QLatin1String("history")).toArray()) {
    if (!value.isObject()) continue;
    const QJsonObject entry = value.toObject();
    const std::optional<QString> createdAt = optionalField(entry, "created_at");
    if (!createdAt) continue;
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
    ++count;
  }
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
  return count;
}

}  // namespace cartolan
