#include "search/reply_watch.h"

#include <QMetaObject>
#include <QNetworkRequest>
#include <QVariant>

#include <utility>

#include "search/relay_gate.h"

namespace cartolan {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool exchangeFailed(const QNetworkReply& reply) {
  const QNetworkReply::NetworkError error = reply.error();
  if (error == QNetworkReply::NoError) return false;
  if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return true;
  switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
      return false;
    default:
      return true;
  }
}

QString limitText(std::chrono::milliseconds limit) {
  const qint64 ms = limit.count();
  if (ms % 1000 == 0) return QStringLiteral("%1 s").arg(ms / 1000);
  return QStringLiteral("%1 ms").arg(ms);
}

void limitReadBuffer(QNetworkReply* reply, qint64 bytes) {
  reply->setReadBufferSize(bytes);
  // Queued behind the start that the request itself queued when it was made.
  QMetaObject::invokeMethod(
      reply, [reply, bytes] { reply->setReadBufferSize(bytes); }, Qt::QueuedConnection);
}

ReplyWatch::ReplyWatch(QNetworkReply* reply, std::chrono::milliseconds limit, std::optional<qint64> collectUpTo)
    : m_reply(reply), m_interval(limit), m_collectUpTo(collectUpTo), m_receiveLimit(collectUpTo) {
  connect(reply, &QNetworkReply::metaDataChanged, this, [this] { poke(); });
  connect(reply, &QNetworkReply::readyRead, this, [this] {
    collect();
    poke();
  });
  connect(reply, &QNetworkReply::finished, this, [this] {
    collect();
    poke();
  });
  connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
    if (m_receiveLimit && received > *m_receiveLimit) overLimit();
  });
}

void ReplyWatch::overLimit() {
  if (m_overByteLimit) return;
  m_overByteLimit = true;
  m_body = QByteArray();  // the memory goes now, not when the caller gives up
  // Nothing more of it is wanted: its connection closes and what Qt holds of
  // it goes. The gate first: Qt's thread sees the abort only once it has
  // stopped taking bytes in.
  if (m_gate) m_gate->cut();
  if (!m_reply->isFinished()) m_reply->abort();
  poke();
}

void ReplyWatch::collect() {
  if (!m_collectUpTo || m_overByteLimit) return;
  // One byte past the limit tells a reply that is too large from one that
  // fits exactly. Asking for no more than is there: read() sets aside room
  // for all it is asked for.
  const qint64 room = qMax<qint64>(*m_collectUpTo - m_body.size(), 0) + 1;
  m_body += m_reply->read(qMin(room, m_reply->bytesAvailable()));
  if (m_body.size() > *m_collectUpTo) return overLimit();
  if (m_gate) m_gate->consumed(m_body.size(), m_reply->bytesAvailable() == 0);
}

bool ReplyWatch::headArrived() const {
  const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return false;
  return !isRedirect(status.toInt()) || m_reply->isFinished();
}

}  // namespace cartolan
