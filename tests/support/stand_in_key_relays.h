// The key relays of the stand-in service, answered as the service does, for
// the devices paired with one StandInAccount:
//
// "/device/ceremony/": POST "offer/" {"purpose", "commitment"} gives {"id"},
// or 429 {"error": "limit"} once the account has made the day's allowance of
// offers; GET "pending/?purpose=…" gives {"ceremony": {"id", "commitment"}}
// for the oldest offer of that purpose that no granter has answered, else
// {"ceremony": null}; then, per session (the id is one path segment), GET
// "<id>/state/" gives {"granter_key", "joiner_key"} (null until sent) and
// POST "answer/" {"key"}, "reveal/" {"key"}, "deliver/" {"blob"}, "take/"
// (gives {"blob"} once delivered, else {}) and "abort/". A session that was
// aborted, is older than ten minutes or was never offered answers 404
// {"gone": true}; take after an abort answers 409.
//
// "/device/filing-key/": POST {"blob", "purpose": "keyring"} keeps one blob
// (a later one replaces it); GET gives it once, then 404; after thirty
// minutes it is gone.
//
// Every route refuses a request without "content-type: application/json"
// (403), with a token of no paired device (401), or with a body that lacks
// a field (400). Times come from the clock given, so a test can let ten
// minutes pass at once.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "support/stand_in_account.h"
#include "support/stand_in_service.h"

namespace cartolan::test {

class StandInKeyRelays {
 public:
  static constexpr qint64 kSessionLifeMs = 10 * 60 * 1000;
  static constexpr qint64 kKeyLifeMs = 30 * 60 * 1000;

  // `clock`: milliseconds since the epoch; the system clock when empty.
  StandInKeyRelays(StandInService& service, StandInAccount& account, std::function<qint64()> clock = {});

  // Offers allowed per day; unlimited until set.
  void setDailyOfferLimit(int offers);
  // The next offer's session gets this id.
  void setNextSessionId(QString id);
  // The next request to session step `step` ("take", "deliver", …) is
  // answered with `reply`, whatever the session's state.
  void scriptStep(QString step, StandInReply reply);

  // Someone in the middle: from now on, the key a granter answers with (or
  // the one a joiner reveals) is replaced by `substitute` before anyone reads it.
  enum class Side { granter, joiner };
  void swapKeyInTransit(Side side, QString substitute);

  // Sessions, in the order they were offered.
  struct Session {
    QString id;
    QString purpose;
    QString commitment;
    qint64 offeredAt = 0;
    QString granterKey;
    QString joinerKey;
    QString blob;
    bool aborted = false;
    bool taken = false;
  };
  QList<Session> sessions() const;
  // The blob the filing-key relay keeps; empty when none.
  QString keptBlob() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace cartolan::test
