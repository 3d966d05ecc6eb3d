/*
 * Runs an HTTP server on the loopback address for tests, notes every request, and writes replies
 * straight to the socket so they can be slow, cut short, stalled or malformed. A request is
 * recorded, matched against the routes from newest to oldest, handed to the handler outside the
 * lock, and its reply is then played. Replies held in memory go out through playFrom, file and
 * filler bodies through FilePlayer; both continue from the event loop and end with their socket.
 * Routes, recorded requests and closed connections sit in one State behind a mutex, since the
 * server may live on a thread of its own.
 */
#include "support/stand_in_service.h"

#include <QAbstractHttpServer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <utility>

namespace cartolan::test {

// Shared by the service, its Server and the sockets' disconnect handlers. The test's thread and
// the server's both reach it, so its lists are read and changed under the mutex.
struct StandInService::State {
  struct Route {
    QByteArray method;  // empty: any
    QString path;       // ending in "*": a prefix
    // Shared so that handleRequest can keep the handler after releasing the lock, even if the
    // route list grows meanwhile.
    std::shared_ptr<StandInHandler> handler;

    bool matches(const StandInRequest& request) const {
      if (!method.isEmpty() && method != request.method) return false;
      if (path.endsWith(QLatin1Char('*'))) return request.path.startsWith(path.chopped(1));
      return path == request.path;
    }
  };

  mutable QMutex mutex;
  QList<Route> routes;
  QList<StandInRequest> requests;
  // Numbers of connections that have ended; they are never removed, so a wait that starts late
  // still sees the close.
  QSet<int> closed;
  int connections = 0;
  QElapsedTimer clock;
};

namespace {

// The socket carries its connection number here, so requests that reuse a connection share the
// number.
const char kConnectionProperty[] = "standInConnection";

// A status without an entry can still be sent; it just gets the general phrase.
QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Framing headers follow the reply's own. Nothing is merged, so two cookies stay two lines, and a
// reply must not bring its own content-length or transfer-encoding.
QByteArray head(const StandInReply& reply, const QList<QPair<QByteArray, QByteArray>>& framing) {
  QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                     reasonPhrase(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers + framing) bytes += name + ": " + value + "\r\n";
  return bytes + "\r\n";
}

QByteArray chunk(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};  // an empty chunk would end the body
  // The size is written in hex: 26 bytes go out as "1a", a line break, the bytes and another line
  // break.
  return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// What goes on the socket, in order, and whether the connection closes after.
struct Playback {
  QList<StandInWrite> writes;
  bool closeAtEnd = false;
  // Counted from the first byte on the wire, so the head is included; -1 means no limit. The same
  // holds for stallAfterBytes.
  qsizetype closeAfterBytes = -1;
  qsizetype stallAfterBytes = -1;
  // Running total over all pieces, which lets a limit fall in the middle of any of them.
  qsizetype sent = 0;
  Writes mode = Writes::asGiven;
};

// Turns a reply into the list of pieces playFrom writes. The result is shared because it must
// outlast the reply while timers are pending.
std::shared_ptr<Playback> playbackOf(const StandInReply& reply, Writes mode) {
  auto playback = std::make_shared<Playback>();
  playback->closeAfterBytes = reply.closeAfterBytes;
  playback->stallAfterBytes = reply.stallAfterBytes;
  playback->mode = mode;
  using Shape = StandInReply::Shape;
  const QPair<QByteArray, QByteArray> chunked{"transfer-encoding", "chunked"};
  switch (reply.shape) {
    case Shape::whole:
      playback->writes.append(
          {0, head(reply, {{"content-length", QByteArray::number(reply.body.size())}}) + reply.body});
      break;
    case Shape::chunked:
      playback->writes.append({0, head(reply, {chunked})});
      for (const StandInWrite& write : reply.writes)
        playback->writes.append({write.pauseMs, chunk(write.bytes), write.gate});
      playback->writes.append({0, "0\r\n\r\n"});
      break;
    case Shape::raw:
      // No head is added: the pieces must hold the status line and headers themselves, and closing
      // the connection marks the end.
      playback->writes = reply.writes;
      playback->closeAtEnd = true;
      break;
    // With no pieces playFrom returns at once and leaves the connection open, so the client waits.
    case Shape::neverAnswer:
      break;
    // The head promises a chunked body and no chunk follows, so the client cannot take the reply
    // as complete.
    case Shape::silentAfterHead:
      playback->writes.append({0, head(reply, {chunked})});
      break;
    case Shape::file:
      break;  // played by FilePlayer
  }
  return playback;
}

// The QPointer turns null when the socket is deleted, which can happen between two timer calls.
bool connected(const QPointer<QTcpSocket>& socket) {
  return socket && socket->state() == QAbstractSocket::ConnectedState;
}

// Writes the pieces from `index` on, each after its gate and its pause (done
// once `waited`). Pending pieces die with the socket (it is the timers' context).
void playFrom(QPointer<QTcpSocket> socket, std::shared_ptr<Playback> playback, qsizetype index, bool waited = false) {
  // waited holds only for the piece a timer came back for; it is reset so that the next piece
  // observes its own gate and pause.
  for (;; ++index, waited = false) {
    if (!connected(socket)) return;
    if (index >= playback->writes.size()) {
      if (playback->closeAtEnd) socket->disconnectFromHost();
      return;
    }
    const StandInWrite& piece = playback->writes.at(index);
    if (!waited && piece.gate && !piece.gate->isOpen()) {
      // Looks again shortly; the pause runs once the gate is open.
      QTimer::singleShot(2, socket.data(), [socket, playback, index] { playFrom(socket, playback, index); });
      return;
    }
    // The timer comes back with waited set; without that the same pause would start again forever.
    if (!waited && piece.pauseMs > 0) {
      QTimer::singleShot(piece.pauseMs, socket.data(),
                         [socket, playback, index] { playFrom(socket, playback, index, true); });
      return;
    }
    QByteArray bytes = piece.bytes;
    // Joining stops at the first piece with a pause or a gate. The index moves along, so joined
    // pieces are not written twice, and the limits below apply to the joined bytes.
    if (playback->mode == Writes::together) {
      // The pieces that follow at once go with it.
      while (index + 1 < playback->writes.size() && playback->writes.at(index + 1).pauseMs <= 0 &&
             !playback->writes.at(index + 1).gate)
        bytes += playback->writes.at(++index).bytes;
    }
    const qsizetype limit = playback->closeAfterBytes;
    // With a limit of 100, 80 bytes sent and a piece of 50, 20 bytes go out and the connection
    // closes. Tested before the stall, so closing wins when one piece reaches both limits.
    if (limit >= 0 && playback->sent + bytes.size() >= limit) {
      socket->write(bytes.left(limit - playback->sent));
      playback->sent = limit;
      socket->disconnectFromHost();  // after the bytes already written
      return;
    }
    const qsizetype stall = playback->stallAfterBytes;
    // Returning without a timer is what stalls the reply: later pieces, and the close at the end
    // of a raw reply, never come.
    if (stall >= 0 && playback->sent + bytes.size() >= stall) {
      socket->write(bytes.left(stall - playback->sent));
      playback->sent = stall;
      return;  // nothing more, the connection open
    }
    socket->write(bytes);
    playback->sent += bytes.size();
    if (playback->mode == Writes::oneByOne) {
      // Out now, alone; the next piece on the next turn of the event loop.
      socket->flush();
      // A next piece with a gate or pause is left to the loop, which sets its timer. After the
      // last piece the loop runs once more to close if needed.
      if (index + 1 < playback->writes.size() && playback->writes.at(index + 1).pauseMs <= 0 &&
          !playback->writes.at(index + 1).gate) {
        QTimer::singleShot(0, socket.data(), [socket, playback, index] { playFrom(socket, playback, index + 1, true); });
        return;
      }
    }
  }
}

// Plays a file body: the head, then pieces read from the file as the socket
// drains, so a gigabyte goes out with a few hundred kilobytes in memory. Dies
// with its socket (its parent).
class FilePlayer final : public QObject {
 public:
  // Being the socket's child, the player needs no other owner. It copies the file body because the
  // reply is gone by the time later pieces are made.
  FilePlayer(QTcpSocket* socket, const StandInReply& reply, Writes mode)
      : QObject(socket), m_socket(socket), m_body(reply.file), m_file(reply.file.path), m_mode(mode) {
    // The length promised to the client, which may be more than is sent.
    m_announced = m_body.lead.size() + m_body.length + m_body.extra.size() + m_body.fillLength;
    // With 1000 bytes announced and stopAfter 400, the head says 1000 and 400 follow.
    m_limit = m_body.stopAfter >= 0 ? qMin(m_body.stopAfter, m_announced) : m_announced;
    // A body without file bytes needs no readable path. If the file fails to open, the test is
    // marked failed and no body bytes are sent.
    if (m_body.length > 0 && (!m_file.open(QIODevice::ReadOnly) || !m_file.seek(m_body.from))) {
      ADD_FAILURE() << "the stand-in cannot read " << qPrintable(m_body.path);
      m_limit = 0;
    }
    // The head is not counted in m_sent, so stopAfter counts body bytes only, unlike
    // closeAfterBytes.
    if (m_body.chunked)
      socket->write(head(reply, {{"transfer-encoding", "chunked"}}));
    else
      socket->write(head(reply, {{"content-length", QByteArray::number(m_announced)}}));
    // Each time the socket drains a little, pump tops it up. The direct call below makes the first
    // pieces and also ends an empty body.
    connect(socket, &QTcpSocket::bytesWritten, this, &FilePlayer::pump);
    m_clock.start();
    pump();
  }

 private:
  static constexpr qint64 kPiece = 64 * 1024;
  static constexpr qint64 kBacklog = 256 * 1024;

  void pump() {
    if (m_socket->state() != QAbstractSocket::ConnectedState) return;
    // One piece at a time, each sent before the next is made, or a backlog of them.
    const qint64 backlog = m_mode == Writes::oneByOne ? 1 : m_mode == Writes::together ? 4 * kBacklog : kBacklog;
    // With oneByOne the backlog is 1, so a new piece waits until nothing is left to write;
    // together allows 1 MiB, the remaining mode 256 KiB.
    while (m_sent < m_limit && m_socket->bytesToWrite() < backlog) {
      qint64 size = qMin(kPiece, m_limit - m_sent);
      if (m_body.bytesPerSecond > 0) {
        // The rate applies to the whole transfer: at 100,000 bytes a second, after 500 ms with
        // 30,000 sent, 20,000 more may go.
        const qint64 allowed = m_clock.elapsed() * m_body.bytesPerSecond / 1000 - m_sent;
        if (allowed <= 0) {
          // bytesWritten can call pump again while a timer is pending; the flag keeps it to one
          // timer.
          if (!m_waiting) {
            m_waiting = true;
            QTimer::singleShot(10, this, [this] {
              m_waiting = false;
              pump();
            });
          }
          return;
        }
        size = qMin(size, allowed);
      }
      const QByteArray bytes = piece(size);
      m_socket->write(m_body.chunked ? chunk(bytes) : bytes);
      // Counts body bytes without the chunk framing, since piece() uses this total as its position
      // in the body.
      m_sent += bytes.size();
      if (m_mode == Writes::oneByOne) m_socket->flush();
    }
    // pump still runs as the last bytes drain, so the flag keeps the ending from being carried out
    // twice.
    if (m_sent >= m_limit && !m_ended) {
      m_ended = true;
      // A body cut short closes the connection, or leaves it open when silent. Only a complete
      // chunked body gets its final empty chunk; one with a content-length needs nothing more.
      if (m_limit < m_announced && !m_body.silent)
        m_socket->disconnectFromHost();
      else if (m_limit == m_announced && m_body.chunked)
        m_socket->write("0\r\n\r\n");
    }
  }

  // The next `size` bytes of the body: the lead, the file, the extra bytes,
  // then the filler (which also stands in for a file shorter than promised).
  QByteArray piece(qint64 size) {
    // The segments lie end to end and one piece may span several: with a lead of 10 and a file
    // part of 100, the first 50 bytes are 10 of lead and 40 of file.
    QByteArray bytes;
    const auto wanted = [&] { return size - bytes.size(); };
    // Position within a segment of the next byte needed; negative while that segment has not been
    // reached.
    const auto offset = [&](qint64 segmentStart) { return m_sent + bytes.size() - segmentStart; };
    const qint64 leadAt = offset(0);
    if (leadAt < m_body.lead.size()) bytes += m_body.lead.mid(leadAt, wanted());
    const qint64 fileAt = offset(m_body.lead.size());
    if (wanted() > 0 && fileAt < m_body.length) {
      const qint64 at = m_body.from + fileAt;
      // Reads on from where the last piece stopped. The constructor did the only seek, so pieces
      // must be made in order.
      QByteArray read = m_file.read(qMin(wanted(), m_body.length - fileAt));
      // flipAt is a position in the file, not in the reply: with from 100 and flipAt 120, byte 20
      // of the first read is inverted. A range that leaves out that position is sent unchanged.
      if (m_body.flipAt >= at && m_body.flipAt < at + read.size())
        read[m_body.flipAt - at] = char(~read.at(m_body.flipAt - at));
      bytes += read;
    }
    // Negative when the file ran short; the filler then covers the gap and the extra bytes still
    // start at their proper place.
    const qint64 extraAt = offset(m_body.lead.size() + m_body.length);
    if (wanted() > 0 && extraAt >= 0 && extraAt < m_body.extra.size()) bytes += m_body.extra.mid(extraAt, wanted());
    // Brings the piece to exactly `size` bytes, so m_sent always advances and the loop in pump can
    // end.
    if (wanted() > 0) bytes += QByteArray(wanted(), m_body.fillByte);
    return bytes;
  }

  QPointer<QTcpSocket> m_socket;
  StandInFileBody m_body;
  QFile m_file;
  Writes m_mode;
  QElapsedTimer m_clock;
  qint64 m_announced = 0;
  qint64 m_limit = 0;
  qint64 m_sent = 0;
  bool m_waiting = false;
  bool m_ended = false;
};

// Writes what can go at once and returns; the rest follows from the socket's event loop, so this
// must run on the socket's thread.
void play(QTcpSocket* socket, const StandInReply& reply, Writes mode) {
  if (reply.shape == StandInReply::Shape::file)
    new FilePlayer(socket, reply, mode);
  else
    playFrom(socket, playbackOf(reply, mode), 0);
}

// "bytes=N-" or "bytes=N-M": the first byte and the last, or none when the
// header is not one of those.
std::optional<std::pair<qint64, std::optional<qint64>>> parseRange(const QByteArray& header) {
  if (!header.startsWith("bytes=")) return std::nullopt;
  // A list such as "0-1,3-4" gives three parts and is turned down. "-500" gives an empty first
  // part, which is no number and fails below.
  const QList<QByteArray> ends = header.mid(6).split('-');
  if (ends.size() != 2) return std::nullopt;
  bool ok = false;
  const qint64 first = ends[0].toLongLong(&ok);
  if (!ok || first < 0) return std::nullopt;
  // An open end stays unset, for the caller to fill in from the file's size.
  if (ends[1].isEmpty()) return std::make_pair(first, std::optional<qint64>());
  const qint64 last = ends[1].toLongLong(&ok);
  if (!ok || last < first) return std::nullopt;
  return std::make_pair(first, std::optional<qint64>(last));
}

}  // namespace

// The file is looked up anew for each request, so a test may replace it between downloads. Some
// settings answer at once, so their order decides which wins when several are set.
StandInHandler fileDownloads(QString folder, StandInDownloadFaults faults) {
  return [folder, faults](const StandInRequest& request) {
    if (faults.status != 0) return StandInReply::text(faults.status, "the stand-in answers so");
    // Only the last segment counts: "/a/b/map.bin" looks for "map.bin" directly in the folder.
    const QString name = request.path.section(QLatin1Char('/'), -1);
    const QFileInfo info(QDir(folder).filePath(name));
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || !info.isFile())
      return StandInReply::text(404, "no such file");
    const qint64 size = info.size();

    StandInFileBody body;
    body.path = info.filePath();
    body.length = size;
    int status = 200;
    QByteArray contentRange;
    // Affects only requests with a range, so a download from the start still works.
    if (request.hasHeader("range") && faults.rangeStatus != 0)
      return StandInReply::text(faults.rangeStatus, "").withHeader("content-range", "bytes */" + QByteArray::number(size));
    // Sends from wrongStart whatever was asked, with a content-range that says so: for 1000 bytes
    // and 100, "bytes 100-999/1000". It returns here, so the settings further down do not apply.
    if (request.hasHeader("range") && faults.wrongStart >= 0) {
      body.from = faults.wrongStart;
      body.length = size - faults.wrongStart;
      return StandInReply::fromFile(206, std::move(body))
          .withHeader("content-range", "bytes " + QByteArray::number(faults.wrongStart) + '-' +
                                           QByteArray::number(size - 1) + '/' + QByteArray::number(size));
    }
    // A range that is ignored or cannot be parsed falls through to status 200 with the whole file.
    if (request.hasHeader("range") && !faults.ignoreRange) {
      const auto range = parseRange(request.header("range"));
      // Past the end there is nothing to send; for an empty file that holds for every start.
      if (range && range->first >= size)
        return StandInReply::text(416, "").withHeader("content-range", "bytes */" + QByteArray::number(size));
      if (range) {
        // For 1000 bytes, "bytes=200-" gives last 999 and length 800; a last byte beyond the file
        // is cut back to 999.
        const qint64 last = qMin(range->second.value_or(size - 1), size - 1);
        status = 206;
        body.from = range->first;
        body.length = last - range->first + 1;
        contentRange = "bytes " + QByteArray::number(range->first) + '-' + QByteArray::number(last) + '/' +
                       QByteArray::number(size);
      }
    }
    body.extra = QByteArray(faults.extraBytes, 'x');
    body.flipAt = faults.flipAt;
    body.bytesPerSecond = faults.bytesPerSecond;
    // Shortens the announced length too, whereas closeAfter and silentAfter keep the full length
    // and break the promise.
    if (faults.endAfter >= 0) {
      // Announced as the whole body, so the reply ends cleanly, short.
      body.length = qMin(body.length, faults.endAfter);
      body.extra.clear();
    }
    if (faults.closeAfter >= 0) body.stopAfter = faults.closeAfter;
    // Set after closeAfter, so it wins when both are given.
    if (faults.silentAfter >= 0) {
      body.stopAfter = faults.silentAfter;
      body.silent = true;
    }
    StandInReply reply = StandInReply::fromFile(status, std::move(body));
    if (!contentRange.isEmpty()) reply = std::move(reply).withHeader("content-range", contentRange);
    return std::move(reply).withHeader("accept-ranges", "bytes");
  };
}

// FilePlayer makes the filler piece by piece, so fillLength may be far larger than memory would
// hold.
StandInReply filledReply(int status, QByteArray lead, qint64 fillLength, char fillByte, bool chunked,
                         QByteArray contentType) {
  StandInFileBody body;
  body.lead = std::move(lead);
  body.fillLength = fillLength;
  body.fillByte = fillByte;
  body.chunked = chunked;
  return StandInReply::fromFile(status, std::move(body), std::move(contentType));
}

// A body that is not valid JSON, or is not an object, gives an empty object, so handlers see
// missing fields rather than an error.
QJsonObject StandInRequest::json() const { return QJsonDocument::fromJson(body).object(); }

StandInReply StandInReply::text(int status, QByteArray body, QByteArray contentType) {
  StandInReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers.append({"content-type", std::move(contentType)});
  return reply;
}

StandInReply StandInReply::json(int status, const QJsonValue& body) {
  QByteArray bytes;
  if (body.isObject()) {
    bytes = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
  } else if (body.isArray()) {
    bytes = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
  } else {
    // A document holds only an object or an array, so true is written as "[true]" and cut to
    // "true".
    bytes = QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact);
    bytes = bytes.mid(1, bytes.size() - 2);  // a bare value: the array's brackets off
  }
  return text(status, bytes, "application/json");
}

// Each write becomes one chunk and keeps its pause and gate; empty ones add no chunk.
StandInReply StandInReply::stream(QList<StandInWrite> writes, int status, QByteArray contentType) {
  StandInReply reply;
  reply.shape = Shape::chunked;
  reply.status = status;
  reply.writes = std::move(writes);
  reply.headers.append({"content-type", std::move(contentType)});
  return reply;
}

StandInReply StandInReply::raw(QList<StandInWrite> writes) {
  StandInReply reply;
  reply.shape = Shape::raw;
  reply.writes = std::move(writes);
  return reply;
}

StandInReply StandInReply::neverAnswer() {
  StandInReply reply;
  reply.shape = Shape::neverAnswer;
  return reply;
}

StandInReply StandInReply::silentAfterHead(int status) {
  StandInReply reply;
  reply.shape = Shape::silentAfterHead;
  reply.status = status;
  return reply;
}

StandInReply StandInReply::fromFile(int status, StandInFileBody file, QByteArray contentType) {
  StandInReply reply;
  reply.shape = Shape::file;
  reply.status = status;
  reply.file = std::move(file);
  reply.headers.append({"content-type", std::move(contentType)});
  return reply;
}

// Adds without replacing, so one name can be given twice. Works on a temporary, or on a reply
// passed through std::move.
StandInReply StandInReply::withHeader(QByteArray name, QByteArray value) && {
  headers.append({std::move(name), std::move(value)});
  return std::move(*this);
}

// Read only when the reply is played from memory; a file reply is cut through its file body's
// stopAfter.
StandInReply StandInReply::closingAfter(qsizetype bytes) && {
  closeAfterBytes = bytes;
  return std::move(*this);
}

StandInReply StandInReply::stallingAfter(qsizetype bytes) && {
  stallAfterBytes = bytes;
  return std::move(*this);
}

// The HTTP server itself. handleRequest is given the socket, so a reply can be
// any bytes at any pace, or none.
class StandInService::Server final : public QAbstractHttpServer {
 public:
  Server(std::shared_ptr<State> state, Writes writes) : m_state(std::move(state)), m_writes(writes) {}

 protected:
  // Runs on the thread the server lives on. Returning true tells Qt that the request has been
  // taken care of, even when the reply writes nothing.
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    // Recorded before a route is sought, so requests without a route also show up in requests().
    const StandInRequest recorded = record(request, socket);
    std::shared_ptr<StandInHandler> handler;
    {
      QMutexLocker lock(&m_state->mutex);
      // Searched from the end, so a route added later replaces an earlier one for the same path.
      for (auto route = m_state->routes.crbegin(); route != m_state->routes.crend(); ++route) {
        if (route->matches(recorded)) {
          handler = route->handler;
          break;
        }
      }
    }
    if (!handler) {
      play(socket, StandInReply::text(404, "no route"), m_writes);
      return true;
    }
    StandInReply reply;
    // An exception must not travel into Qt's event handling; the test sees a 500 with its text
    // instead.
    try {
      reply = (*handler)(recorded);
    } catch (const std::exception& e) {
      qWarning("stand-in route %s failed: %s", qUtf8Printable(recorded.path), e.what());
      reply = StandInReply::text(500, QByteArray("the stand-in's route failed: ") + e.what());
    }
    play(socket, reply, m_writes);
    return true;
  }

  // handleRequest answers every request; this is only here because it must be.
  void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override {
    play(socket, StandInReply::text(404, "no route"), m_writes);
  }

 private:
  StandInRequest record(const QHttpServerRequest& request, QTcpSocket* socket) {
    StandInRequest recorded;
    const QMetaEnum methods = QMetaEnum::fromType<QHttpServerRequest::Method>();
    // The enum's key is spelled like "Get"; upper case makes it comparable with a route's "GET".
    recorded.method = QByteArray(methods.valueToKey(int(request.method()))).toUpper();
    recorded.path = request.url().path();
    // Keeps the percent-encoding, so a handler can tell an encoded slash from a separator.
    recorded.rawPath = request.url().path(QUrl::FullyEncoded);
    recorded.query = request.query();
    // Names are stored in lower case, so handlers look them up that way; repeated headers are
    // joined with a comma.
    for (const auto& [name, value] : request.headers()) {
      const QByteArray key = name.toLower();
      auto existing = recorded.headers.find(key);
      if (existing == recorded.headers.end())
        recorded.headers.insert(key, value);
      else
        *existing += ", " + value;
    }
    recorded.body = request.body();

    QMutexLocker lock(&m_state->mutex);
    recorded.at = m_state->clock.elapsed();
    QVariant number = socket->property(kConnectionProperty);
    // True only for the first request on a connection: it gets the next number, from 1 up, and the
    // close is watched once.
    if (!number.isValid()) {
      number = ++m_state->connections;
      socket->setProperty(kConnectionProperty, number);
      const int connection = number.toInt();
      // Holds the state rather than the server, so it stays valid however late the socket
      // disconnects.
      connect(socket, &QTcpSocket::disconnected, socket, [state = m_state, connection] {
        QMutexLocker lock(&state->mutex);
        state->closed.insert(connection);
      });
    }
    recorded.connection = number.toInt();
    m_state->requests.append(recorded);
    return recorded;
  }

  std::shared_ptr<State> m_state;
  Writes m_writes;
};

StandInService::StandInService(Thread thread, Scheme scheme, Writes writes)
    : m_state(std::make_shared<State>()), m_scheme(scheme) {
  // Started before listening, so the time of every request counts from here.
  m_state->clock.start();
  m_server = new Server(m_state, writes);
  if (scheme == Scheme::https) m_server->sslSetup(standInServerTls());
  if (thread == Thread::own) {
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("stand-in service"));
    m_thread->start();
    // The server must listen and serve on the thread it belongs to, so listen is called over
    // there. The blocking call makes the port known before the constructor goes on.
    m_server->moveToThread(m_thread);
    QMetaObject::invokeMethod(
        m_server, [this] { m_port = m_server->listen(QHostAddress::LocalHost, 0); },
        Qt::BlockingQueuedConnection);
  } else {
    // Port 0 lets the system choose a free one. On this path requests are served only while the
    // caller's event loop runs.
    m_port = m_server->listen(QHostAddress::LocalHost, 0);
  }
  if (m_port == 0) ADD_FAILURE() << "the stand-in service could not listen on 127.0.0.1";
}

StandInService::~StandInService() {
  if (m_thread) {
    // Deleted on its own thread, where its sockets and timers live. This must come before quit():
    // with the event loop stopped, the blocking call would never return.
    QMetaObject::invokeMethod(
        m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
  } else {
    delete m_server;
  }
}

QString StandInService::origin() const {
  // A nonzero m_knownPort takes the place of the port listened on.
  return QStringLiteral("%1://127.0.0.1:%2")
      .arg(m_scheme == Scheme::https ? QStringLiteral("https") : QStringLiteral("http"))
      .arg(m_knownPort != 0 ? m_knownPort : m_port);
}

QUrl StandInService::url(const QString& pathAndQuery) const {
  return QUrl(origin() + pathAndQuery);
}

// May be called while requests are being served; the route counts from the next lookup on.
void StandInService::route(const QByteArray& method, const QString& path, StandInHandler handler) {
  QMutexLocker lock(&m_state->mutex);
  m_state->routes.append({method, path, std::make_shared<StandInHandler>(std::move(handler))});
}

void StandInService::reply(const QByteArray& method, const QString& path, StandInReply reply) {
  // The handler returns a fresh copy each time, so the same reply serves any number of requests.
  route(method, path, [reply = std::move(reply)](const StandInRequest&) { return reply; });
}

QList<StandInRequest> StandInService::requests() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->requests;
}

QList<StandInRequest> StandInService::requestsTo(const QString& path) const {
  QList<StandInRequest> matching;
  // requests() returns a copy, so the lock is not held during the search. The path is compared
  // decoded and without its query.
  for (const StandInRequest& request : requests())
    if (request.path == path) matching.append(request);
  return matching;
}

bool StandInService::connectionClosed(int connection) const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->closed.contains(connection);
}

bool StandInService::waitForRequests(qsizetype count, int timeoutMs) const {
  // qWaitFor keeps handling events, so a server on the caller's own thread can still answer. The
  // count covers all requests since the start, not just those after the call.
  return QTest::qWaitFor([&] { return requests().size() >= count; }, timeoutMs);
}

bool StandInService::waitForClose(int connection, int timeoutMs) const {
  return QTest::qWaitFor([&] { return connectionClosed(connection); }, timeoutMs);
}

namespace {

// The value of one cookie of a request's "cookie" header; empty when absent.
QByteArray cookieOf(const StandInRequest& request, const QByteArray& name) {
  for (const QByteArray& pair : request.header("cookie").split(';')) {
    // Only the first "=" separates, so "a=b=c" gives the value "b=c"; a pair without a name is
    // skipped.
    const qsizetype equals = pair.indexOf('=');
    if (equals > 0 && pair.left(equals).trimmed() == name) return pair.mid(equals + 1).trimmed();
  }
  return {};
}

bool isText(const QJsonValue& value) { return value.isString(); }

}  // namespace

void StandInService::serveOnlineLibrary(StandInHandler answer) {
  // The page sets the token cookie that the query route below expects to get back in a header.
  reply("GET", "/",
        StandInReply::text(200, "<html>Vantorel</html>", "text/html; charset=utf-8")
            .withHeader("set-cookie", "csrftoken=" + kRequestToken + "; Path=/; SameSite=Lax")
            .withHeader("set-cookie", "sessionid=stand-in-session; Path=/; HttpOnly"));
  // Fixed when the routes are added: the port is known by then, and the handler need not reach
  // back into the service.
  const QByteArray expectedOrigin = origin().toUtf8();
  route("POST", "/demo/query/", [answer = std::move(answer), expectedOrigin](const StandInRequest& request) {
    const QByteArray token = request.header("x-csrftoken");
    // The check for empty matters: with neither header nor cookie, both sides would be empty and
    // compare equal.
    if (token.isEmpty() || token != cookieOf(request, "csrftoken"))
      return StandInReply::json(403, QJsonObject{{"message", "The request token is missing or wrong."}});
    if (request.header("origin") != expectedOrigin)
      return StandInReply::json(403, QJsonObject{{"message", "Requests must come from the service's own origin."}});
    return answer(request);
  });
}

void StandInService::serveDeviceAnswer(StandInHandler answer) {
  // The shape is checked first, so a test's handler sees only well-formed requests and need not
  // repeat the checks.
  route("POST", "/device/answer/", [answer = std::move(answer)](const StandInRequest& request) {
    const QJsonObject body = request.json();
    bool wellFormed = isText(body.value("query")) && isText(body.value("device_id")) &&
                      body.value("passages").isArray();
    // If passages is not an array, toArray() is empty and the loop does nothing, the test above
    // having failed already. An empty array is accepted.
    for (const QJsonValue& passage : body.value("passages").toArray()) {
      const QJsonObject fields = passage.toObject();
      // One bad passage spoils the whole request, as the result is carried along. Fields not named
      // here are ignored.
      wellFormed = wellFormed && passage.isObject() && isText(fields.value("title")) &&
                   fields.value("author") == QJsonValue(QString()) && isText(fields.value("chapter")) &&
                   isText(fields.value("text"));
    }
    if (!wellFormed) return StandInReply::json(400, QJsonObject{{"error", "bad_request"}, {"message", "Malformed request."}});
    return answer(request);
  });
}

}  // namespace cartolan::test
