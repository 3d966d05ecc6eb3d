// Fetching a model file over HTTP from a given byte on, for downloads that
// carry on where the last one stopped. Model downloads have a client of their
// own; they do not go through the service transport.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace cartolan {

// A "content-range" value of one range: "bytes 100-199/200", its total
// none when given as "*".
struct ContentRange {
  qint64 first = 0;
  qint64 last = 0;
  std::optional<qint64> total;
};

// One opened reply: its status, whether it is a partial one (206), and its
// body read chunk by chunk. Owns its connection; destroying it closes it.
class FetchedStream {
 public:
  virtual ~FetchedStream() = default;

  virtual int status() const = 0;
  bool partial() const { return status() == 206; }
  // The first byte a partial reply carries, from its "content-range"
  // ("bytes 100-199/200"); none when the header is missing or not of that form.
  virtual std::optional<qint64> rangeStart() const = 0;
  // The whole "content-range" of a partial reply; none as for rangeStart().
  virtual std::optional<ContentRange> contentRange() const = 0;
  // The "content-length" the reply announced; none without one.
  virtual std::optional<qint64> announcedLength() const = 0;
  // The "content-type", as sent.
  virtual QByteArray contentType() const = 0;
  // The codings the body came packed in ("gzip", "br", ...): those of its
  // "content-encoding" and "transfer-encoding" other than "identity" and
  // "chunked", lower-case, joined with ", "; empty for a body as stored.
  virtual QByteArray packing() const = 0;

  // The next chunk of the body, or none once the body has ended or was
  // cancelled. Throws HttpTransportError when the connection breaks or, for
  // a fetcher with a silence limit, when no byte comes within it.
  virtual QCoro::Task<std::optional<QByteArray>> next() = 0;
  // Ends the body now: the connection closes, and a next() that waits or
  // comes later gives none. Safe to call at any time, also twice.
  virtual void cancel() = 0;
};

// The first byte of a "content-range" value ("bytes 100-199/200" gives 100);
// none for any other form ("bytes */200", several ranges, garbage).
std::optional<qint64> contentRangeStart(const QByteArray& value);
// The whole range of such a value; none for any other form.
std::optional<ContentRange> contentRangeOf(const QByteArray& value);

class RangeFetcher {
 public:
  virtual ~RangeFetcher() = default;
  // GET `address`, asking for the bytes from `fromByte` on when it is more
  // than 0 ("range: bytes=N-"). Gives the reply once its head has arrived,
  // whatever its status. Throws HttpTransportError when no head arrives.
  virtual QCoro::Task<std::unique_ptr<FetchedStream>> open(QUrl address, qint64 fromByte) = 0;
};

// RangeFetcher over a QNetworkAccessManager of each reply's own. One limit
// bounds connecting, sending and the reply's head. The body has no limit on
// its whole, so a large file on a slow line is never cut off, but each wait
// for the next chunk ends after the silence limit without a byte: a server
// that falls silent part-way through does not hold the download for good.
// The body is held in a bounded buffer: a reader that stops reading stops the
// socket (and is not waiting, so the silence limit does not run). Replies are
// taken as the server sends them (no content decoding), and redirects are
// followed unless they lead from https to http. User-interface thread.
class IoRangeFetcher final : public RangeFetcher {
 public:
  static constexpr std::chrono::milliseconds kTimeout{30000};
  // Far above any pause of a working server or a slow line, yet short
  // enough that a silent one is given up while the user still waits.
  static constexpr std::chrono::milliseconds kSilenceLimit{60000};

  explicit IoRangeFetcher(std::chrono::milliseconds timeout = kTimeout,
                          std::chrono::milliseconds silenceLimit = kSilenceLimit)
      : m_timeout(timeout), m_silenceLimit(silenceLimit) {}

  QCoro::Task<std::unique_ptr<FetchedStream>> open(QUrl address, qint64 fromByte) override;

 private:
  std::chrono::milliseconds m_timeout;
  std::chrono::milliseconds m_silenceLimit;
};

}  // namespace cartolan
