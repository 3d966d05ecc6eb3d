/*
 * Registers routes on a StandInService that carry a ceremony session from offer through answer,
 * reveal, deliver and take, and that hold one separate blob to be collected once. The handlers and
 * the setters tests call meet in one State, reached through a shared pointer and guarded by its
 * mutex, so a test can change it while the service answers on its own thread. Each request is
 * checked for its header and device before the state is touched. The account is held by plain
 * pointer and must outlive the last request.
 */
#include "support/stand_in_key_relays.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QUrl>

#include <deque>
#include <optional>
#include <utility>

namespace cartolan::test {

// Kept alive by the route handlers as well as by StandInKeyRelays, so requests still work after
// that object is gone. find and expired take no lock: the caller must hold the mutex.
struct StandInKeyRelays::State {
  mutable QMutex mutex;
  std::function<qint64()> clock;
  // Negative means no limit; zero refuses the first offer of the day.
  int dailyLimit = -1;
  // Keyed by whole days since the epoch: a clock at 172,800,000 ms falls in day 2.
  QMap<qint64, int> offersByDay;
  QString nextId;
  QMap<QString, std::deque<StandInReply>> scripts;
  // Unset lets the sender's key through; once set, the substitute stays for later sessions too.
  std::optional<QString> granterSubstitute;
  std::optional<QString> joinerSubstitute;
  QList<Session> sessions;
  QString keptBlob;
  qint64 keptAt = 0;
  int offers = 0;

  // The pointer goes into the list, so use it only under the lock and before anything is appended.
  // With a repeated id the oldest session wins.
  Session* find(const QString& id) {
    for (Session& session : sessions)
      if (session.id == id) return &session;
    return nullptr;
  }
  // Strictly greater: at 600,000 ms the session still lives, at 600,001 it is over.
  bool expired(const Session& session) const { return clock() - session.offeredAt > kSessionLifeMs; }
};

namespace {

const QString kKeyringPurpose = QStringLiteral("cartolan/ceremony/v1/keyring");
const QString kNotePurpose = QStringLiteral("cartolan/ceremony/v1/note");
const QString kCeremonyBase = QStringLiteral("/device/ceremony/");

StandInReply ok(const QJsonObject& body = {}) { return StandInReply::json(200, body); }

StandInReply refusal(int status, const QString& message) {
  return StandInReply::json(status, QJsonObject{{QStringLiteral("message"), message}});
}

StandInReply goneReply() { return StandInReply::json(404, QJsonObject{{QStringLiteral("gone"), true}}); }


// What every relay request must bring.
std::optional<StandInReply> refuseClient(const StandInRequest& request, const StandInAccount& account) {
  // Compared whole, so a value with a charset added is refused, and GET requests need the header
  // too. It is checked before the token: a request failing both gets 403.
  if (request.header("content-type") != "application/json")
    return refusal(403, QStringLiteral("content-type must be application/json"));
  if (!account.isPaired(request.bearer())) return refusal(401, QStringLiteral("Unknown device."));
  return std::nullopt;
}

// Unset for a missing field, a value that is no string, or a body that is no JSON object. An empty
// string counts as present.
std::optional<QString> textField(const StandInRequest& request, const char* name) {
  const QJsonValue value = request.json().value(QLatin1String(name));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

QJsonValue orNull(const QString& text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); }

}  // namespace

StandInKeyRelays::StandInKeyRelays(StandInService& service, StandInAccount& account, std::function<qint64()> clock)
    : m_state(std::make_shared<State>()) {
  // Every time in State comes from this one clock, so moving a test's clock ages sessions, the
  // kept blob and the daily count together.
  m_state->clock = clock ? std::move(clock) : [] { return QDateTime::currentMSecsSinceEpoch(); };
  auto state = m_state;
  StandInAccount* accountOf = &account;

  // Session steps first: the exact routes set after them win.
  service.route("", kCeremonyBase + QLatin1Char('*'), [state, accountOf](const StandInRequest& request) {
    if (auto refused = refuseClient(request, *accountOf)) return *refused;
    // "<id>/<step>/", the id one encoded segment.
    const QStringList parts = request.rawPath.mid(kCeremonyBase.size()).split(QLatin1Char('/'));
    // "abc/take/" splits into "abc", "take" and an empty third part. The prefix is tested again
    // because the route matched the decoded path, while this one is still encoded.
    if (!request.rawPath.startsWith(kCeremonyBase) || parts.size() != 3 || !parts.at(2).isEmpty())
      return refusal(404, QStringLiteral("No such ceremony address."));
    // Decoded only after the split, so an id holding an encoded slash stays one segment.
    const QString id = QUrl::fromPercentEncoding(parts.at(0).toLatin1());
    const QString step = parts.at(1);
    // An unknown step counts as POST, so a GET to it gets 405 rather than 404.
    const QByteArray method = step == QLatin1String("state") ? "GET" : "POST";
    if (request.method != method) return refusal(405, QStringLiteral("Wrong method."));

    QMutexLocker lock(&state->mutex);
    // Looked up before the session, so a script answers even for an unknown id. Replies leave in
    // the order queued, and a used-up queue stays in the map, hence the check for empty.
    if (auto script = state->scripts.find(step); script != state->scripts.end() && !script->empty()) {
      StandInReply reply = script->front();
      script->pop_front();
      return reply;
    }
    Session* session = state->find(id);
    if (!session) return goneReply();
    // Must come before the next check, which would answer an aborted session with 404.
    if (step == QLatin1String("take") && session->aborted) return refusal(409, QStringLiteral("Aborted."));
    if (session->aborted || state->expired(*session)) return goneReply();

    if (step == QLatin1String("state"))
      return ok({{QStringLiteral("granter_key"), orNull(session->granterKey)},
                 {QStringLiteral("joiner_key"), orNull(session->joinerKey)}});
    if (step == QLatin1String("answer")) {
      const std::optional<QString> key = textField(request, "key");
      if (!key) return refusal(400, QStringLiteral("key is required"));
      // The stored granter key is itself the mark of an answered session, so the first answer
      // stands.
      if (!session->granterKey.isEmpty()) return refusal(409, QStringLiteral("Already answered."));
      session->granterKey = state->granterSubstitute.value_or(*key);
      return ok();
    }
    if (step == QLatin1String("reveal")) {
      const std::optional<QString> key = textField(request, "key");
      if (!key) return refusal(400, QStringLiteral("key is required"));
      if (session->granterKey.isEmpty()) return refusal(409, QStringLiteral("No granter yet."));
      session->joinerKey = state->joinerSubstitute.value_or(*key);
      return ok();
    }
    if (step == QLatin1String("deliver")) {
      const std::optional<QString> blob = textField(request, "blob");
      if (!blob) return refusal(400, QStringLiteral("blob is required"));
      // Each step asks for what the one before stored: answer, then reveal, then deliver.
      if (session->joinerKey.isEmpty()) return refusal(409, QStringLiteral("No joiner key yet."));
      session->blob = *blob;
      return ok();
    }
    if (step == QLatin1String("take")) {
      if (session->blob.isEmpty()) return ok();
      // Only noted for sessions(); the blob stays, so a second take receives it again.
      session->taken = true;
      return ok({{QStringLiteral("blob"), session->blob}});
    }
    if (step == QLatin1String("abort")) {
      session->aborted = true;
      return ok();
    }
    return refusal(404, QStringLiteral("No such step."));
  });

  // Added after the "*" route because the service tries the newest route first; the "*" handler
  // would find two parts in "offer/" and answer 404.
  service.route("POST", kCeremonyBase + QStringLiteral("offer/"), [state, accountOf](const StandInRequest& request) {
    if (auto refused = refuseClient(request, *accountOf)) return *refused;
    const std::optional<QString> purpose = textField(request, "purpose");
    const std::optional<QString> commitment = textField(request, "commitment");
    if (!purpose || (*purpose != kKeyringPurpose && *purpose != kNotePurpose) || !commitment)
      return refusal(400, QStringLiteral("purpose and commitment are required"));
    QMutexLocker lock(&state->mutex);
    const qint64 now = state->clock();
    // A new day starts at 0. The reference stays valid because nothing else is inserted while the
    // lock is held.
    int& today = state->offersByDay[now / (24 * 60 * 60 * 1000)];
    // With a limit of 2 the third offer finds 2 and is refused; refused offers are not counted.
    if (state->dailyLimit >= 0 && today >= state->dailyLimit)
      return StandInReply::json(429, QJsonObject{{QStringLiteral("error"), QStringLiteral("limit")}});
    ++today;
    Session session;
    // A preset id is used once and cleared by the exchange. Otherwise the id is a running count
    // plus eight hex digits, and only such ids raise the count.
    session.id = state->nextId.isEmpty()
                     ? QStringLiteral("cer-%1-%2").arg(++state->offers).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                           QLatin1Char('0'))
                     : std::exchange(state->nextId, QString());
    session.purpose = *purpose;
    session.commitment = *commitment;
    session.offeredAt = now;
    state->sessions.append(session);
    return ok({{QStringLiteral("id"), session.id}});
  });

  service.route("GET", kCeremonyBase + QStringLiteral("pending/"), [state, accountOf](const StandInRequest& request) {
    if (auto refused = refuseClient(request, *accountOf)) return *refused;
    const QString purpose = request.query.queryItemValue(QStringLiteral("purpose"), QUrl::FullyDecoded);
    QMutexLocker lock(&state->mutex);
    // Sessions are appended as offered, so the first match is the oldest.
    for (const Session& session : state->sessions) {
      if (session.purpose != purpose || !session.granterKey.isEmpty() || session.aborted || state->expired(session))
        continue;
      return ok({{QStringLiteral("ceremony"),
                  QJsonObject{{QStringLiteral("id"), session.id}, {QStringLiteral("commitment"), session.commitment}}}});
    }
    return ok({{QStringLiteral("ceremony"), QJsonValue()}});
  });

  service.route("", QStringLiteral("/device/filing-key/"), [state, accountOf](const StandInRequest& request) {
    if (auto refused = refuseClient(request, *accountOf)) return *refused;
    QMutexLocker lock(&state->mutex);
    if (request.method == "POST") {
      const std::optional<QString> blob = textField(request, "blob");
      // A missing purpose is an unset optional, which never equals the text, so it is refused as
      // well.
      if (!blob || blob->isEmpty() || textField(request, "purpose") != QStringLiteral("keyring"))
        return refusal(400, QStringLiteral("blob and purpose are required"));
      state->keptBlob = *blob;
      state->keptAt = state->clock();
      return ok();
    }
    if (request.method != "GET") return refusal(405, QStringLiteral("Wrong method."));
    // Expiry is noticed only here, on a GET: until then keptBlob() still shows an old blob.
    if (state->keptBlob.isEmpty() || state->clock() - state->keptAt > kKeyLifeMs) {
      state->keptBlob.clear();
      return refusal(404, QStringLiteral("No key is waiting."));
    }
    // Reading and clearing happen under one lock, so two GETs cannot both receive the blob.
    return ok({{QStringLiteral("blob"), std::exchange(state->keptBlob, QString())}});
  });
}

void StandInKeyRelays::setDailyOfferLimit(int offers) {
  QMutexLocker lock(&m_state->mutex);
  m_state->dailyLimit = offers;
}

void StandInKeyRelays::setNextSessionId(QString id) {
  QMutexLocker lock(&m_state->mutex);
  m_state->nextId = std::move(id);
}

void StandInKeyRelays::scriptStep(QString step, StandInReply reply) {
  QMutexLocker lock(&m_state->mutex);
  m_state->scripts[step].push_back(std::move(reply));
}

// Affects keys sent from now on; those already stored in a session stay as they are.
void StandInKeyRelays::swapKeyInTransit(Side side, QString substitute) {
  QMutexLocker lock(&m_state->mutex);
  (side == Side::granter ? m_state->granterSubstitute : m_state->joinerSubstitute) = std::move(substitute);
}

QList<StandInKeyRelays::Session> StandInKeyRelays::sessions() const {
  QMutexLocker lock(&m_state->mutex);
  // A copy taken under the lock, so later requests do not change what the test holds.
  return m_state->sessions;
}

QString StandInKeyRelays::keptBlob() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->keptBlob;
}

}  // namespace cartolan::test
