// An answer source for tests that plays a script: it yields the given events,
// can hold before an event until the test releases it, can throw, and records
// what it was asked and whether each of its generators was destroyed.
#pragma once

#include <QList>
#include <QString>
#include <coroutine>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "answer/answer_event.h"
#include "support/qt_printers.h"

namespace cartolan::test {

struct Hold {};  // waits here until release()
struct Throw {   // throws out of the generator
  std::string what;
};
using Step = std::variant<AnswerEvent, Hold, Throw>;

class ScriptedAnswerSource : public AnswerSource {
 public:
  // What became of one generator.
  struct Run {
    bool started = false;    // pulled at least once
    bool completed = false;  // played the whole script
    bool destroyed = false;
    std::coroutine_handle<> held;  // suspended at a Hold
  };

  explicit ScriptedAnswerSource(QList<Step> script, bool onDevice = true)
      : m_script(std::move(script)), m_onDevice(onDevice) {}

  bool isOnDevice() const override { return m_onDevice; }

  QCoro::AsyncGenerator<AnswerEvent> generate(AnswerRequest request) override {
    m_runs.push_back(std::make_shared<Run>());
    return play(std::move(request), m_runs.back());
  }

  // Lets the generator held at a Hold go on; it runs (and its consumer with
  // it) until it waits again or ends.
  void release() {
    for (const auto& run : m_runs) {
      if (auto held = std::exchange(run->held, {})) {
        held.resume();
        return;
      }
    }
    throw std::logic_error("no generator is held");
  }

  bool holding() const {
    for (const auto& run : m_runs)
      if (run->held) return true;
    return false;
  }

  // Requests in the order the generators were first pulled.
  const QList<AnswerRequest>& requests() const { return m_requests; }
  const std::vector<std::shared_ptr<Run>>& runs() const { return m_runs; }
  const Run& lastRun() const { return *m_runs.back(); }

 private:
  struct Gate {
    Run& run;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { run.held = h; }
    void await_resume() const noexcept {}
  };
  struct DestroyMark {
    std::shared_ptr<Run> run;
    ~DestroyMark() {
      run->destroyed = true;
      run->held = {};
    }
  };

  QCoro::AsyncGenerator<AnswerEvent> play(AnswerRequest request, std::shared_ptr<Run> run) {
    DestroyMark mark{run};
    run->started = true;
    m_requests << request;
    for (const Step& step : m_script) {
      if (std::holds_alternative<Hold>(step)) {
        co_await Gate{*run};
      } else if (const auto* thrown = std::get_if<Throw>(&step)) {
        throw std::runtime_error(thrown->what);
      } else {
        // Named: GCC 12 may destroy a temporary made inside a co_yield twice.
        AnswerEvent event = std::get<AnswerEvent>(step);
        co_yield event;
      }
    }
    run->completed = true;
  }

  QList<Step> m_script;
  bool m_onDevice;
  QList<AnswerRequest> m_requests;
  std::vector<std::shared_ptr<Run>> m_runs;
};

}  // namespace cartolan::test
