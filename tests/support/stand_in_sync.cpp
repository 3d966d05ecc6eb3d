/*
 * Serves two sync routes, one for filing lists and one for saved favourites and history, each
 * backed by a change log in memory. An accepted POST changes the current items and, unless it
 * deletes history, appends the result to the log; a GET returns log entries from its cursor on and
 * hands out the next cursor, a position in that log. Handlers record the body, refuse bad
 * requests, then take a scripted reply if one is queued, and only then touch the data, all under
 * the State's mutex.
 */
#include "support/stand_in_sync.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

#include <deque>

#include "data/saved_repository.h"

namespace cartolan::test {

namespace {

// The lists push() reads, in this order. A name added here is keyed by linkKey() unless push() is
// told to use the uid.
const char* const kFilingLists[] = {"categories", "file_categories", "file_tags", "notes"};

using Scripts = QMap<QByteArray, std::deque<std::optional<StandInReply>>>;

// The next scripted reply for the method; none lets the request through.
std::optional<StandInReply> scripted(Scripts& scripts, const QByteArray& method) {
  // A queued empty optional uses up a turn: with none and then a 500 queued, the first request is
  // handled normally and the second gets the 500.
  std::deque<std::optional<StandInReply>>& queue = scripts[method];
  if (queue.empty()) return std::nullopt;
  std::optional<StandInReply> reply = queue.front();
  queue.pop_front();
  return reply;
}

// What every sync request must bring.
std::optional<StandInReply> refuseClient(const StandInRequest& request, const StandInAccount& account) {
  if (request.header("content-type") != "application/json") return statusReply(403);
  if (!account.isPaired(request.bearer())) return statusReply(401);
  return std::nullopt;
}

// A position in a change log as the service writes it: opaque, and full of
// the characters a careless client mangles in a query.
QString cursorAt(int position) { return QStringLiteral("c+%1/p=q&r").arg(position); }

// The position "since" names, read the way a server reads a query (a "+" is a
// blank); 0 without one, none when it is not a cursor of this stand-in.
std::optional<int> positionOf(const StandInRequest& request) {
  const QString query = request.query.query(QUrl::FullyEncoded);
  // Split while still percent-encoded, so an encoded "&" in the cursor stays inside its pair and a
  // bare one cuts it short.
  for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const qsizetype equals = pair.indexOf(QLatin1Char('='));
    if (pair.left(equals) != QLatin1String("since")) continue;
    QByteArray value = pair.mid(equals + 1).toUtf8();
    // Must come before percent-decoding: "c%2B3%2Fp%3Dq%26r" gives position 3, while a bare "c+3"
    // start becomes "c 3" and matches nothing.
    value.replace('+', ' ');
    static const QRegularExpression form(QStringLiteral("^c\\+(\\d+)/p=q&r$"));
    const QRegularExpressionMatch match = form.match(QUrl::fromPercentEncoding(value));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
  }
  return 0;
}

QString isoAt(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs); }

// Only top-level fields are merged: those the push leaves out keep their stored value, the others
// are replaced whole.
QJsonObject mergedOver(QJsonObject stored, const QJsonObject& pushed) {
  for (auto it = pushed.begin(); it != pushed.end(); ++it) stored.insert(it.key(), it.value());
  return stored;
}

// Identifies a link by what it joins, so pushing the same one again updates it: "hash|category"
// for a category, "hash|group|name" for a tag.
QString linkKey(const QString& list, const QJsonObject& item) {
  QString key = item.value("content_hash").toString() + QLatin1Char('|');
  if (list == QLatin1String("file_categories")) return key + item.value("category_uid").toString();
  return key + item.value("tag_group").toString() + QLatin1Char('|') + item.value("name_hash").toString();
}

}  // namespace

StandInReply statusReply(int status) {
  return StandInReply::json(status, QJsonObject{{QStringLiteral("message"), QStringLiteral("status %1").arg(status)}});
}

struct StandInFiling::State {
  // push() and pull() do not lock this themselves; the route holds it around them. The clock runs
  // under it too, so it must not call back into the StandInFiling.
  mutable QMutex mutex;
  std::function<qint64()> clock;
  int pageSize = 100;
  QJsonArray knows{QStringLiteral("enc_desc")};
  Scripts scripts;
  QMap<QString, QMap<QString, QJsonObject>> lists;  // list name, key, item
  QList<QPair<QString, QJsonObject>> log;           // list name, item as accepted
  QList<QByteArray> bodies;
  int keptCopies = 0;

  StandInReply push(const QJsonObject& body) {
    QJsonArray keptBoth;
    for (const char* name : kFilingLists) {
      const QString list = QLatin1String(name);
      for (const QJsonValue& value : body.value(list).toArray()) {
        const QJsonObject item = value.toObject();
        QString key = list == QLatin1String("categories") || list == QLatin1String("notes") ? item.value("uid").toString()
                                                                                             : linkKey(list, item);
        QJsonObject accepted;
        // A note collides when the stored one is not the version the push was based on. With T2
        // stored, a push of T3 with base T2 is merged, as is a repeat of T2; a push of T3 with
        // base T1 becomes a copy.
        if (list == QLatin1String("notes") && lists[list].contains(key) && item.contains("updated_at")) {
          const QJsonObject stored = lists[list].value(key);
          const QJsonValue storedAt = stored.value("updated_at");
          if (item.value("updated_at") != storedAt && item.value("base") != storedAt) {
            // The stored note stays untouched and the pushed one goes beside it: the first copy,
            // of note "n", is keyed "n~1", and the next copy of whatever note ends in "~2".
            key = key + QLatin1Char('~') + QString::number(++keptCopies);
            accepted = item;
            accepted.insert("uid", key);
            accepted.insert("superseded_by", item.value("uid"));
            keptBoth.append(key);
          }
        }
        // Empty means no copy was made. A new key has no stored item, so the merge gives just the
        // pushed fields.
        if (accepted.isEmpty()) accepted = mergedOver(lists[list].value(key), item);
        if (list == QLatin1String("categories")) accepted.insert("updated_at", isoAt(clock()));
        lists[list].insert(key, accepted);
        log.append({list, accepted});
      }
    }
    return StandInReply::json(200, QJsonObject{{"kept_both", keptBoth}, {"knows", knows}});
  }

  StandInReply pull(int from) {
    QJsonObject page;
    for (const char* name : kFilingLists) page.insert(QLatin1String(name), QJsonArray());
    // With 250 changes and pages of 100, pulls from 0, 100 and 200 end at 100, 200 and 250, and
    // only the last has "more" false.
    const int to = std::min<int>(int(log.size()), from + pageSize);
    for (int i = from; i < to; ++i) {
      QJsonArray items = page.value(log.at(i).first).toArray();
      items.append(log.at(i).second);
      page.insert(log.at(i).first, items);
    }
    page.insert("knows", knows);
    page.insert("cursor", cursorAt(std::max(from, to)));
    page.insert("more", to < log.size());
    return StandInReply::json(200, page);
  }
};

StandInFiling::StandInFiling(StandInService& service, StandInAccount& account, std::function<qint64()> clock)
    : m_state(std::make_shared<State>()) {
  m_state->clock = clock ? std::move(clock) : [] { return QDateTime::currentMSecsSinceEpoch(); };
  auto state = m_state;
  // A handle on the account's own state: the route answers after this object
  // and the account's have gone, for as long as the service runs.
  const StandInAccount accountOf = account;
  service.route("", QStringLiteral("/device/filing/"), [state, accountOf](const StandInRequest& request) {
    QMutexLocker lock(&state->mutex);
    // Done before any check, so bodies() holds refused requests and GETs as well.
    state->bodies.append(request.body);
    if (const auto refusal = refuseClient(request, accountOf)) return *refusal;
    // This route is spoken without an origin.
    if (request.hasHeader("origin")) return statusReply(400);
    if (request.method == "POST") {
      const QJsonDocument body = QJsonDocument::fromJson(request.body);
      if (!body.isObject()) return statusReply(400);
      // A scripted reply replaces the push: no item or log entry changes. Requests refused above
      // leave the queue alone.
      if (const auto reply = scripted(state->scripts, "POST")) return *reply;
      return state->push(body.object());
    }
    if (request.method != "GET") return statusReply(405);
    const std::optional<int> from = positionOf(request);
    // The end of the log is a valid position, where an up-to-date client stands, and gives empty
    // lists. Anything past it is refused, so pull() never starts beyond the log.
    if (!from || *from > state->log.size()) return statusReply(400);
    if (const auto reply = scripted(state->scripts, "GET")) return *reply;
    return state->pull(*from);
  });
}

void StandInFiling::setPageSize(int changes) {
  QMutexLocker lock(&m_state->mutex);
  // Needs to be at least 1: with 0 a page never gets past its own cursor while "more" stays true.
  m_state->pageSize = changes;
}

void StandInFiling::setKnows(QJsonArray fields) {
  QMutexLocker lock(&m_state->mutex);
  m_state->knows = std::move(fields);
}

void StandInFiling::script(const QByteArray& method, std::optional<StandInReply> reply) {
  QMutexLocker lock(&m_state->mutex);
  m_state->scripts[method].push_back(std::move(reply));
}

// Items appear under the keys push() gave them, kept copies included; "log" lists each accepted
// change in order.
QJsonObject StandInFiling::stored() const {
  QMutexLocker lock(&m_state->mutex);
  QJsonObject out;
  for (const char* name : kFilingLists) {
    QJsonObject items;
    const QMap<QString, QJsonObject> list = m_state->lists.value(QLatin1String(name));
    for (auto it = list.begin(); it != list.end(); ++it) items.insert(it.key(), it.value());
    out.insert(QLatin1String(name), items);
  }
  QJsonArray log;
  for (const auto& [list, item] : m_state->log) log.append(QJsonObject{{"list", list}, {"item", item}});
  out.insert("log", log);
  return out;
}

QList<QByteArray> StandInFiling::bodies() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->bodies;
}

int StandInFiling::logged() const {
  QMutexLocker lock(&m_state->mutex);
  return int(m_state->log.size());
}

struct StandInSaved::State {
  mutable QMutex mutex;
  std::function<qint64()> clock;
  Scripts scripts;
  QMap<QString, QJsonObject> favorites;
  QList<QJsonObject> history;
  QList<QPair<bool, QJsonObject>> log;  // (a history entry, else a favourite), as it was then
  QList<QByteArray> bodies;

  StandInReply post(const QJsonObject& body) {
    const QString op = body.value("op").toString();
    const QString now = isoAt(clock());
    if (op == QLatin1String("save")) {
      QJsonObject record;
      for (const char* field : {"kind", "title", "author", "chapter", "url", "passage", "query", "answer", "note"}) {
        if (!body.value(QLatin1String(field)).isString()) return statusReply(400);
        record.insert(QLatin1String(field), body.value(QLatin1String(field)));
      }
      // The key is computed from kind, query, title and chapter only, so a save that differs just
      // in its note or answer replaces the earlier one.
      const QString dedup = SavedRepository::dedupKeyFor(record.value("kind").toString(), record.value("query").toString(),
                                                         record.value("title").toString(),
                                                         record.value("chapter").toString());
      record.insert("dedup", dedup);
      // Saved at T1 and again at T2, a favourite keeps created_at T1. If it was deleted in
      // between, its tombstone has no created_at and the new save takes the current time.
      record.insert("created_at", favorites.value(dedup).value("created_at").toString(now));
      record.insert("updated_at", now);
      favorites.insert(dedup, record);
      log.append({false, record});
      return StandInReply::json(200, QJsonObject{{"dedup", dedup}});
    }
    if (op == QLatin1String("delete")) {
      const QString dedup = body.value("dedup").toString();
      if (dedup.isEmpty()) return statusReply(400);
      // A tombstone still counts as contained, so a second delete answers 200 and is logged again;
      // 404 is for a key never saved.
      if (!favorites.contains(dedup)) return statusReply(404);
      QJsonObject record{{"dedup", dedup}, {"deleted", true}, {"updated_at", now}};
      favorites.insert(dedup, record);
      log.append({false, record});
      return StandInReply::json(200, QJsonObject());
    }
    if (op == QLatin1String("history_delete")) {
      const QJsonValue query = body.value("query");
      const QJsonValue createdAt = body.value("created_at");
      if (!query.isString() || !createdAt.isString()) return statusReply(400);
      // Query and created_at together name an entry, and the first match goes. Nothing is logged:
      // a client learns of the removal from "history_keys".
      for (qsizetype i = 0; i < history.size(); ++i)
        if (history.at(i).value("query") == query && history.at(i).value("created_at") == createdAt) {
          history.removeAt(i);
          return StandInReply::json(200, QJsonObject());
        }
      return statusReply(404);
    }
    return statusReply(400);
  }

  StandInReply pull(int from) {
    QJsonArray favoritesOut;
    QJsonArray historyOut;
    for (qsizetype i = from; i < log.size(); ++i) (log.at(i).first ? historyOut : favoritesOut).append(log.at(i).second);
    QJsonArray keys;
    // The full current list goes out in every pull, whatever the cursor: an entry the client holds
    // but does not find here was deleted.
    for (const QJsonObject& entry : history)
      keys.append(QJsonObject{{"query", entry.value("query")}, {"created_at", entry.value("created_at")}});
    return StandInReply::json(200, QJsonObject{{"favorites", favoritesOut},
                                               {"history", historyOut},
                                               {"history_keys", keys},
                                               {"cursor", cursorAt(int(log.size()))}});
  }
};

StandInSaved::StandInSaved(StandInService& service, StandInAccount& account, std::function<qint64()> clock)
    : m_state(std::make_shared<State>()) {
  m_state->clock = clock ? std::move(clock) : [] { return QDateTime::currentMSecsSinceEpoch(); };
  auto state = m_state;
  const StandInAccount accountOf = account;  // as for the filing route
  const QByteArray origin = service.origin().toUtf8();
  service.route("", QStringLiteral("/device/saved/"), [state, accountOf, origin](const StandInRequest& request) {
    QMutexLocker lock(&state->mutex);
    state->bodies.append(request.body);
    if (const auto refusal = refuseClient(request, accountOf)) return *refusal;
    if (request.header("origin") != origin) return statusReply(403);
    if (request.method == "POST") {
      const QJsonDocument body = QJsonDocument::fromJson(request.body);
      if (!body.isObject()) return statusReply(400);
      if (const auto reply = scripted(state->scripts, "POST")) return *reply;
      return state->post(body.object());
    }
    if (request.method != "GET") return statusReply(405);
    const std::optional<int> from = positionOf(request);
    if (!from || *from > state->log.size()) return statusReply(400);
    if (const auto reply = scripted(state->scripts, "GET")) return *reply;
    return state->pull(*from);
  });
}

void StandInSaved::addHistory(QJsonObject entry) {
  QMutexLocker lock(&m_state->mutex);
  // Added to both under one lock, so a pull sees the entry and its key together.
  m_state->history.append(entry);
  m_state->log.append({true, entry});
}

void StandInSaved::script(const QByteArray& method, std::optional<StandInReply> reply) {
  QMutexLocker lock(&m_state->mutex);
  m_state->scripts[method].push_back(std::move(reply));
}

// Favourites include the tombstones of deleted ones; history holds only the entries still there.
QJsonObject StandInSaved::stored() const {
  QMutexLocker lock(&m_state->mutex);
  QJsonObject favorites;
  for (auto it = m_state->favorites.begin(); it != m_state->favorites.end(); ++it) favorites.insert(it.key(), *it);
  QJsonArray history;
  for (const QJsonObject& entry : m_state->history) history.append(entry);
  return QJsonObject{{"favorites", favorites}, {"history", history}};
}

QList<QByteArray> StandInSaved::bodies() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->bodies;
}

}  // namespace cartolan::test
