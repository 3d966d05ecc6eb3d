// The stand-in for the Vantorel service that the tests of every service client
// talk to: a real HTTP server on 127.0.0.1 with a port of its own. Each test
// sets the routes it needs; the stand-in records every request it receives
// (unknown paths too, answered 404) and which connections closed.
//
// A route is a handler function from the request to a StandInReply: a whole
// reply, a body written in pieces with pauses (or gates the test opens)
// between them, the exact bytes to put on the socket, or a fault (never
// answer, go silent after the head, close or fall silent after so many bytes). A route for a
// service call answers as the service does and refuses (400 or 403) a request
// that breaks what the service asks of its clients, so a client's test fails
// when the client does.
//
//   StandInService service;
//   service.reply("GET", "/", StandInReply::text(200, "hi").withHeader("set-cookie", "csrftoken=t"));
//   service.route("POST", "/api/things", [](const StandInRequest& request) {
//     if (request.header("authorization").isEmpty())
//       return StandInReply::json(403, QJsonObject{{"detail", "no token"}});
//     return StandInReply::json(200, QJsonObject{{"ok", true}});
//   });
//
// By default the server runs on the thread that makes it, answered from that
// thread's event loop (a test waiting on a coroutine spins it); with
// Thread::own it runs on a thread of its own, and handlers run there.
//
// It speaks plain HTTP, or HTTPS with the tests' certificate (Scheme::https;
// the test calls trustStandInCertificate() first), and writes a reply's
// pieces as the reply gives them, all in one write (as a buffering server or
// proxy does: over TLS, records of 16 KiB), or each on its own.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <functional>
#include <memory>

#include "support/stand_in_tls.h"

namespace cartolan::test {

// How a server puts the pieces of a reply (a head, each chunk, each piece of
// a file body) on the socket.
enum class Writes {
  asGiven,   // each piece written after its pause, left to the socket to send
  together,  // the pieces with no pause or gate between them in one write
  oneByOne,  // each piece sent on its own (over TLS, a record of its own), an event-loop turn apart
};

// One request as the stand-in received it.
struct StandInRequest {
  QByteArray method;  // "GET", "POST", …
  QString path;       // without the query, percent-decoded
  QString rawPath;    // the same as it came, percent-encoding kept
  QUrlQuery query;
  QMap<QByteArray, QByteArray> headers;  // by lower-case name; a repeated header joined with ", "
  QByteArray body;
  qint64 at = 0;       // milliseconds since the stand-in started, on a steady clock
  int connection = 0;  // the connection it came on, numbered from 1 as they first send

  QByteArray header(const QByteArray& lowerCaseName) const { return headers.value(lowerCaseName); }
  bool hasHeader(const QByteArray& lowerCaseName) const { return headers.contains(lowerCaseName); }
  // The token of an "authorization: Bearer <token>" header; empty without one.
  QString bearer() const {
    const QByteArray value = header("authorization");
    return value.startsWith("Bearer ") ? QString::fromUtf8(value.mid(7)) : QString();
  }
  // The body as a JSON object; empty when it is not one.
  QJsonObject json() const;
};

// A point in a reply written in pieces that the test opens: the pieces from
// there on wait until it does. Safe from any thread.
class StandInGate {
 public:
  void open() { m_open.store(true); }
  bool isOpen() const { return m_open.load(); }

 private:
  std::atomic<bool> m_open{false};
};

// One piece of a reply written in pieces: wait `pauseMs` after the previous
// piece (or after the request, for the first) and, with a gate, until the
// gate is open; then write `bytes`.
struct StandInWrite {
  int pauseMs = 0;
  QByteArray bytes;
  std::shared_ptr<StandInGate> gate = nullptr;
};

// A body read from a file while it goes out, as fast as the socket takes it
// or at a set pace, never held whole in memory: `lead`, the file's bytes,
// `extra`, then `fillLength` bytes of `fillByte` (made piece by piece, so a
// body of any size needs no file).
struct StandInFileBody {
  QString path;
  QByteArray lead;    // sent first
  qint64 from = 0;    // the file's first byte that is sent
  qint64 length = 0;  // bytes of the file sent from there on
  QByteArray extra;   // sent after them
  qint64 fillLength = 0;
  char fillByte = '\0';
  bool chunked = false;  // sent chunked, without "content-length"
  qint64 flipAt = -1;         // at least zero: this byte of the file goes out inverted
  qint64 bytesPerSecond = 0;  // at least one: at most this many bytes a second
  // At least zero: after this many bytes of the body nothing more is written,
  // and the connection closes, or stays open when `silent` is set.
  qint64 stopAfter = -1;
  bool silent = false;
};

// What a route answers.
struct StandInReply {
  enum class Shape {
    whole,            // head and `body` at once, with "content-length"
    chunked,          // the head at once, then each write as one chunk, then the last chunk
    raw,              // each write exactly as given (head included), then the connection closes
    neverAnswer,      // reads the request and writes nothing
    silentAfterHead,  // a chunked head, then nothing
    file,             // the head with "content-length" of the whole `file` body, then that body
  };

  Shape shape = Shape::whole;
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;  // in order; repeats allowed (set-cookie)
  QByteArray body;
  QList<StandInWrite> writes;
  StandInFileBody file;
  // At least zero: the connection closes once this many bytes of the reply
  // (head included) are written, the rest never sent.
  qsizetype closeAfterBytes = -1;
  // At least zero: once this many bytes of the reply (head included) are
  // written, nothing more is, and the connection stays open: a reply that
  // stops mid-body.
  qsizetype stallAfterBytes = -1;

  // `status` with `body` as it is.
  static StandInReply text(int status, QByteArray body,
                           QByteArray contentType = "text/plain; charset=utf-8");
  // `status` with `body` (an object or an array) as compact JSON.
  static StandInReply json(int status, const QJsonValue& body);
  // A streamed body: chunked, one chunk per write, the test picking the
  // boundaries and the pauses.
  static StandInReply stream(QList<StandInWrite> writes, int status = 200,
                             QByteArray contentType = "application/x-ndjson");
  // Exactly these bytes on the socket, then the connection closes.
  static StandInReply raw(QList<StandInWrite> writes);
  static StandInReply neverAnswer();
  static StandInReply silentAfterHead(int status = 200);
  // `status` with the body `file` describes.
  static StandInReply fromFile(int status, StandInFileBody file,
                               QByteArray contentType = "application/octet-stream");

  StandInReply withHeader(QByteArray name, QByteArray value) &&;
  StandInReply closingAfter(qsizetype bytes) &&;
  StandInReply stallingAfter(qsizetype bytes) &&;
};

// Bytes that are not UTF-8: a lead byte cut short by a space, and a byte that
// never occurs in UTF-8.
inline const QByteArray kMalformedUtf8("caf\xc3 \xff", 6);

// How a file download misbehaves; the defaults serve files as a sound server does.
struct StandInDownloadFaults {
  bool ignoreRange = false;   // answer a range request with 200 and the whole file
  int status = 0;             // answer this status (404, 500, …) and no file
  qint64 closeAfter = -1;     // bytes of the body, then the connection closes
  qint64 silentAfter = -1;    // bytes of the body, then nothing more; the connection stays open
  qint64 endAfter = -1;       // the body is this many bytes, announced so: it ends cleanly, short
  qint64 flipAt = -1;         // this byte of the file goes out inverted
  qint64 extraBytes = 0;      // bytes beyond the file's end, announced in "content-length"
  qint64 bytesPerSecond = 0;  // at least one: the pace of the body
  // At least zero: a range request is answered 206 with the bytes from this
  // byte on (and a "content-range" that says so), whatever byte it asked for.
  qint64 wrongStart = -1;
  int rangeStatus = 0;  // answer every range request with this status (416, …) and no file
};

// A route: what to answer to a request. Called on the stand-in's thread, one
// request at a time; it may keep state (a counter in a mutable lambda).
using StandInHandler = std::function<StandInReply(const StandInRequest&)>;

// A body of `lead` followed by `fillLength` bytes of `fillByte`, made as it
// goes out; `chunked` leaves out "content-length".
StandInReply filledReply(int status, QByteArray lead, qint64 fillLength, char fillByte, bool chunked,
                         QByteArray contentType = "application/json");

// Answers a GET whose path ends in "/<name>" from the file <name> in `folder`
// (404 when there is none): with "range: bytes=N-" (or "bytes=N-M"), 206 and
// "content-range" for those bytes, 416 when N is past the end; otherwise 200
// with the whole file. The faults change what goes out.
//
//   service.route("GET", "/cartolan/models/*", fileDownloads(folder));
StandInHandler fileDownloads(QString folder, StandInDownloadFaults faults = {});

class StandInService {
 public:
  enum class Thread { caller, own };

  explicit StandInService(Thread thread = Thread::caller, Scheme scheme = Scheme::http,
                          Writes writes = Writes::asGiven);
  ~StandInService();
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  // "http://127.0.0.1:<port>", or "https://…" over TLS.
  QString origin() const;
  // The port it listens on.
  quint16 listeningPort() const { return m_port; }
  // Makes origin() (and so what the routes take as the service's own origin)
  // name `port` in place of the one it listens on: the address clients are
  // given when a proxy sends their tunnels for that port on to this one. Set
  // before the routes that read origin().
  void knownAt(quint16 port) { m_knownPort = port; }
  // The origin followed by `pathAndQuery` ("/api/search?q=x").
  QUrl url(const QString& pathAndQuery) const;

  // Answers `method` ("" for any) on `path` with `handler`. A path ending in
  // "*" matches every path that starts with what comes before the "*". When
  // several routes match, the one set last wins.
  void route(const QByteArray& method, const QString& path, StandInHandler handler);
  // The same reply to every matching request.
  void reply(const QByteArray& method, const QString& path, StandInReply reply);

  // The online library. GET "/" hands out the request token as the cookie
  // "csrftoken" (kRequestToken), with a "sessionid" cookie beside it. POST
  // "/demo/query/" (and "/demo/query/?stream=1") refuses with 403 a request
  // whose "x-csrftoken" header is not the "csrftoken" of its "cookie" header
  // or whose "origin" is not origin(); any other request gets `answer`'s reply.
  void serveOnlineLibrary(StandInHandler answer);
  // Online answers: POST "/device/answer/" refuses with 400 a body without a
  // text "query", a text "device_id" and a list "passages" whose every entry
  // has the texts "title", "author" (empty), "chapter" and "text"; any other
  // request gets `answer`'s reply.
  void serveDeviceAnswer(StandInHandler answer);
  static inline const QByteArray kRequestToken = "stand-in-token-1";

  QList<StandInRequest> requests() const;
  QList<StandInRequest> requestsTo(const QString& path) const;
  bool connectionClosed(int connection) const;

  // Run the caller's event loop until the condition holds, at most `timeoutMs`;
  // false when it never did.
  bool waitForRequests(qsizetype count, int timeoutMs = 60000) const;
  bool waitForClose(int connection, int timeoutMs = 60000) const;

  struct State;  // shared with the server, behind a lock

 private:
  std::shared_ptr<State> m_state;
  class Server;
  Server* m_server = nullptr;
  QThread* m_thread = nullptr;
  quint16 m_port = 0;
  quint16 m_knownPort = 0;
  Scheme m_scheme;
};

}  // namespace cartolan::test
