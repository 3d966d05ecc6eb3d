// The sync routes of the stand-in service, for the devices paired with one
// StandInAccount (every paired device shares one store, as one account's
// devices do on the service).
//
// StandInFiling: "/device/filing/". A POST body lists "categories",
// "file_categories", "file_tags" and "notes"; each item is kept as it came
// (sealed values untouched; an optional field left out keeps the stored
// value), category changes stamped with the clock as "updated_at", and every
// accepted change logged. A note pushed with an "updated_at" other than the
// stored one and a "base" (missing counts) that is not the stored
// "updated_at" is kept beside the stored one as "<uid>~<n>" with
// "superseded_by" and named in the reply's "kept_both". A GET answers the
// logged changes after the cursor ("since"; the asking device's own
// included), at most pageSize of them, with "more", "knows" and a new cursor.
//
// StandInSaved: "/device/saved/". POST bodies "save" (keyed by the dedup rule
// of SavedRepository), "delete" and "history_delete"; a GET answers the
// favourites changed after the cursor, the history entries placed after it,
// "history_keys" (every entry held) and a new cursor.
//
// Both read "since" as a server does (a "+" is a blank) and hand out cursors
// holding "+", "/", "=" and "&", so a client that does not encode them fails.
// They refuse a request without "content-type: application/json" (403) or
// with a token of no paired device (401); the saved route also one without
// the service's origin (403), the filing route one that sends an origin
// (400). Scripted replies answer well-formed requests first, one each; a
// script entry without a reply lets that request through.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

#include "support/stand_in_account.h"
#include "support/stand_in_service.h"

namespace cartolan::test {

class StandInFiling {
 public:
  // `clock`: milliseconds since the epoch; the system clock when empty.
  StandInFiling(StandInService& service, StandInAccount& account, std::function<qint64()> clock = {});

  // The most changes one pull answers (100 unless set).
  void setPageSize(int changes);
  // What replies say the service stores (["enc_desc"] unless set).
  void setKnows(QJsonArray fields);
  // The next well-formed request of `method` ("GET" or "POST") gets `reply`;
  // none lets it through.
  void script(const QByteArray& method, std::optional<StandInReply> reply);

  // Everything stored: {"categories", "file_categories", "file_tags",
  // "notes"} (each an object by key) and "log" (every accepted change).
  QJsonObject stored() const;
  // The body of every request received, as it came.
  QList<QByteArray> bodies() const;
  // The number of accepted changes so far (a cursor's position).
  int logged() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

class StandInSaved {
 public:
  StandInSaved(StandInService& service, StandInAccount& account, std::function<qint64()> clock = {});

  // Places a history entry ({"query", "created_at", "answer", "results"}) as
  // another device's search; the next pull after this point sends it.
  void addHistory(QJsonObject entry);
  void script(const QByteArray& method, std::optional<StandInReply> reply);

  // {"favorites": by dedup key, "history": the entries held}.
  QJsonObject stored() const;
  QList<QByteArray> bodies() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

// A reply of `status` with a short JSON body.
StandInReply statusReply(int status);

}  // namespace cartolan::test
