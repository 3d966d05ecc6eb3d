#include "model/hash_pass_runner.h"

#include <QPointer>
#include <QTimer>

#include <coroutine>

#include <chrono>
#include <exception>
#include <utility>

#include "data/settings_repository.h"
#include "data/user_error.h"
#include "model/filing_inbox.h"
#include "model/filing_texts.h"

namespace cartolan {

HashPassRunner& HashPassRunner::instance() {
  static HashPassRunner runner;
  return runner;
}

HashPassRunner::HashPassRunner(std::shared_ptr<const ByteReader> reader, QObject* parent)
    : QObject(parent), m_reader(std::move(reader)) {}

HashPassRunner::~HashPassRunner() {
  // A batch still on its worker is written when it comes back; its listener
  // finds the runner gone and ends the stream there.
  if (m_pass) m_pass->cancel();
}

void HashPassRunner::start(sqlite::Connection& connection) {
  if (m_pass) return;
  m_error.reset();
  m_progress.reset();
  m_pass = std::make_shared<HashPass>(connection, m_reader);
  m_connection = &connection;
  m_subscription = ++m_lastSubscription;
  // The listener runs up to the first batch's read before this returns; a
  // pass that is over by then (nothing pending) has already finished.
  listen(m_pass, m_subscription);
  Q_EMIT changed();
}

void HashPassRunner::stop() {
  if (m_pass) m_pass->cancel();
  m_subscription = 0;
  finish();
}

QCoro::Task<> HashPassRunner::listen(std::shared_ptr<HashPass> pass, quint64 subscription) {
  // Holds the pass (and with it the stream) until the stream ends, also after
  // the runner has let go of it: a batch being read is written all the same.
  QPointer<HashPassRunner> self(this);
  std::exception_ptr failure;
  try {
    QCoro::AsyncGenerator<HashPassProgress> stream = pass->run();
    auto at = co_await stream.begin();
    // Leaving the loop while the stream waits at a progress ends the pass.
    while (self && self->listening(subscription) && at != stream.end()) {
      self->m_progress = *at;
      Q_EMIT self->changed();
      if (!self || !self->listening(subscription)) co_return;
      co_await ++at;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !self->listening(subscription)) co_return;
  if (failure) self->m_error = failureText(failure, QStringLiteral("The fingerprint pass failed."));
  self->m_subscription = 0;
  self->finish();
}

void HashPassRunner::finish() {
  if (m_connection) {
    try {
      SettingsRepository(*m_connection)
          .setTimestamp(QStringLiteral("fingerprint_last_finished_at"), std::chrono::system_clock::now());
      // Without the filing key: only links whose names match unkeyed hashes
      // are placed here; the sync exchange places the rest with the key.
      FilingNamesRef names(nullptr);
      const FilingApplied applied = FilingInbox(*m_connection, names).releaseWaiting();
      m_released = applied.fileCategories + applied.fileTags;
    } catch (...) {
      if (!m_error) m_error = failureText(std::current_exception(), QStringLiteral("The fingerprint pass failed."));
    }
  }
  m_pass.reset();
  m_connection = nullptr;
  m_subscription = 0;
  Q_EMIT changed();
}

namespace {

// Suspends until the runner notifies with no pass (or is destroyed). The
// listeners go as soon as the wait is over, and with the awaiter; the waiting
// coroutine carries on from the event loop, once the runner has finished
// notifying.
class RunnerIdle {
 public:
  explicit RunnerIdle(HashPassRunner& runner) : m_runner(&runner), m_listeners(std::make_shared<Listeners>()) {}

  bool await_ready() const noexcept { return !m_runner->running(); }
  void await_suspend(std::coroutine_handle<> waiter) {
    const std::weak_ptr<Listeners> listeners = m_listeners;
    const auto wake = [listeners, waiter] {
      if (const auto held = listeners.lock()) held->stop();
      QTimer::singleShot(0, [waiter] { waiter.resume(); });
    };
    HashPassRunner* runner = m_runner;
    m_listeners->changed = QObject::connect(runner, &HashPassRunner::changed, [runner, wake] {
      if (!runner->running()) wake();
    });
    m_listeners->destroyed = QObject::connect(runner, &QObject::destroyed, wake);
  }
  void await_resume() const noexcept {}

 private:
  struct Listeners {
    QMetaObject::Connection changed;
    QMetaObject::Connection destroyed;
    void stop() {
      QObject::disconnect(changed);
      QObject::disconnect(destroyed);
    }
    ~Listeners() { stop(); }
  };

  HashPassRunner* m_runner;
  std::shared_ptr<Listeners> m_listeners;
};

}  // namespace

QCoro::Task<> fingerprintAndWait(sqlite::Connection& connection, HashPassRunner& runner) {
  if (!runner.running()) {
    if (HashPass::pending(connection) == 0) co_return;
    runner.start(connection);
  }
  co_await RunnerIdle(runner);
}

}  // namespace cartolan
