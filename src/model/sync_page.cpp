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

bool isServiceTrouble(int status) { return status == 429 || (status >= 500 && status <= 599); }

bool isUnreadableReply(const HttpTransportError& error) {
  // The transport names a body that is not UTF-8 so; every other failure of
  // the exchange is one of reaching the service.
  return error.message().contains(QLatin1String("UTF-8"), Qt::CaseInsensitive);
}

bool withinJsonCounts(QStringView text, qsizetype values, qsizetype containers) {
  qsizetype containersSeen = 0;
  qsizetype commas = 0;
  bool inString = false;
  bool escaped = false;
  for (const QChar c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == u'\\')
        escaped = true;
      else if (c == u'"')
        inString = false;
      continue;
    }
    if (c == u'"') {
      inString = true;
    } else if (c == u'{' || c == u'[') {
      if (++containersSeen > containers) return false;
    } else if (c == u',') {
      ++commas;
    }
    if (containersSeen + commas > values) return false;
  }
  return true;
}

QCoro::Task<std::optional<QJsonObject>> syncPageOf(QString body) {
  auto reading = runOffThread([body = std::move(body)]() -> std::optional<QJsonObject> {
    if (!withinJsonCounts(body)) return std::nullopt;
    return jsonObjectOf(body);
  });
  co_return co_await std::move(reading);
}

qsizetype itemsIn(const QJsonObject& page, std::initializer_list<const char*> names) {
  qsizetype n = 0;
  for (const char* name : names) {
    const QJsonValue list = page.value(QLatin1String(name));
    if (list.isArray()) n += list.toArray().size();
  }
  return n;
}

}  // namespace cartolan
