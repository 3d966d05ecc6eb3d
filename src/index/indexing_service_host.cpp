/*
 * Turns the start, updates and stop of long work into notices on one host channel, with one record
 * of what was last sent shared by the whole process. Each call changes that record before it first
 * waits, then awaits a send, which ends when the host answers or the limit runs out, whichever
 * comes first. An update or a stop with no start before it sends nothing.
 */
#include "index/indexing_service_host.h"

#include <QDateTime>
#include <QTimer>
#include <QVariantMap>

#include <exception>

#include "index/host_channel.h"
#include "index/wakeup.h"

namespace cartolan {

namespace {

const QString kIndexingChannel = QStringLiteral("app.cartolan/indexing");
constexpr qint64 kMinUpdateGapMs = 2000;

struct HostState {
  bool running = false;
  std::optional<QString> lastText;
  int lastProgress = -1;
  std::optional<qint64> lastSent;
  IndexingServiceHost::Clock clock;
  std::chrono::milliseconds sendLimit{5000};
};

HostState& state() {
  static HostState host;
  return host;
}

qint64 now() {
  const HostState& host = state();
  return host.clock ? host.clock() : QDateTime::currentMSecsSinceEpoch();
}

// Runs the call to its end on its own, so that giving up on it leaves nothing
// dangling; `done` is woken when it ends, however it ends.
QCoro::Task<> callHost(QString method, QVariantMap arguments, Wakeup done) {
  try {
    const HostChannel channel(kIndexingChannel);
    QCoro::Task<QVariant> call = channel.invokeMethod(std::move(method), std::move(arguments));
    co_await std::move(call);
  } catch (const std::exception&) {
    // Notices are best effort: a host without a handler, a host error and an
    // unanswered call all leave the caller's work alone.
  }
  // Outside the try, so that a failed call also frees its caller at once instead of leaving it to
  // wait out the limit.
  done.wake();
}

QCoro::Task<> send(QString method, QVariantMap arguments = {}) {
  const Wakeup done;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [done] { done.wake(); });
  limit.start(state().sendLimit);
  // Not awaited: the call goes on by itself after the limit has passed. It and the timer hold
  // copies of the wakeup, so a late answer touches nothing of this ended coroutine.
  callHost(std::move(method), std::move(arguments), done);
  co_await done;
}

QVariantMap notice(const QString& text, int progress) {
  return {{QStringLiteral("text"), text}, {QStringLiteral("progress"), progress}};
}

}  // namespace

QCoro::Task<> IndexingServiceHost::start(QString text) {
  HostState& host = state();
  host.running = true;
  host.lastText = text;
  host.lastProgress = -1;
  host.lastSent = now();
  QCoro::Task<> sending = send(QStringLiteral("start"), notice(text, -1));
  co_await std::move(sending);
}

QCoro::Task<> IndexingServiceHost::update(QString text, std::optional<int> progress) {
  HostState& host = state();
  if (!host.running) co_return;
  const int value = progress.value_or(-1);
  if (host.lastText == text && host.lastProgress == value) co_return;
  const qint64 at = now();
  // With a start at 10000, an update at 11500 is dropped and one at 12000 goes out. A dropped one
  // leaves lastText and lastProgress alone, so the same text offered later still counts as new.
  if (host.lastSent && at - *host.lastSent < kMinUpdateGapMs) co_return;
  host.lastText = text;
  host.lastProgress = value;
  host.lastSent = at;
  QCoro::Task<> sending = send(QStringLiteral("update"), notice(text, value));
  co_await std::move(sending);
}

QCoro::Task<> IndexingServiceHost::stop() {
  HostState& host = state();
  if (!host.running) co_return;
  // The record is cleared before the wait below, so a start made while the host is still answering
  // is not undone when this resumes.
  host.running = false;
  host.lastText.reset();
  host.lastProgress = -1;
  host.lastSent.reset();
  QCoro::Task<> sending = send(QStringLiteral("stop"));
  co_await std::move(sending);
}

void IndexingServiceHost::setClock(Clock clock) { state().clock = std::move(clock); }

// Holds from the next send on; a wait under way keeps the limit its timer was started with.
void IndexingServiceHost::setSendLimit(std::chrono::milliseconds limit) { state().sendLimit = limit; }

QCoro::Task<> RealServiceHost::start(QString text) const {
  QCoro::Task<> call = IndexingServiceHost::start(std::move(text));
  co_await std::move(call);
}

QCoro::Task<> RealServiceHost::update(QString text, std::optional<int> progress) const {
  QCoro::Task<> call = IndexingServiceHost::update(std::move(text), progress);
  co_await std::move(call);
}

QCoro::Task<> RealServiceHost::stop() const {
  QCoro::Task<> call = IndexingServiceHost::stop();
  co_await std::move(call);
}

}  // namespace cartolan
