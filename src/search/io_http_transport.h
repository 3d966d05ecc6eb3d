// HttpTransport over Qt's network access manager. Each call makes a manager of
// its own and deletes it at its end, aborting whatever is still open, so no
// connection outlives a call. The manager's cookie jar neither stores nor
// sends: the caller's "cookie" header is the only cookie that goes out.
// Redirects are followed within the same origin only, so an authorization
// header or cookie never reaches another host; TLS errors are never ignored.
//
// One time-out bounds each step: connecting and the reply's head together,
// then the whole body (get, post), or each wait for the next line (postLines).
// User-interface thread; calls may overlap.
#pragma once

#include <chrono>

#include "search/http_transport.h"

namespace cartolan {

class IoHttpTransport final : public HttpTransport {
 public:
  // What every service client uses.
  static constexpr std::chrono::milliseconds kServiceTimeout{20000};

  explicit IoHttpTransport(std::chrono::milliseconds timeout = kServiceTimeout)
      : m_timeout(timeout) {}

  std::chrono::milliseconds timeout() const { return m_timeout; }

  QCoro::Task<HttpReply> get(QUrl address, HttpHeaders headers = {}) override;
  QCoro::Task<HttpReply> post(QUrl address, QString body, HttpHeaders headers) override;
  // A time-out between lines is an item and the wait goes on for another
  // time-out; a time-out before the head, a failed connection or a broken
  // body is a last item. A line that is not valid UTF-8 is an error item in
  // its place. The sequence does not hold on to this transport.
  QCoro::AsyncGenerator<HttpLineItem> postLines(QUrl address, QString body, HttpHeaders headers,
                                                HttpStatusCallback onStatus) override;

 private:
  std::chrono::milliseconds m_timeout;
};

}  // namespace cartolan
