#include "support/stand_in_shares.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <deque>

namespace cartolan::test {

struct StandInShares::State {
  mutable QMutex mutex;
  // Called with the mutex held, so it must not call back into this object: the mutex is not
  // recursive.
  std::function<qint64()> clock;
  std::deque<StandInReply> script;
  QList<QByteArray> published;
  int pages = 0;
};

namespace {

StandInReply refusal(int status, const QString& message) {
  return StandInReply::json(status, QJsonObject{{QStringLiteral("message"), message}});
}

// Empty query and answer texts and an empty source list pass; unparsable JSON arrives as a null
// document and fails at once.
bool wellFormed(const QJsonDocument& document) {
  if (!document.isObject()) return false;
  const QJsonObject body = document.object();
  const auto isText = [](const QJsonValue& value) { return value.isString(); };
  if (!isText(body.value("query")) || !isText(body.value("answer"))) return false;
  const QString mode = body.value("mode").toString();
  const QString origin = body.value("origin").toString();
  if ((mode != "vantorel" && mode != "device") || (origin != "own_files" && origin != "vantorel")) return false;
  if (!body.value("sources").isArray()) return false;
  for (const QJsonValue& source : body.value("sources").toArray()) {
    const QJsonObject fields = source.toObject();
    if (!source.isObject() || !fields.value("rank").isDouble() || fields.value("rank").toDouble() < 1 ||
        !isText(fields.value("title")) || !isText(fields.value("text")))
      return false;
    if (fields.contains("chapter") && (!isText(fields.value("chapter")) || fields.value("chapter").toString().isEmpty()))
      return false;
  }
  return true;
}


}  // namespace

StandInShares::StandInShares(StandInService& service, StandInAccount& account, std::function<qint64()> clock)
    : m_state(std::make_shared<State>()) {
  m_state->clock = clock ? std::move(clock) : [] { return QDateTime::currentMSecsSinceEpoch(); };
  auto state = m_state;
  // Read once here, so knownAt() has to be called on the service before this constructor.
  const QByteArray origin = service.origin().toUtf8();
  // Only a pointer is kept, so the account must outlive the last request the route answers.
  StandInAccount* accountOf = &account;
  service.route("POST", QStringLiteral("/device/share/"), [state, origin, accountOf](const StandInRequest& request) {
    if (request.header("content-type") != "application/json")
      return refusal(403, QStringLiteral("content-type must be application/json"));
    if (request.header("origin") != origin) return refusal(403, QStringLiteral("wrong origin"));
    if (!accountOf->isPaired(request.bearer())) return refusal(401, QStringLiteral("Unknown device."));
    if (!wellFormed(QJsonDocument::fromJson(request.body))) return refusal(400, QStringLiteral("Malformed share."));
    QMutexLocker lock(&state->mutex);
    // Recorded before the script is consulted, so published() includes bodies that got a scripted
    // failure.
    state->published.append(request.body);
    if (!state->script.empty()) {
      StandInReply reply = state->script.front();
      state->script.pop_front();
      return reply;
    }
    // kPageLifeDays is 64-bit, which the product needs: 30 * 24 * 3600 * 1000 is 2592000000, more
    // than a 32-bit int holds.
    const QString expires = QDateTime::fromMSecsSinceEpoch(state->clock() + kPageLifeDays * 24 * 3600 * 1000, Qt::UTC)
                                .toString(Qt::ISODateWithMs);
    const QByteArray url = origin + "/s/page-" + QByteArray::number(++state->pages);
    // By hand, so the day count goes out as 30.0 the way the service writes it.
    return StandInReply::text(200,
                              "{\"url\":\"" + url + "\",\"expires_at\":\"" + expires.toUtf8() +
                                  "\",\"expires_in_days\":30.0,\"renews_on_open\":true}",
                              "application/json");
  });
}

void StandInShares::script(StandInReply reply) {
  QMutexLocker lock(&m_state->mutex);
  m_state->script.push_back(std::move(reply));
}

QList<QByteArray> StandInShares::published() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->published;
}

}  // namespace cartolan::test
