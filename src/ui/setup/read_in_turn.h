// A panel's counts read beside the window's thread, one read at a time.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "data/read_beside.h"
#include "data/sqlite/connection.h"
#include "ui/kit/guarded.h"

namespace cartolan {

// Where a panel's reads and writes beside the window stand.
struct ReadTurn {
  bool known = false;    // the counts have come once
  bool reading = false;  // a read of them is under way
  bool again = false;    // another was asked for meanwhile
  bool writing = false;  // an action's write is under way

  bool settled() const { return known && !reading && !writing; }
};

// Reads `read` (a function of a connection) beside the window's thread for
// `panel`, one read at a time: a read asked for while one is under way is
// made by `next` (the panel's own read) once that one has ended. `apply` takes
// the value on the window's thread; a failed read keeps what is shown, says
// why and calls `failed`.
template <typename Read, typename Apply>
void readInTurn(QWidget* panel, ReadTurn& turn, sqlite::Connection& connection, Read read, Apply apply,
                std::function<void()> next, std::function<void()> failed = {}) {
  if (turn.reading) {
    turn.again = true;
    return;
  }
  turn.reading = true;
  turn.again = false;
  startGuarded(panel, [panel, &turn, &connection, read = std::move(read), apply = std::move(apply),
                       next = std::move(next), failed = std::move(failed)]() -> QCoro::Task<> {
    using T = std::invoke_result_t<Read&, sqlite::Connection&>;
    QPointer<QWidget> self(panel);
    std::optional<T> value;
    std::exception_ptr failure;
    try {
      QCoro::Task<T> reading = readBeside(connection, read);
      value = co_await std::move(reading);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    turn.reading = false;
    if (failure) {
      showFailure(panel, failure);
      if (failed) failed();
    } else {
      turn.known = true;
      apply(std::move(*value));
    }
    if (turn.again) next();
  });
}

}  // namespace cartolan
