#include "model/sync_page.h"

#include <QJsonArray>

#include <utility>

#include "data/off_thread.h"
#include "search/service_reply.h"

namespace cartolan {

QString serviceTroubleText() {
  return QStringLiteral(
      "Vantorel is not answering just now — the trouble is at its end, not yours. What did not go through waits for "
      "the next sync.");
}

QString notTakenText(int status, const QString& what) {
  if (isServiceTrouble(status)) return serviceTroubleText();
  return QStringLiteral("The service did not take the %1 sent (status %2). They wait for the next sync.")
      .arg(what)
      .arg(status);
}

bool isServiceTrouble(int status) { return status == 429 || (status >= 500 && status <= 599); }

bool isUnreadableReply(const HttpTransportError& error) {
  // The transport names a body that is not UTF-8 so; every other failure of
  // the exchange is one of reaching the service.
  return error.message().contains(QLatin1String("UTF-8"), Qt::CaseInsensitive);
}

QCoro::Task<std::optional<QJsonObject>> syncPageOf(QString body) {
  auto reading = runOffThread([body = std::move(body)]() -> std::optional<QJsonObject> {
    if (!withinJsonCounts(body, kSyncPageValues, kSyncPageContainers)) return std::nullopt;
    return jsonObjectOf(body);
  });
  co_return co_await std::move(reading);
}

bool isBoundedPage(const QJsonObject& page, std::initializer_list<const char*> names) {
  qsizetype items = 0;
  for (const char* name : names) {
    const QJsonValue list = page.value(QLatin1String(name));
    if (list.isArray()) items += list.toArray().size();
  }
  return items <= kSyncPageItems && page.value(QLatin1String("cursor")).toString().size() <= kSyncCursorLength;
}

}  // namespace cartolan
