#include "model/range_fetcher.h"

#include <QByteArrayList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <utility>

#include "search/http_transport.h"
#include "search/relay_gate.h"
#include "search/reply_watch.h"

namespace cartolan {

namespace {

// How much of a body Qt may hold unread: far above the gate's window, which
// is what bounds it in practice (see RelayGate::windowFor).
constexpr qint64 kReadBufferBytes = 16 * 1024 * 1024;
// The most one chunk carries.
constexpr qint64 kChunkBytes = 1024 * 1024;
// How far the bytes taken from the server may run ahead of the chunks handed
// out: the head, and what Qt holds unread, whatever the framing claims.
constexpr qint64 kGateWindow = RelayGate::windowFor(kReadBufferBytes);

class IoFetchedStream final : public FetchedStream {
 public:
  IoFetchedStream(const QUrl& address, qint64 fromByte, std::chrono::milliseconds limit,
                  std::chrono::milliseconds silenceLimit)
      : m_gate(std::make_unique<RelayGate>(kGateWindow)),
        m_manager(std::make_unique<QNetworkAccessManager>()),
        m_limit(limit),
        m_silenceLimit(silenceLimit) {
    m_gate->setScheme(address.scheme());
    m_manager->setProxy(m_gate->proxy());
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(address);
    // Our own value keeps Qt from asking for gzip and unpacking it: a range
    // counts bytes of the file as it is stored.
    request.setRawHeader("accept-encoding", "identity");
    if (fromByte > 0) request.setRawHeader("range", "bytes=" + QByteArray::number(fromByte) + "-");
    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(kReadBufferBytes);
    m_watch = std::make_unique<ReplyWatch>(m_reply, limit, std::nullopt);
    m_watch->setGate(m_gate.get());
    m_silence.setSingleShot(true);
    m_silence.setTimerType(Qt::PreciseTimer);  // never early: the limit is the least wait
    m_silence.setInterval(silenceLimit);
    QObject::connect(&m_silence, &QTimer::timeout, m_watch.get(), [this] {
      m_silent = true;
      m_watch->poke();
    });
  }

  ~IoFetchedStream() override {
    m_silence.stop();
    m_watch.reset();  // no wake-ups from the abort below
    m_gate->cut();
    if (m_reply && !m_reply->isFinished()) m_reply->abort();
    m_manager.reset();
  }

  // Waits for the head within the limit.
  QCoro::Task<void> awaitHead() {
    ReplyWatch& watch = *m_watch;
    watch.arm();
    while (!watch.headArrived() && !watch.finished() && !watch.timedOut()) co_await watch.changed();
    if (!watch.headArrived() && !watch.finished())
      throw HttpTransportError(QStringLiteral("the server did not answer within ") + limitText(m_limit));
    if (!watch.headArrived()) {
      // Qt only knows that its proxy, the gate, turned the connection down.
      if (const std::optional<QString>& refusal = m_gate->refusal()) throw HttpProxyRefused(*refusal);
      // Nor why its connection to the server failed: its words are of the gate.
      if (const std::optional<QString>& failure = m_gate->failure()) throw HttpTransportError(*failure);
      throw HttpTransportError(m_reply->errorString());
    }
    watch.disarm();
  }

  int status() const override {
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  }

  std::optional<qint64> rangeStart() const override {
    return contentRangeStart(m_reply->rawHeader("content-range"));
  }

  std::optional<ContentRange> contentRange() const override {
    return contentRangeOf(m_reply->rawHeader("content-range"));
  }

  std::optional<qint64> announcedLength() const override {
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (!announced.isValid()) return std::nullopt;
    return announced.toLongLong();
  }

  QByteArray contentType() const override { return m_reply->rawHeader("content-type"); }

  QByteArray packing() const override {
    QByteArrayList codings;
    for (const QByteArray& name : {QByteArray("content-encoding"), QByteArray("transfer-encoding")}) {
      for (const QByteArray& part : m_reply->rawHeader(name).split(',')) {
        const QByteArray coding = part.trimmed().toLower();
        if (!coding.isEmpty() && coding != "identity" && coding != "chunked" && !codings.contains(coding))
          codings.append(coding);
      }
    }
    return codings.join(", ");
  }

  QCoro::Task<std::optional<QByteArray>> next() override {
    // Each wait for a chunk has the limit afresh: a server that goes silent
    // part-way through would otherwise hold the download for as long as the
    // connection lives.
    m_silent = false;
    for (;;) {
      if (m_cancelled) co_return std::nullopt;
      if (const qint64 available = m_reply->bytesAvailable(); available > 0) {
        m_silence.stop();
        QByteArray chunk = m_reply->read(qMin(available, kChunkBytes));
        m_received += chunk.size();
        m_gate->consumed(m_received, m_reply->bytesAvailable() == 0);
        co_return chunk;
      }
      if (m_watch->finished()) {
        m_silence.stop();
        if (exchangeFailed(*m_reply)) throw HttpTransportError(m_reply->errorString());
        // Qt does not always report a connection that closes before the
        // announced length as an error; the length tells.
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && m_received < announced.toLongLong())
          throw HttpTransportError(QStringLiteral("the connection closed before the whole reply arrived"));
        co_return std::nullopt;
      }
      if (m_silent) {
        cancel();
        throw HttpTransportError(QStringLiteral("the server sent nothing for ") + limitText(m_silenceLimit));
      }
      if (!m_silence.isActive()) m_silence.start();
      co_await m_watch->changed();
    }
  }

  void cancel() override {
    if (m_cancelled) return;
    m_cancelled = true;
    m_silence.stop();
    m_gate->cut();
    if (m_reply && !m_reply->isFinished()) m_reply->abort();
    m_watch->poke();  // a waiting next() sees the cancel
  }

 private:
  std::unique_ptr<RelayGate> m_gate;  // outlives the manager
  std::unique_ptr<QNetworkAccessManager> m_manager;
  QPointer<QNetworkReply> m_reply;  // a child of the manager
  std::unique_ptr<ReplyWatch> m_watch;
  std::chrono::milliseconds m_limit;
  std::chrono::milliseconds m_silenceLimit;
  QTimer m_silence;       // runs while next() waits for a byte
  bool m_silent = false;  // the wait under way reached the silence limit
  qint64 m_received = 0;  // body bytes handed out
  bool m_cancelled = false;
};

}  // namespace

std::optional<ContentRange> contentRangeOf(const QByteArray& value) {
  const QByteArray text = value.trimmed();
  if (!text.startsWith("bytes ")) return std::nullopt;
  const QByteArray span = text.mid(6).trimmed();
  const qsizetype dash = span.indexOf('-');
  const qsizetype slash = span.indexOf('/');
  if (dash <= 0 || slash < dash) return std::nullopt;
  bool ok = false;
  ContentRange range;
  range.first = span.left(dash).toLongLong(&ok);
  if (!ok || range.first < 0) return std::nullopt;
  range.last = span.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
  if (!ok || range.last < range.first) return std::nullopt;
  const QByteArray total = span.mid(slash + 1).trimmed();
  if (total != "*") {
    range.total = total.toLongLong(&ok);
    if (!ok || *range.total <= range.last) return std::nullopt;
  }
  return range;
}

std::optional<qint64> contentRangeStart(const QByteArray& value) {
  const std::optional<ContentRange> range = contentRangeOf(value);
  if (!range) return std::nullopt;
  return range->first;
}

QCoro::Task<std::unique_ptr<FetchedStream>> IoRangeFetcher::open(QUrl address, qint64 fromByte) {
  auto stream = std::make_unique<IoFetchedStream>(address, fromByte, m_timeout, m_silenceLimit);
  QCoro::Task<void> head = stream->awaitHead();
  co_await std::move(head);
  co_return stream;
}

}  // namespace cartolan
