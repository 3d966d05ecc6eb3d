// A server on 127.0.0.1 that answers as a faulty or hostile one does, for the
// tests of every network client: bodies of gigabytes with and without a
// "content-length", chunked or running until the connection closes, lines
// without end, keep-alive lines that trickle forever, silence, malformed
// JSON and error pages. It writes raw HTTP on a thread of its own, so it goes
// on sending while the test's thread is busy, and it makes each body piece
// by piece as the socket drains: a body of any size costs it no memory, and
// it stops writing once the client has closed.
//
//   HostileHttpServer server;
//   server.route("/demo/query/", HostileReply::filled(200, "", 2 * kGiB, 'x', Framing::chunked));
//   ... a client asks server.url("/demo/query/") ...
//   server.route("/demo/query/", HostileReply::whole(200, R"({"results":[]})"));  // sound again
//
// It speaks plain HTTP or HTTPS (see stand_in_tls.h), and writes its pieces
// as they come or each on its own (see Writes).
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "support/stand_in_service.h"
#include "support/stand_in_tls.h"

class QThread;

namespace cartolan::test {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kGiB = 1024 * kMiB;
// How far a client's process may grow over its size before the call. A reply
// that Qt held whole would take gigabytes.
constexpr qint64 kGrowthLimit = 100 * kMiB;
// The upper bound of a call that must end at a limit: only catches one that
// hangs, loosely enough for a busy machine.
constexpr qint64 kHangMs = 20000;

// How a reply tells where its body ends.
enum class Framing {
  length,      // "content-length" (the body's size, or the one announced)
  chunked,     // "transfer-encoding: chunked"
  untilClose,  // neither: the body runs until the connection closes
};

// The bytes of a body that follow its first `sent` bytes; an empty piece ends
// the body. Called on the server's thread as the socket drains.
using BodyPieces = std::function<QByteArray(qint64 sent)>;

// What a route answers.
struct HostileReply {
  int status = 200;
  QByteArray contentType = "application/json";
  QList<QPair<QByteArray, QByteArray>> headers;  // more header lines, in order
  Framing framing = Framing::length;
  // With Framing::length: the "content-length" sent; -1 for the body's real
  // size, which must then end.
  qint64 announcedLength = -1;
  BodyPieces body;
  int pauseMs = 0;        // between pieces; 0: as fast as the socket takes them
  bool silent = false;    // reads the request and sends nothing at all
  bool hangAtEnd = false;  // once the pieces end, nothing more: no end of the body, the connection open
  // The pieces are the whole reply, head included, written as they are: no
  // head is made and no framing added. For heads and framings that lie.
  bool rawBytes = false;
  // The size of the piece that repeats (a chunk, a line; set by raw() and
  // repeated()): with Writes::oneByOne each copy goes on its own.
  qint64 unitBytes = 0;

  // `body` at once.
  static HostileReply whole(int status, QByteArray body, QByteArray contentType = "application/json");
  // `lead`, then `fillLength` bytes of `fillByte`.
  static HostileReply filled(int status, QByteArray lead, qint64 fillLength, char fillByte, Framing framing);
  // `lead`, then `line` over and over until `totalLength` bytes of body have
  // gone, then `tail`.
  static HostileReply repeated(QByteArray lead, QByteArray line, qint64 totalLength, Framing framing,
                               QByteArray tail = {});
  // Raw bytes: `lead` (a head, or part of one), then `piece` over and over,
  // `times` times or, when it is -1, for as long as the client reads; then
  // `tail`, and the connection closes.
  //   HostileReply::raw("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n80000000\r\n", "x")
  static HostileReply raw(QByteArray lead, QByteArray piece, qint64 times = -1, QByteArray tail = {});
  // `lead`, then `piece` every `everyMs`, for as long as the client listens.
  static HostileReply trickle(QByteArray lead, QByteArray piece, int everyMs);
  // The head of a chunked reply, then `lead`, then nothing, the connection open.
  static HostileReply silentAfter(QByteArray lead);
  static HostileReply silence();

  HostileReply withHeader(QByteArray name, QByteArray value) &&;
};

class HostileHttpServer {
 public:
  explicit HostileHttpServer(Scheme scheme = Scheme::http, Writes writes = Writes::asGiven);
  ~HostileHttpServer();
  HostileHttpServer(const HostileHttpServer&) = delete;
  HostileHttpServer& operator=(const HostileHttpServer&) = delete;

  QString origin() const;                     // "http://127.0.0.1:<port>", or "https://…"
  QUrl url(const QString& pathAndQuery) const;  // the origin followed by it

  // Answers requests for `path` (the query left out; "*" for every path
  // without a route of its own) with `reply`, from the next request on.
  // Unknown paths get a 404 page.
  void route(const QString& path, HostileReply reply);

  // Requests received for `path` ("*": for any path).
  int requestCount(const QString& path = QStringLiteral("*")) const;
  // Bytes of replies put on the sockets so far.
  qint64 bytesWritten() const;
  // Connections open now.
  int openConnections() const;

  // Runs the calling thread's event loop until the condition holds, at most
  // `timeoutMs`; false when it never did.
  bool waitForRequests(int count, const QString& path = QStringLiteral("*"), int timeoutMs = 10000) const;
  bool waitForBytes(qint64 bytes, int timeoutMs = 10000) const;
  bool waitUntilAllClosed(int timeoutMs = 10000) const;

  struct State;

 private:
  class Worker;
  std::shared_ptr<State> m_state;
  QThread* m_thread = nullptr;
  Worker* m_worker = nullptr;
  quint16 m_port = 0;
  Scheme m_scheme;
};

}  // namespace cartolan::test
