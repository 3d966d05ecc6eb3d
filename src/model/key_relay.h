// Where a transfer code's wrapped key waits for the other device: put once by
// the holding device, taken once by the receiving one. VantorelKeyRelay keeps
// it on the service under "/device/filing-key/", which forgets it once taken
// or after half an hour. Nothing throws; a device that is signed out sends
// nothing.
#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include "model/filing_key.h"
#include "model/transfer_code.h"
#include "search/http_transport.h"
#include "search/io_http_transport.h"
#include "search/service_origin.h"
#include "search/service_reply.h"

namespace cartolan {

class KeyRelay {
 public:
  virtual ~KeyRelay() = default;
  // True when the service kept the blob.
  virtual QCoro::Task<bool> put(QString blob) = 0;
  // The blob left for this account; none when there is none or it could not be fetched.
  virtual QCoro::Task<std::optional<QString>> take() = 0;
};

class VantorelKeyRelay final : public KeyRelay {
 public:
  // `timeout` bounds each step of every request.
  explicit VantorelKeyRelay(BearerFunction bearer, QString origin = serviceOrigin(),
                            std::chrono::milliseconds timeout = IoHttpTransport::kServiceTimeout);

  QCoro::Task<bool> put(QString blob) override;
  QCoro::Task<std::optional<QString>> take() override;

 private:
  BearerFunction m_bearer;
  QUrl m_address;
  std::shared_ptr<HttpTransport> m_transport;
};

// The holding device's half of a transfer: a fresh code, the key wrapped
// under it and put with the relay. The code to show, or none when the relay
// did not keep the wrapped key.
QCoro::Task<std::optional<TransferCode>> sendKeyByCode(FilingKey key, std::shared_ptr<KeyRelay> relay);

enum class KeyReceipt {
  received,   // unwrapped and kept in the store
  noKey,      // nothing waiting, or the code does not open what was waiting
  notStored,  // unwrapped, but the store did not keep it
};

// The receiving device's first step: takes the wrapped key and unwraps it
// with `code`. None when nothing was waiting, it could not be fetched, or the
// code does not open it.
QCoro::Task<std::optional<FilingKey>> fetchKeyByCode(TransferCode code, std::shared_ptr<KeyRelay> relay);

// The receiving device's half: fetchKeyByCode, then the key written to
// `store`. The store is written only after the key opened.
QCoro::Task<KeyReceipt> receiveKeyByCode(TransferCode code, std::shared_ptr<KeyRelay> relay,
                                         std::shared_ptr<FilingKeyStore> store);

}  // namespace cartolan
