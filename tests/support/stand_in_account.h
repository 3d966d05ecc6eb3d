// The device-account routes of the stand-in service, answered as the service
// does, with the state behind them: the grants handed out by the authorisation
// page, the tokens paired with the account and those unpaired since. One
// account (one e-mail) may pair several devices.
//
//   StandInService service;
//   StandInAccount account(service);
//   account.scriptToken(StandInReply::json(409, QJsonObject{{"message", "Too many"}}));
//
// GET "/device/authorize/" takes only a redirect_uri of the form
// "http://127.0.0.1:<port>/signed-in" and answers 302 there with the state and
// a fresh grant. POST "/device/token/" gives {"token", "email"} for an unused
// grant whose challenge is the S256 of the verifier, else 400. GET
// "/device/me/" gives {"email"} for a paired token, else 401. POST
// "/device/unpair/" forgets the token. The token, me and unpair routes refuse
// (403) a request without "content-type: application/json" or without the
// service's origin. Scripted replies go first, one request each.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "support/stand_in_service.h"

namespace cartolan::test {

class StandInAccount {
 public:
  explicit StandInAccount(StandInService& service, QString email = QStringLiteral("anna@example.org"));

  // The next token request is answered with `reply` (in order of scripting).
  void scriptToken(StandInReply reply);
  // The next "/device/me/" request is answered with `reply`.
  void scriptMe(StandInReply reply);

  // Pairs one more device without a browser and gives its token.
  QString pairDevice();
  // Whether `token` belongs to a device paired with this account.
  bool isPaired(const QString& token) const;

  // Every token handed out, in order; those unpaired since.
  QStringList issuedTokens() const;
  QStringList unpairedTokens() const;
  // The verifier of each grant redeemed, and the challenge it was made for.
  struct Redeemed {
    QString challenge;
    QString verifier;
  };
  QList<Redeemed> redeemed() const;
  // The label of the last authorisation request, decoded.
  QString lastLabel() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace cartolan::test
