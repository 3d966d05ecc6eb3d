// The share-link route of the stand-in service, for the devices paired with
// one StandInAccount: POST "/device/share/" records the body as it came and
// answers {"url", "expires_at", "expires_in_days": 30.0, "renews_on_open":
// true}, the page expiring thirty days after the clock's now. It refuses,
// as the service does, a request without "content-type: application/json"
// or the service's origin (403), with a token of no paired device (401), or
// with a body that is not a question, an answer, a mode, an origin and a
// list of sources of rank, title, text and, when present, a non-empty
// chapter (400). Scripted replies answer well-formed requests first.
#pragma once

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>

#include "support/stand_in_account.h"
#include "support/stand_in_service.h"

namespace cartolan::test {

class StandInShares {
 public:
  static constexpr qint64 kPageLifeDays = 30;

  // `clock`: milliseconds since the epoch; the system clock when empty.
  StandInShares(StandInService& service, StandInAccount& account, std::function<qint64()> clock = {});

  // The next well-formed request is answered with `reply` (in order of scripting).
  void script(StandInReply reply);
  // The body of every well-formed request, as it came.
  QList<QByteArray> published() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace cartolan::test
