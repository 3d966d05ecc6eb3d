// Counts what ceremony runs are suspended on (relay calls, pauses between
// polls, the key store), so a test can wait until every chain of steps has
// ended, also the aborts a disposed run sends on its own:
//
//   auto pending = std::make_shared<test::Pending>();
//   auto relay = std::make_shared<test::CountedRelay>(serviceRelay, pending);
//   options.delay = [pending](auto ms) { return test::counted(pending, pause(ms)); };
//   ...
//   EXPECT_TRUE(QTest::qWaitFor([&] { return pending->count == 0; }, 30000));
#pragma once

#include <QCoroTask>
#include <QCoroTimer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "model/ceremony_relay.h"

namespace cartolan::test {

struct Pending {
  int count = 0;
  bool holdOffers = false;  // while set, an offer's reply waits before it reaches the run
};

// `task`, counted in `pending` until it ends.
template <typename T>
QCoro::Task<T> counted(std::shared_ptr<Pending> pending, QCoro::Task<T> task) {
  ++pending->count;
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    --pending->count;
  } else {
    T value = co_await std::move(task);
    --pending->count;
    co_return value;
  }
}

// A relay whose every call is counted.
class CountedRelay final : public CeremonyRelay {
 public:
  CountedRelay(std::shared_ptr<CeremonyRelay> inner, std::shared_ptr<Pending> pending)
      : m_inner(std::move(inner)), m_pending(std::move(pending)) {}

  QCoro::Task<CeremonyStart> offer(CeremonyPurpose purpose, QString commitment) override {
    return counted(m_pending, held(m_inner->offer(purpose, commitment), m_pending));
  }
  QCoro::Task<std::optional<PendingCeremony>> pending(CeremonyPurpose purpose) override {
    return counted(m_pending, m_inner->pending(purpose));
  }
  QCoro::Task<std::optional<CeremonySnapshot>> state(QString id) override {
    return counted(m_pending, m_inner->state(id));
  }
  QCoro::Task<bool> answer(QString id, QString key) override { return counted(m_pending, m_inner->answer(id, key)); }
  QCoro::Task<bool> reveal(QString id, QString key) override { return counted(m_pending, m_inner->reveal(id, key)); }
  QCoro::Task<CeremonyTake> take(QString id) override { return counted(m_pending, m_inner->take(id)); }
  QCoro::Task<bool> deliver(QString id, QString blob) override {
    return counted(m_pending, m_inner->deliver(id, blob));
  }
  QCoro::Task<> abort(QString id) override { return counted(m_pending, m_inner->abort(id)); }

 private:
  static QCoro::Task<CeremonyStart> held(QCoro::Task<CeremonyStart> offering, std::shared_ptr<Pending> pending) {
    CeremonyStart start = co_await std::move(offering);
    while (pending->holdOffers) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    co_return start;
  }

  std::shared_ptr<CeremonyRelay> m_inner;
  std::shared_ptr<Pending> m_pending;
};

}  // namespace cartolan::test
