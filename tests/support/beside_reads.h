// A gate for the reads beside the window, set for as long as it lives: it
// counts the reads as they start and, while it holds, keeps what each brings
// (or its failure) from the screen that asked until the test lets it go. A
// test that checks what shows before a read has come holds the read here, so
// the check runs on every machine, however fast the read. Header-only.
//
//   test::BesideReads reads(test::BesideReads::holding);
//   auto card = makeCard();                      // its first read starts
//   ASSERT_TRUE(waitUntil([&] { return reads.allAtGate(); }));
//   EXPECT_EQ(status(card), QString());          // nothing before the counts
//   reads.open();                                // the counts come now
//   EXPECT_EQ(status(card), "2 files");
#pragma once

#include <QCoroTask>
#include <coroutine>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "data/read_beside.h"

namespace cartolan::test {

class BesideReads final : public BesideReadGate {
 public:
  enum Start { passing, holding };

  // Sets the gate, open or holding; there is one gate at a time.
  explicit BesideReads(Start start = passing) : m_state(std::make_shared<State>()) {
    m_state->holding = start == holding;
    m_before = std::exchange(besideReadGate(), this);
  }
  // Lets what is held go, and takes the gate away: reads still under way
  // pass it unheld.
  ~BesideReads() override {
    open();
    besideReadGate() = m_before;
  }
  BesideReads(const BesideReads&) = delete;
  BesideReads& operator=(const BesideReads&) = delete;

  // The reads started since the gate was set.
  int started() const { return m_state->started; }
  // Of those, the ones whose value has not gone on yet: read now, or held.
  int underWay() const { return m_state->started - m_state->passed; }
  // The values held at the gate now.
  int held() const { return int(m_state->waiting.size()); }
  // Some read is under way, and every one has been read and waits here.
  bool allAtGate() const { return underWay() > 0 && held() == underWay(); }

  // From now on what the reads bring waits at the gate.
  void hold() { m_state->holding = true; }
  // Lets every held value go on now, before this returns (the screens that
  // asked take them here), and every later one as it comes.
  void open() {
    m_state->holding = false;
    while (!m_state->waiting.empty()) {
      std::vector<std::coroutine_handle<>> going = std::exchange(m_state->waiting, {});
      for (std::coroutine_handle<> read : going) read.resume();
    }
  }

  std::function<QCoro::Task<>()> starting() override {
    ++m_state->started;
    return [state = m_state] { return pass(state); };
  }

 private:
  struct State {
    bool holding = false;
    int started = 0;
    int passed = 0;
    std::vector<std::coroutine_handle<>> waiting;
  };
  struct Held {
    State& state;
    bool await_ready() const noexcept { return !state.holding; }
    void await_suspend(std::coroutine_handle<> read) const { state.waiting.push_back(read); }
    void await_resume() const noexcept {}
  };

  // The state is the read's own too: a read that passes once the gate has
  // gone finds it open.
  static QCoro::Task<> pass(std::shared_ptr<State> state) {
    co_await Held{*state};
    ++state->passed;
  }

  std::shared_ptr<State> m_state;
  BesideReadGate* m_before = nullptr;
};

}  // namespace cartolan::test
