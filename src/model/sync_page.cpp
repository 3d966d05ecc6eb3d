/*
 * Sorts failed exchanges into texts for the user and turns pulled bytes into a page that is
 * bounded twice. syncPageOf limits values and containers before parsing; isBoundedPage limits list
 * entries and cursor length on the parsed object. The functions share no state, so the order is
 * the caller's to keep: isServiceTrouble and isUnreadableReply are asked before
 * brokenExchangeText, which words other failures that carry a status as a reply cut short.
 */
#include "model/sync_page.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <utility>

#include "data/off_thread.h"
#include "search/service_reply.h"

namespace cartolan {

QString serviceTroubleText() {
  return QStringLiteral(
      "Vantorel is not answering just now — the trouble is at its end, not yours. What did not go through waits for "
      "the next sync.");
}

QString moreWaitingText() {
  return QStringLiteral(
      "More changes from your other devices are waiting than one sync takes in. Sync again to receive the rest.");
}

QString notTakenText(int status, const QString& what) {
  if (isServiceTrouble(status)) return serviceTroubleText();
  return QStringLiteral("The service did not take the %1 sent (status %2). They wait for the next sync.")
      .arg(what)
      .arg(status);
}

QString replyCutShortText() {
  return QStringLiteral(
      "The service's reply stopped before the whole of it arrived. Nothing of it was applied; it comes again with "
      "the next sync.");
}

bool isServiceTrouble(int status) { return status == 429 || (status >= 500 && status <= 599); }

bool isUnreadableReply(const HttpTransportError& error) {
  return dynamic_cast<const HttpReplyUnusable*>(&error) != nullptr ||
         dynamic_cast<const HttpReplyTooLarge*>(&error) != nullptr;
}

std::optional<QString> brokenExchangeText(const HttpTransportError& error) {
  // Proxy and trust failures are told by type ahead of the status test, so they keep their own
  // texts whatever status they carry.
  if (dynamic_cast<const HttpProxyRefused*>(&error)) return error.message() + QStringLiteral(" Nothing was exchanged.");
  if (dynamic_cast<const HttpUntrusted*>(&error))
    return QStringLiteral("The secure connection to Vantorel could not be trusted. Nothing was exchanged.");
  // A 503 would also land here, hence the caller's earlier isServiceTrouble check.
  if (error.status() != 0) return replyCutShortText();
  return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> syncPageOf(QByteArray utf8) {
  // The bytes go as soon as they are parsed: a page is held once as bytes,
  // then once parsed, never as text besides.
  auto reading = runOffThread([utf8 = std::move(utf8)]() mutable -> std::optional<QJsonObject> {
    // Taken out of the closure, since bytes left in the capture would outlive the clearing below.
    QByteArray bytes = std::exchange(utf8, QByteArray());
    if (!withinJsonCounts(QByteArrayView(bytes), kSyncPageValues, kSyncPageContainers)) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    bytes = QByteArray();
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
  });
  co_return co_await std::move(reading);
}

bool isBoundedPage(const QJsonObject& page, std::initializer_list<const char*> names) {
  qsizetype items = 0;
  for (const char* name : names) {
    const QJsonValue list = page.value(QLatin1String(name));
    // A missing name, or one that holds no list, adds nothing and is not refused.
    if (list.isArray()) items += list.toArray().size();
  }
  // Two lists of 30,000 entries fail together though each alone would pass; a cursor that is
  // absent or no string counts as empty.
  return items <= kSyncPageItems && page.value(QLatin1String("cursor")).toString().size() <= kSyncCursorLength;
}

}  // namespace cartolan
