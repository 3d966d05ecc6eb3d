// The relay that carries a key ceremony between two devices: the joiner's
// offer with its commitment, the granter's answer with its public key, the
// joiner's revealed key, and the one sealed blob. VantorelCeremonyRelay keeps
// the session on the service under "/device/ceremony/".
//
// No operation throws: a device that is signed out sends nothing, and a
// failed or unreadable exchange gives what no reply would (an empty start,
// none, false, nothing yet).
#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include "model/ceremony.h"
#include "search/http_transport.h"
#include "search/io_http_transport.h"
#include "search/service_origin.h"
#include "search/service_reply.h"

namespace cartolan {

// What an offer gives: the session's id, or the service's error code.
struct CeremonyStart {
  std::optional<QString> id;
  std::optional<QString> error;
};

// The oldest offer of a purpose that no granter has answered yet.
struct PendingCeremony {
  QString id;
  QString commitment;  // base64
};

// A session as the service holds it.
struct CeremonySnapshot {
  bool gone = false;  // aborted or expired
  std::optional<QString> granterKey;  // base64
  std::optional<QString> joinerKey;   // base64
};

// What a take gives: the sealed blob once delivered, or that the session has ended.
struct CeremonyTake {
  std::optional<QString> blob;
  bool gone = false;
};

class CeremonyRelay {
 public:
  virtual ~CeremonyRelay() = default;

  virtual QCoro::Task<CeremonyStart> offer(CeremonyPurpose purpose, QString commitment) = 0;
  virtual QCoro::Task<std::optional<PendingCeremony>> pending(CeremonyPurpose purpose) = 0;
  virtual QCoro::Task<std::optional<CeremonySnapshot>> state(QString id) = 0;
  // True when the service took the granter's key.
  virtual QCoro::Task<bool> answer(QString id, QString key) = 0;
  // True when the service took the joiner's key.
  virtual QCoro::Task<bool> reveal(QString id, QString key) = 0;
  virtual QCoro::Task<CeremonyTake> take(QString id) = 0;
  // True when the service took the blob.
  virtual QCoro::Task<bool> deliver(QString id, QString blob) = 0;
  // Ends the session; the reply does not matter.
  virtual QCoro::Task<> abort(QString id) = 0;
};

class VantorelCeremonyRelay final : public CeremonyRelay {
 public:
  // `timeout` bounds each step of every request.
  explicit VantorelCeremonyRelay(BearerFunction bearer, QString origin = serviceOrigin(),
                                 std::chrono::milliseconds timeout = IoHttpTransport::kServiceTimeout);

  // A session id reaches the service as one path segment; an id that cannot
  // be one (empty, "." or "..") is treated as no id: an offer that gives one
  // has given none, and nothing is sent for it.
  QCoro::Task<CeremonyStart> offer(CeremonyPurpose purpose, QString commitment) override;
  QCoro::Task<std::optional<PendingCeremony>> pending(CeremonyPurpose purpose) override;
  QCoro::Task<std::optional<CeremonySnapshot>> state(QString id) override;
  QCoro::Task<bool> answer(QString id, QString key) override;
  QCoro::Task<bool> reveal(QString id, QString key) override;
  QCoro::Task<CeremonyTake> take(QString id) override;
  QCoro::Task<bool> deliver(QString id, QString blob) override;
  QCoro::Task<> abort(QString id) override;

 private:
  enum class Step { state, answer, reveal, take, deliver, abort };

  QUrl address(const QString& path) const;
  // The address of `step` of session `id`; an invalid address (nothing is
  // sent to it) when the id cannot be a path segment.
  QUrl sessionAddress(const QString& id, Step step) const;
  QCoro::Task<std::optional<HttpReply>> call(QUrl address, std::optional<QString> body = std::nullopt) const;
  QCoro::Task<bool> postKey(QString id, Step step, QString key);

  BearerFunction m_bearer;
  QString m_base;  // the origin and "/device/ceremony/"
  std::shared_ptr<HttpTransport> m_transport;
};

}  // namespace cartolan
