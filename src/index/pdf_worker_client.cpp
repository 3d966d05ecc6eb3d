#include "index/pdf_worker_client.h"

#include <QCoreApplication>
#include <QJsonValue>
#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

#include "data/user_error.h"
#include "index/apart_wait.h"
#include "index/pdf_worker_crash.h"

namespace cartolan {

namespace {

constexpr const char* kStoppedBeforeAnswer = "helper stopped before it answered";

// "120 seconds" for the shipped limits; tests shrink them to milliseconds.
QString limitText(std::chrono::milliseconds limit) {
  const qint64 ms = limit.count();
  if (ms % 1000 == 0) return QString::number(ms / 1000) + (ms == 1000 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
  return QString::number(ms) + QStringLiteral(" ms");
}

}  // namespace

std::shared_ptr<PdfWorkerClient> PdfWorkerClient::create(PdfWorkerStarter starter, PdfWorkerLimits limits) {
  return std::shared_ptr<PdfWorkerClient>(new PdfWorkerClient(std::move(starter), limits));
}

PdfWorkerClient::PdfWorkerClient(PdfWorkerStarter starter, PdfWorkerLimits limits)
    : m_starter(std::move(starter)), m_limits(limits) {
  m_idleTimer.setSingleShot(true);
  m_idleTimer.setInterval(m_limits.idle);
  m_watch.setSingleShot(true);
  m_watch.setInterval(m_limits.request);
  connect(&m_watch, &QTimer::timeout, this, [this] { timedOut(); });
  connect(&m_idleTimer, &QTimer::timeout, this, [this] {
    if (m_openDocuments > 0 || !m_pending.empty()) return;
    // Runs on by itself; it holds the client until the worker has ended.
    QCoro::Task<> stopping = shutdown();
  });
}

PdfWorkerClient::~PdfWorkerClient() {
  // Nothing can be pending here (requests and documents hold the client), so
  // a running worker is only ended, by the channel's own destructor.
  if (m_channel) m_channel->disconnect(this);
  if (m_buried) m_buried->disconnect(this);
}

QCoro::Task<std::unique_ptr<PdfWorkerDocument>> PdfWorkerClient::open(QString uri, std::optional<qint64> size) {
  std::shared_ptr<PdfWorkerClient> self = shared_from_this();
  PdfWorkerHeader header{{QStringLiteral("op"), QStringLiteral("open")},
                         {QStringLiteral("uri"), uri},
                         {QStringLiteral("size"), size ? QJsonValue(*size) : QJsonValue(QJsonValue::Null)}};
  auto requesting = request(std::move(header), QStringLiteral("opening this file"), 0);
  Reply reply = co_await requesting;
  const std::optional<qint64> number = pdfWorkerInteger(reply.frame.header.value(QStringLiteral("doc")));
  if (!number) co_return std::unique_ptr<PdfWorkerDocument>();
  const qint64 pages = pdfWorkerInteger(reply.frame.header.value(QStringLiteral("pages"))).value_or(0);
  // A run that ended while this reply waited to be read has made the document
  // stale already; it is not counted as open.
  if (isCurrentRun(reply.generation)) ++m_openDocuments;
  co_return std::make_unique<PdfWorkerDocument>(self, *number, reply.generation,
                                                static_cast<int>(std::clamp<qint64>(pages, 0, INT_MAX)));
}

QCoro::Task<> PdfWorkerClient::shutdown() {
  std::shared_ptr<PdfWorkerClient> self = shared_from_this();
  m_idleTimer.stop();
  if (!m_channel) co_return;
  std::shared_ptr<PdfWorkerChannel> channel = m_channel;
  auto killing = channel->kill();
  co_await killing;
}

QCoro::Task<PdfWorkerClient::Reply> PdfWorkerClient::request(PdfWorkerHeader header, QString what,
                                                             qint64 document) {
  std::shared_ptr<PdfWorkerClient> self = shared_from_this();
  // Taken before the first suspension: the file whose reading asks.
  const qint64 owner = ApartWait::currentOwner();
  auto ensuring = ensureWorker();
  co_await ensuring;
  // The worker may have ended while its start was being awaited.
  if (!m_channel) throw PdfWorkerCrash(what, QString());
  std::shared_ptr<PdfWorkerChannel> channel = m_channel;
  const int generation = m_generation;
  m_idleTimer.stop();

  const qint64 id = m_nextId++;
  if (document == 0) document = -id;
  header.insert(QStringLiteral("id"), QJsonValue(id));
  std::optional<PdfWorkerFrame> frame;  // none: no answer in time
  {
    // The pending reply and the time-out end with this block, so that once
    // the reply is in nothing but `frame` holds it: a page image must not
    // outlive its caller's use of it.
    SharedOutcome<std::optional<PdfWorkerFrame>> reply;
    m_pending.emplace(id, Pending{reply, document});
    bool sent = true;
    try {
      channel->send(PdfWorkerFrame{std::move(header), QByteArray()}.encode());
    } catch (...) {
      sent = false;
    }
    if (!sent) {
      m_pending.erase(id);
      throw PdfWorkerCrash(what, channel->lastWords());
    }
    // The time runs from when the worker begins this request (see timedOut);
    // until something else is being served, from now.
    if (!m_watch.isActive()) m_watch.start();
    auto waiting = reply.wait();
    // A worker that ends first fails this wait with its crash.
    const ApartWait apart(owner);
    frame = co_await waiting;
  }
  if (!frame) {
    // Killing the worker buries it: every other pending request fails too.
    auto killing = channel->kill();
    co_await killing;
    throw PdfWorkerCrash(what, QStringLiteral("no answer in ") + limitText(m_limits.request));
  }
  if (frame->header.value(QStringLiteral("ok")) != QJsonValue(true))
    throw UserError(pdfWorkerValueText(frame->header.value(QStringLiteral("error"))));
  co_return Reply{std::move(*frame), generation};
}

QCoro::Task<> PdfWorkerClient::ensureWorker() {
  // A start that ended without a worker is followed by another, until one
  // runs or the client gives up; those who joined a start look again as it ends.
  for (;;) {
    if (m_gaveUp) throw PdfWorkerUnavailable(m_gaveUpReason);
    if (m_channel) co_return;
    if (m_starting) {
      SharedOutcome<bool> joined = *m_starting;
      auto waiting = joined.wait();
      co_await waiting;
      continue;
    }
    SharedOutcome<bool> mine;
    m_starting = mine;
    std::exception_ptr failure;
    try {
      auto starting = startWorker();
      co_await starting;
    } catch (...) {
      failure = std::current_exception();
    }
    // Forgotten as it ends, so that the next start after a crash is a new one.
    m_starting.reset();
    mine.setValue(true);
    if (failure) std::rethrow_exception(failure);
  }
}

void PdfWorkerClient::startFailed(const QString& reason) {
  // A worker lost early (killed, or gone with the memory the system took
  // back) is no reason to read every later PDF in this process: only workers
  // that keep failing to start are.
  if (++m_failedStarts < kStartTries) return;
  // Final for this run of the app: every later PDF is read in process.
  m_gaveUp = true;
  m_gaveUpReason = reason;
  throw PdfWorkerUnavailable(reason);
}

QCoro::Task<> PdfWorkerClient::startWorker() {
  std::shared_ptr<PdfWorkerChannel> channel;
  std::exception_ptr startFailure;
  try {
    auto starting = m_starter();
    channel = co_await starting;
  } catch (...) {
    startFailure = std::current_exception();
  }
  if (!channel) {
    startFailed(failureText(startFailure, QStringLiteral("the PDF helper could not be started")));
    co_return;
  }

  auto reader = std::make_shared<PdfWorkerFrameReader>();
  SharedOutcome<bool> greeting;
  PdfWorkerChannel* raw = channel.get();
  connect(raw, &PdfWorkerChannel::received, this, [this, raw, reader, greeting](const QByteArray& chunk) mutable {
    for (const std::optional<PdfWorkerFrame>& frame : reader->cut(chunk)) {
      if (frame)
        handleFrame(raw, greeting, *frame);
      else if (greeting.isSettled())
        unreadable(raw);
    }
  });
  connect(raw, &PdfWorkerChannel::ended, this, [this, raw, greeting]() mutable {
    greeting.fail(PdfWorkerUnavailable(QString::fromLatin1(kStoppedBeforeAnswer)));
    bury(raw);
  });
  raw->listen();

  const QString timeOut = QStringLiteral("no greeting in ") + limitText(m_limits.greeting);
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.callOnTimeout(&deadline, [&greeting, &timeOut] { greeting.fail(PdfWorkerUnavailable(timeOut)); });
  deadline.start(m_limits.greeting);
  std::optional<QString> refused;
  try {
    auto waiting = greeting.wait();
    co_await waiting;
  } catch (const PdfWorkerUnavailable& e) {
    refused = e.reason();
  }
  if (refused) {
    auto killing = channel->kill();
    co_await killing;
    startFailed(*refused);
    co_return;
  }
  // A worker that greeted and ended before this step never becomes current.
  if (channel->hasEnded()) {
    startFailed(QString::fromLatin1(kStoppedBeforeAnswer));
    co_return;
  }
  m_channel = std::move(channel);
  m_announces = false;
  ++m_generation;
  m_failedStarts = 0;
}

void PdfWorkerClient::handleFrame(PdfWorkerChannel* channel, SharedOutcome<bool>& greeting,
                                  const PdfWorkerFrame& frame) {
  if (!greeting.isSettled()) {
    const QJsonValue hello = frame.header.value(QStringLiteral("hello"));
    if (pdfWorkerInteger(hello) == 1)
      greeting.setValue(true);
    else
      greeting.fail(PdfWorkerUnavailable(QStringLiteral("helper speaks protocol ") + pdfWorkerValueText(hello)));
    return;
  }
  if (m_channel.get() != channel) return;
  const std::optional<qint64> id = frame.id();
  if (!id) {
    // The worker begins a request: its time runs from now.
    const std::optional<qint64> serving = pdfWorkerInteger(frame.header.value(QStringLiteral("serving")));
    if (serving) m_announces = true;
    if (serving && m_pending.count(*serving) > 0) {
      m_serving = serving;
      m_watch.start();
    }
    return;
  }
  const auto pending = m_pending.find(*id);
  if (pending == m_pending.end()) return;
  SharedOutcome<std::optional<PdfWorkerFrame>> reply = std::move(pending->second.reply);
  m_pending.erase(pending);
  answered(*id);
  reply.setValue(frame);
}

void PdfWorkerClient::answered(qint64 id) {
  if (m_serving == id) m_serving.reset();
  if (m_pending.empty())
    m_watch.stop();
  else if (!m_serving)
    // Nothing announced yet: the worker is given the full time again for
    // the next one, from its last word.
    m_watch.start();
  armIdleTimer();
}

std::optional<qint64> PdfWorkerClient::busyWith(bool orOldest) const {
  if (m_serving && m_pending.count(*m_serving) > 0) return m_serving;
  if (orOldest && !m_pending.empty()) return m_pending.begin()->first;
  return std::nullopt;
}

void PdfWorkerClient::timedOut() {
  // A worker silent for the whole limit with nothing begun is charged to the
  // oldest request it was sent, so that a worker that never answers cannot
  // have the same files read again and again.
  const std::optional<qint64> id = busyWith(true);
  if (!id || !m_channel) return;
  const auto pending = m_pending.find(*id);
  SharedOutcome<std::optional<PdfWorkerFrame>> reply = std::move(pending->second.reply);
  // The worker is killed for this request's document; the others in it had
  // no part in the hang, however long they waited behind it.
  m_hung = pending->second.document;
  m_pending.erase(pending);
  m_serving.reset();
  reply.setValue(std::nullopt);
}

void PdfWorkerClient::unreadable(PdfWorkerChannel* channel) {
  if (m_channel.get() != channel) return;
  const std::optional<qint64> id = busyWith(true);
  if (!id) return;
  const auto pending = m_pending.find(*id);
  SharedOutcome<std::optional<PdfWorkerFrame>> reply = std::move(pending->second.reply);
  m_pending.erase(pending);
  answered(*id);
  reply.fail(UserError(QStringLiteral("The PDF helper sent an answer too large to read.")));
}

void PdfWorkerClient::bury(PdfWorkerChannel* channel) {
  if (!m_channel || m_channel.get() != channel) return;
  m_buried = std::move(m_channel);
  m_idleTimer.stop();
  m_openDocuments = 0;
  const QString lastWords = channel->lastWords();
  // The worker serves one request after another and says which it begins:
  // only the document of the one it was serving as it ended, or of the one
  // that ran out of time, is to blame.
  std::optional<qint64> culprit = std::exchange(m_hung, std::nullopt);
  // A worker that says what it begins and ends between two requests is
  // charged to none of them; one that never says serves what it was sent
  // in order, the oldest first.
  if (!culprit)
    if (const std::optional<qint64> busy = busyWith(!m_announces)) culprit = m_pending.at(*busy).document;
  std::map<qint64, Pending> pending = std::exchange(m_pending, {});
  m_serving.reset();
  m_watch.stop();
  if (culprit && *culprit > 0) m_culprits.insert({m_generation, *culprit});
  const QString what = QStringLiteral("reading this file");
  for (auto& [id, waiting] : pending) {
    if (waiting.document == culprit)
      waiting.reply.fail(PdfWorkerCrash(what, lastWords));
    else
      waiting.reply.fail(PdfWorkerLost(what, lastWords));
  }
}

void PdfWorkerClient::armIdleTimer() {
  if (m_openDocuments == 0 && m_pending.empty()) m_idleTimer.start();
}

PdfWorkerDocument::PdfWorkerDocument(std::shared_ptr<PdfWorkerClient> client, qint64 number, int generation,
                                     int pageCount)
    : m_client(std::move(client)), m_number(number), m_generation(generation), m_pageCount(pageCount) {}

void PdfWorkerDocument::check(const QString& what) const {
  if (m_closed) throw UserError(QStringLiteral("document already closed"));
  if (!m_client->isCurrentRun(m_generation)) {
    if (m_client->endedRun(m_generation, m_number)) throw PdfWorkerCrash(what, QString());
    throw PdfWorkerLost(what, QString());
  }
}

QCoro::Task<std::optional<QString>> PdfWorkerDocument::textOfPage(int page) {
  QCoro::Task<PageText> reading = pageText(page);
  PageText read = co_await std::move(reading);
  co_return std::move(read.text);
}

QCoro::Task<PageText> PdfWorkerDocument::pageText(int page) {
  const QString what = QStringLiteral("reading page ") + QString::number(page);
  check(what);
  PdfWorkerHeader header{{QStringLiteral("op"), QStringLiteral("text")},
                         {QStringLiteral("doc"), QJsonValue(m_number)},
                         {QStringLiteral("page"), page}};
  auto requesting = m_client->request(std::move(header), what, m_number);
  PdfWorkerClient::Reply reply = co_await requesting;
  PageText read;
  // Only a count past what was given says the page was cut.
  read.heldChars = std::max<qint64>(0, pdfWorkerInteger(reply.frame.header.value(QStringLiteral("heldChars"))).value_or(0));
  // The worker sends the text as the payload; one that puts it in the header
  // is understood too.
  const std::optional<qint64> bytes = pdfWorkerInteger(reply.frame.header.value(QStringLiteral("textBytes")));
  if (bytes) {
    if (*bytes != reply.frame.payload.size()) throw UserError(QStringLiteral("The PDF helper sent a damaged page text."));
    read.text = QString::fromUtf8(reply.frame.payload);
  } else if (const QJsonValue text = reply.frame.header.value(QStringLiteral("text")); text.isString()) {
    read.text = text.toString();
  }
  co_return read;
}

QCoro::Task<std::optional<RenderedPage>> PdfWorkerDocument::renderPage(int page, int edge) {
  const QString what = QStringLiteral("rendering page ") + QString::number(page);
  check(what);
  PdfWorkerHeader header{{QStringLiteral("op"), QStringLiteral("render")},
                         {QStringLiteral("doc"), QJsonValue(m_number)},
                         {QStringLiteral("page"), page},
                         {QStringLiteral("edge"), edge}};
  auto requesting = m_client->request(std::move(header), what, m_number);
  PdfWorkerClient::Reply reply = co_await requesting;
  const qint64 width = pdfWorkerInteger(reply.frame.header.value(QStringLiteral("w"))).value_or(0);
  const qint64 height = pdfWorkerInteger(reply.frame.header.value(QStringLiteral("h"))).value_or(0);
  if (width < 1 || height < 1) co_return std::nullopt;
  // Whoever reads the pixels trusts width × height × 4; a payload of another
  // length would send them past its end.
  const qint64 bytes = reply.frame.payload.size();
  if (width > INT_MAX || height > INT_MAX || bytes % 4 != 0 || bytes / 4 % width != 0 || bytes / 4 / width != height)
    throw UserError(QStringLiteral("The PDF helper sent a damaged page image."));
  co_return RenderedPage{std::move(reply.frame.payload), static_cast<int>(width), static_cast<int>(height)};
}

QCoro::Task<> PdfWorkerDocument::close() {
  if (m_closed) co_return;
  m_closed = true;
  // The worker that knew this document has gone: nothing to tell, and no
  // reason to start another.
  if (!m_client->isCurrentRun(m_generation)) co_return;
  std::shared_ptr<PdfWorkerClient> client = m_client;
  --client->m_openDocuments;
  try {
    PdfWorkerHeader header{{QStringLiteral("op"), QStringLiteral("close")}, {QStringLiteral("doc"), QJsonValue(m_number)}};
    auto requesting = client->request(std::move(header), QStringLiteral("closing this file"), m_number);
    co_await requesting;
  } catch (...) {
    // A close that fails leaves nothing behind worth reporting.
  }
  client->armIdleTimer();
}

}  // namespace cartolan
