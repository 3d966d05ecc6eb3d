// Tells the host program that long indexing work is running, with a short
// status text and a percentage, so that a phone host can keep the work alive
// and show its progress. Notices go out on the "app.cartolan/indexing" host
// channel; on the desktop nothing answers and they go nowhere.
//
// The state is one for the whole process, not one per pass: a start by one
// pass replaces another's text, and the first stop ends the notice for both.
// User-interface thread only. No call fails its caller; a host that never
// answers costs a caller at most the send limit (5 s) per call.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>

namespace cartolan {

class IndexingServiceHost {
 public:
  // Milliseconds since the epoch.
  using Clock = std::function<qint64()>;

  // Running from now on, with `text` and no progress; sends "start".
  static QCoro::Task<> start(QString text);
  // While running, sends "update" with the text and the progress (-1 for
  // none), unless both equal the last ones sent, or the last start or update
  // went out less than 2 s ago (such a change is dropped, not postponed).
  static QCoro::Task<> update(QString text, std::optional<int> progress);
  // While running: not running any more; sends "stop".
  static QCoro::Task<> stop();

  // Replaces the clock (an empty one restores the system clock) and the
  // longest wait for the host's answer; for tests.
  static void setClock(Clock clock);
  static void setSendLimit(std::chrono::milliseconds limit);
};

// The notices as the deep read and the meaning pass reach them.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  virtual QCoro::Task<> start(QString text) const = 0;
  virtual QCoro::Task<> update(QString text, std::optional<int> progress) const = 0;
  virtual QCoro::Task<> stop() const = 0;
};

// Forwards every call to IndexingServiceHost; has no state of its own.
class RealServiceHost final : public ServiceHost {
 public:
  QCoro::Task<> start(QString text) const override;
  QCoro::Task<> update(QString text, std::optional<int> progress) const override;
  QCoro::Task<> stop() const override;
};

}  // namespace cartolan
