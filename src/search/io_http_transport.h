// HttpTransport over Qt's network access manager. Each call makes a manager of
// its own and deletes it at its end, aborting whatever is still open, so no
// connection outlives a call. The manager's cookie jar neither stores nor
// sends: the caller's "cookie" header is the only cookie that goes out.
// Redirects are followed within the same origin only, so an authorization
// header or cookie never reaches another host; TLS errors are never ignored.
//
// One time-out bounds each step: connecting and the reply's head together,
// then the whole body (get, post), or each wait for the next line (postLines).
// Size limits bound what a reply may make the program hold (see below).
// User-interface thread; calls may overlap.
#pragma once

#include <chrono>

#include "search/http_transport.h"

namespace cartolan {

class IoHttpTransport final : public HttpTransport {
 public:
  // What every service client uses.
  static constexpr std::chrono::milliseconds kServiceTimeout{20000};

  // How much of a reply a call takes in. A time limit alone does not bound
  // memory: a faulty or hostile server on a fast line sends gigabytes in 20 s.
  //
  // Whole replies of the service calls: a page of online search results (a
  // few dozen passages of a few KiB each), a refusal, the account's facts, a
  // relayed key, a share link: all well under 1 MiB, so 4 MiB is room to spare.
  static constexpr qint64 kReplyLimit = 4LL * 1024 * 1024;
  // Whole replies of the sync pulls: a page of saved items and search history,
  // or of filing changes, whose size the service chooses; a first pull can
  // bring every saved answer at once, and notes have no length limit.
  static constexpr qint64 kSyncPageLimit = 32LL * 1024 * 1024;
  // One line of a streamed reply: the sources of an online search (as large
  // as a page of results) or one piece of an answer.
  static constexpr qint64 kLineLimit = 1024 * 1024;

  explicit IoHttpTransport(std::chrono::milliseconds timeout = kServiceTimeout, qint64 replyLimit = kReplyLimit)
      : m_timeout(timeout), m_replyLimit(replyLimit) {}

  std::chrono::milliseconds timeout() const { return m_timeout; }
  qint64 replyLimit() const { return m_replyLimit; }

  QCoro::Task<HttpReply> get(QUrl address, HttpHeaders headers = {}) override;
  QCoro::Task<HttpReply> post(QUrl address, QString body, HttpHeaders headers) override;
  // A time-out between lines is an item and the wait goes on for another
  // time-out; a time-out before the head, a failed connection, a broken body
  // or a line longer than kLineLimit is a last item (the lines before it
  // stand). A line that is not valid UTF-8 is an error item in its place.
  // The sequence does not hold on to this transport.
  QCoro::AsyncGenerator<HttpLineItem> postLines(QUrl address, QString body, HttpHeaders headers,
                                                HttpStatusCallback onStatus) override;

 private:
  std::chrono::milliseconds m_timeout;
  qint64 m_replyLimit;
};

}  // namespace cartolan
