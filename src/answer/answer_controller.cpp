#include "answer/answer_controller.h"

#include <QMetaObject>
#include <QPointer>
#include <coroutine>
#include <exception>
#include <utility>

namespace cartolan {

// The events of one compose, pulled one at a time, that the controller can
// cancel while the compose waits: cancelling destroys the pull under way and
// the source's generator at once (its request, if any, ends there), and the
// waiting compose is resumed from the event loop with no event. An event is
// handed to the compose as the generator gives it, as a direct pull would.
// Owned by the compose; the wake-up after a cancel goes to a context of its
// own, so none reaches a compose that has ended.
class AnswerController::EventPull {
 public:
  explicit EventPull(QCoro::AsyncGenerator<AnswerEvent> events)
      : m_events(std::move(events)), m_context(std::make_unique<QObject>()) {}
  ~EventPull() { cancel(); }
  EventPull(const EventPull&) = delete;
  EventPull& operator=(const EventPull&) = delete;

  // co_await next(): the next event; none at the end or once cancelled. An
  // exception out of the source is thrown here.
  class Next;
  Next next();

  void cancel() {
    // The pull first: it may wait inside the generator it is about to lose.
    if (m_step) std::exchange(m_step, {}).destroy();
    m_at.reset();
    m_events.reset();
    m_cancelled = true;
    deliver();
  }

 private:
  struct PullStep {
    struct promise_type {
      explicit promise_type(EventPull* owner) : pull(owner) {}
      PullStep get_return_object() noexcept {
        return PullStep{std::coroutine_handle<promise_type>::from_promise(*this)};
      }
      std::suspend_never initial_suspend() noexcept { return {}; }
      // Hands the event to the compose when it waits for it, once this pull
      // has stopped running (so the compose may destroy it); otherwise the
      // compose finds the event when it asks.
      struct Handoff {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> step) noexcept {
          if (const std::coroutine_handle<> waiter = std::exchange(step.promise().pull->m_waiter, {})) return waiter;
          return std::noop_coroutine();
        }
        void await_resume() noexcept {}
      };
      Handoff final_suspend() noexcept { return {}; }
      void return_void() noexcept {}
      void unhandled_exception() noexcept { std::terminate(); }  // the body catches everything
      EventPull* pull;
    };
    std::coroutine_handle<promise_type> handle;
  };

  // Pulls one event into m_item (none at the end), or the source's exception into m_error.
  static PullStep pull(EventPull* self) {
    try {
      if (!self->m_at) {
        auto starting = self->m_events->begin();
        auto first = co_await starting;
        self->m_at.emplace(first);
      } else {
        auto advancing = ++*self->m_at;
        co_await advancing;
      }
      if (*self->m_at != self->m_events->end()) self->m_item.emplace(**self->m_at);
      else self->m_item.emplace(std::nullopt);
    } catch (...) {
      self->m_error = std::current_exception();
      self->m_item.emplace(std::nullopt);
    }
  }

  void deliver() {
    if (!m_waiter) return;
    // Resumed from the event loop, never inside the cancel.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
          if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {})) waiter.resume();
        },
        Qt::QueuedConnection);
  }

  std::optional<QCoro::AsyncGenerator<AnswerEvent>> m_events;
  std::optional<QCoro::AsyncGenerator<AnswerEvent>::iterator> m_at;
  std::coroutine_handle<> m_step;                     // the pull under way or finished, owned here
  std::optional<std::optional<AnswerEvent>> m_item;  // a pulled event (or the end) not yet taken
  std::exception_ptr m_error;
  bool m_cancelled = false;
  std::coroutine_handle<> m_waiter;  // the compose waiting for the next event
  std::unique_ptr<QObject> m_context;
};

class AnswerController::EventPull::Next {
 public:
  explicit Next(EventPull* pull) : m_pull(pull) {}

  bool await_ready() const { return m_pull->m_cancelled; }
  bool await_suspend(std::coroutine_handle<> waiter) {
    EventPull& pull = *m_pull;
    if (pull.m_step) std::exchange(pull.m_step, {}).destroy();  // the last pull, finished
    pull.m_item.reset();
    pull.m_step = EventPull::pull(&pull).handle;
    if (pull.m_item) return false;  // the event was there already
    pull.m_waiter = waiter;
    return true;
  }
  std::optional<AnswerEvent> await_resume() {
    EventPull& pull = *m_pull;
    pull.m_waiter = {};
    if (pull.m_cancelled || !pull.m_item) return std::nullopt;
    if (pull.m_error) std::rethrow_exception(std::exchange(pull.m_error, {}));
    std::optional<AnswerEvent> event = std::move(*pull.m_item);
    pull.m_item.reset();
    return event;
  }

 private:
  EventPull* m_pull;
};

AnswerController::EventPull::Next AnswerController::EventPull::next() { return Next(this); }

AnswerController::AnswerController(QString question, QObject* parent)
    : QObject(parent), m_question(std::move(question)) {}

AnswerController::~AnswerController() {
  if (const std::shared_ptr<EventPull> pull = m_pull.lock()) pull->cancel();
}

void AnswerController::setPassages(QList<AnswerPassage> passages) {
  if (m_disposed) return;
  m_passages = std::move(passages);
}

void AnswerController::reset() {
  if (m_disposed) return;
  ++m_run;
  m_phase = AnswerPhase::idle;
  m_answer.clear();
  m_note.reset();
  m_failure.reset();
  Q_EMIT changed();
}

void AnswerController::dispose() {
  m_disposed = true;
  disconnect(this, nullptr, nullptr, nullptr);
  if (const std::shared_ptr<EventPull> pull = m_pull.lock()) pull->cancel();
}

void AnswerController::apply(const AnswerEvent& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AnswerToken>) {
          m_answer += e.text;
        } else if constexpr (std::is_same_v<E, AnswerNote>) {
          m_note = e.text;
        } else if constexpr (std::is_same_v<E, AnswerFailed>) {
          m_failure = e;
        }
      },
      event);
}

QCoro::Task<> AnswerController::compose(std::shared_ptr<AnswerSource> source) {
  if (m_disposed) co_return;
  // The screen may delete the controller while the compose waits for an event:
  // after every wait and every notification (a listener may dispose it), the
  // members are touched only through a live, current controller.
  const QPointer<AnswerController> self(this);
  const quint64 run = ++m_run;
  auto current = [&self, run] { return self && !self->m_disposed && self->m_run == run; };

  const bool onDevice = source->isOnDevice();
  m_phase = AnswerPhase::composing;
  m_answer.clear();
  m_note.reset();
  m_failure.reset();
  m_online = !onDevice;
  Q_EMIT changed();
  if (!current()) co_return;

  // Returning (or throwing) lets the pull go, which cancels the source.
  const auto events = std::make_shared<EventPull>(source->generate(AnswerRequest{m_question, m_passages, !onDevice}));
  m_pull = events;
  for (;;) {
    auto pulling = events->next();
    std::optional<AnswerEvent> event = co_await pulling;
    if (!current()) co_return;
    if (!event) break;
    apply(*event);
    Q_EMIT changed();
    if (!current()) co_return;
  }
  m_phase = AnswerPhase::finished;
  Q_EMIT changed();
}

}  // namespace cartolan
