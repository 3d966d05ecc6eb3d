// The Vantorel online library as a retrieval source: the question goes to the
// service ("/demo/query/"), by meaning or by keyword, and its passages come
// back as RetrievedResults. In the streamed form ("?stream=1") the passages
// come first and the service's answer follows piece by piece, each piece a
// fuller result; the single request is the fallback when the service does
// not stream.
//
// Every request carries the service's request token (the "csrftoken" cookie,
// fetched once from the origin and echoed in "x-csrftoken"), the device id,
// and the bearer token when the user is signed in. Nothing here fails: every
// failure is a result whose message is set. User-interface thread only.
#pragma once

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include "search/http_transport.h"
#include "search/io_http_transport.h"
#include "search/retrieval_source.h"
#include "search/service_origin.h"
#include "search/service_reply.h"

namespace cartolan {

class VantorelSource final : public RetrievalSource {
 public:
  class Hangup;
  // One streamed search: its results, and the handle that stops it.
  struct Stream {
    QCoro::AsyncGenerator<RetrievedResults> results;
    std::shared_ptr<Hangup> hangup;
  };

  // `deviceId` gives the installation's id (left out of requests when empty);
  // `timeout` bounds each step of every request, and each wait for the next
  // line of a streamed search that is not a blank keep-alive; `streamLimits`
  // bound a streamed search as a whole.
  VantorelSource(BearerFunction bearer, std::function<QString()> deviceId, QString origin = serviceOrigin(),
                 std::chrono::milliseconds timeout = IoHttpTransport::kServiceTimeout,
                 StreamLimits streamLimits = {});
  ~VantorelSource() override;

  // The single request by meaning.
  QCoro::Task<RetrievedResults> search(QString query) override;
  // The single request, by meaning or by keyword: one result with source
  // "vantorel", its message set when the search failed or was refused.
  QCoro::Task<RetrievedResults> search(QString query, bool byMeaning);

  // The streamed search. Nothing is sent before the first result is asked
  // for, and the reply is read only as results are asked for. Each result is
  // a fuller version of the one before (passages first, then the answer
  // growing); the last is final. A stream past its limits (in time, or in
  // bytes) ends as a broken connection does: the passages and the answer
  // written so far stand, the answer marked cut short. Hanging up, or destroying the results, stops
  // the request at once: nothing comes after it, not even a final result.
  // Neither the results nor the handle depend on this source living on.
  Stream searchStream(QString query, bool byMeaning = true);

  // The cookies the request-token fetch set, in the order they were first set.
  QList<QPair<QString, QString>> cookies() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
};

// Stops one streamed search. The screen keeps it and hangs up when it starts
// another online search or closes.
class VantorelSource::Hangup {
 public:
  Hangup();
  ~Hangup();
  Hangup(const Hangup&) = delete;
  Hangup& operator=(const Hangup&) = delete;

  // Sets the hung-up flag, ends the reply at once (its connection closes) and
  // ends the results: a result being waited for comes as the end. A hang-up
  // before the first result was asked for sends nothing.
  void hangUp();
  bool hungUp() const { return m_hungUp; }

  // The search's side: the reply's lines, read one at a time.
  class NextLine;
  // Takes the transport's line sequence; after a hang-up it is dropped unread.
  void listen(QCoro::AsyncGenerator<HttpLineItem> lines);
  // The next line or failure; none once the lines have ended or after a hang-up.
  NextLine next();
  // Stops reading without hanging up: the reply is dropped.
  void release();

 private:
  struct PullStep;
  static PullStep pull(Hangup* self);
  void deliver();
  void wake();

  bool m_hungUp = false;
  bool m_ended = false;
  std::optional<QCoro::AsyncGenerator<HttpLineItem>> m_lines;
  std::optional<QCoro::AsyncGenerator<HttpLineItem>::iterator> m_at;
  std::coroutine_handle<> m_step;     // the pull under way or finished, owned here
  std::optional<std::optional<HttpLineItem>> m_item;  // a pulled item not yet taken
  std::coroutine_handle<> m_waiter;   // the search waiting for the next line
  std::unique_ptr<QObject> m_context;  // wake-ups are posted to it, and dropped with it
};

class VantorelSource::Hangup::NextLine {
 public:
  explicit NextLine(Hangup* hangup) : m_hangup(hangup) {}
  ~NextLine();
  NextLine(const NextLine&) = delete;
  NextLine& operator=(const NextLine&) = delete;

  bool await_ready();
  bool await_suspend(std::coroutine_handle<> waiter);
  std::optional<HttpLineItem> await_resume();

 private:
  Hangup* m_hangup;
  std::coroutine_handle<> m_waiter;
};

}  // namespace cartolan
