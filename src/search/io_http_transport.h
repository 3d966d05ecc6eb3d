// HttpTransport over Qt's network access manager for whole replies, and over
// an HTTP/1.1 exchange of its own on a socket of the calling thread for line
// streams (see StreamExchange: Qt hands every chunk of a streamed body from
// its thread to the reader's as an event of its own). Each call makes a
// manager or an exchange of its own and deletes it at its end, aborting
// whatever is still open, so no connection outlives a call. Cookies are the
// caller's: the manager's cookie jar neither stores nor sends, and the
// exchange keeps none, so the caller's "cookie" header is the only cookie
// that goes out. Redirects are followed within the same origin only, so an
// authorization header or cookie never reaches another host; TLS errors are
// never ignored.
//
// One time-out bounds each step: connecting and the reply's head together,
// then the whole body (get, post), or each wait for the next line that is not
// blank (postLines). A line stream also has a limit on its whole length in
// time and in bytes. Size limits bound what a reply may make the program
// hold (see below), also while the user-interface thread is too busy to read:
// Qt holds at most kReadBufferBytes of a reply unread, and a reply that
// receives more than its limit is aborted as the bytes arrive. Every
// connection of the manager passes a RelayGate, which holds back what a lying
// head or framing would make Qt take in unseen and tears the connection down
// when a call ends. A line stream needs no gate: its exchange reads heads and
// framing itself, each within a bound, on the caller's thread, and its socket
// holds at most StreamExchange::kReadBufferBytes unread. A reply comes as it
// is sent ("accept-encoding: identity" unless the caller asks otherwise); one
// packed all the same is a failed exchange.
// User-interface thread; calls may overlap.
#pragma once

#include <chrono>

#include "search/http_transport.h"

namespace cartolan {

// The limits of a line stream beyond the time-out between lines.
struct StreamLimits {
  // A whole streamed reply (an online search with its answer, an online
  // answer), blank keep-alive lines included: the sources line at its limit,
  // then an answer that a person reads in the answer pane, a few thousand
  // words, sent as JSON lines of a few characters each (some 30 bytes of
  // framing a line). 8 MiB leaves room for answers a hundred times longer.
  static constexpr qint64 kBytes = 8LL * 1024 * 1024;
  // How long a streamed reply may go on in all, from the request on: a long
  // answer written at a slow service's pace takes a minute or two. A server
  // that keeps the stream alive with blank lines, or with a word now and
  // then, ends here.
  static constexpr std::chrono::milliseconds kWhole{180000};

  std::chrono::milliseconds whole = kWhole;
  qint64 bytes = kBytes;
};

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
  // How much of a whole reply Qt may hold unread, far above the gate's
  // window (RelayGate::windowFor), which is what bounds it in practice.
  static constexpr qint64 kReadBufferBytes = 8 * 1024 * 1024;

  explicit IoHttpTransport(std::chrono::milliseconds timeout = kServiceTimeout, qint64 replyLimit = kReplyLimit,
                           StreamLimits streamLimits = {})
      : m_timeout(timeout), m_replyLimit(replyLimit), m_streamLimits(streamLimits) {}

  std::chrono::milliseconds timeout() const { return m_timeout; }
  qint64 replyLimit() const { return m_replyLimit; }

  QCoro::Task<HttpReply> get(QUrl address, HttpHeaders headers = {}) override;
  QCoro::Task<HttpBytesReply> getBytes(QUrl address, HttpHeaders headers = {}) override;
  QCoro::Task<HttpReply> post(QUrl address, QString body, HttpHeaders headers) override;
  // A time-out between lines is an item and the wait goes on for another
  // time-out; blank lines are delivered but do not restart that wait, so a
  // server that only keeps the stream alive times out as a silent one does.
  // A time-out before the head, a failed connection, a broken body, a line
  // longer than kLineLimit, a body past the stream's byte limit or a stream
  // that outlasts its whole limit (its text then says "timed out") is a last
  // item: the lines before it stand. A line that is not valid UTF-8 is an
  // error item in its place. Interim heads (1xx) are passed over and the
  // reply behind them read. The body is read from the socket only as the
  // consumer asks for lines, so one that stops pulling stops the server. The
  // sequence does not hold on to this transport.
  QCoro::AsyncGenerator<HttpLineItem> postLines(QUrl address, QString body, HttpHeaders headers,
                                                HttpStatusCallback onStatus) override;

 private:
  std::chrono::milliseconds m_timeout;
  qint64 m_replyLimit;
  StreamLimits m_streamLimits;
};

}  // namespace cartolan
