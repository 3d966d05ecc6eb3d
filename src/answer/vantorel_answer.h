// The composer that has the Vantorel service write the answer: the question
// and the numbered passages go to "/device/answer/", and the answer streams
// back as JSON lines, each one an answer event. It sends passages of the
// user's own files only when the request says the user agreed.
#pragma once

#include <QCoroAsyncGenerator>
#include <QString>
#include <chrono>
#include <memory>

#include "answer/answer_event.h"
#include "search/io_http_transport.h"
#include "search/service_origin.h"
#include "search/service_reply.h"

namespace cartolan {

class VantorelAnswer final : public AnswerSource {
 public:
  // `deviceId`: the installation's id, sent with every request; `timeout`
  // bounds each step of the request, and each wait for the next line that is
  // not a blank keep-alive; `streamLimits` bound the answer's stream as a whole.
  VantorelAnswer(QString deviceId, BearerFunction bearer, QString origin = serviceOrigin(),
                 std::chrono::milliseconds timeout = IoHttpTransport::kServiceTimeout,
                 StreamLimits streamLimits = {});

  bool isOnDevice() const override { return false; }

  // Refuses, before asking for the token or sending anything, a request with
  // passages of the user's files and no agreement, a blank question, and a
  // request without passages. Otherwise the service's events; an event whose
  // fields are of the wrong kind is unreadable and brings nothing. A failure
  // of the exchange, a stream past its limits, or one that ends (or says it
  // is done) without having written any answer text becomes one AnswerFailed
  // worded after the status the reply had (none, 2xx, 408/429/5xx, other); a
  // stream that stops without its "done" after some text ends with the
  // failure that says the answer was cut short. Never throws.
  QCoro::AsyncGenerator<AnswerEvent> generate(AnswerRequest request) override;

 private:
  QString m_deviceId;
  BearerFunction m_bearer;
  QString m_origin;
  std::shared_ptr<HttpTransport> m_transport;
};

}  // namespace cartolan
