/*
 * Creates each thread pool on first call and publishes it in an atomic pointer. settleLongWork
 * reads those pointers instead of calling the creators, so settling never brings a pool into
 * being.
 */
#include "data/long_work_pool.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <atomic>

namespace cartolan {

namespace {

std::atomic<QThreadPool*> g_made{nullptr};
std::atomic<QThreadPool*> g_searchMade{nullptr};

}  // namespace

QThreadPool* longWorkPool() {
  static QThreadPool* const kPool = [] {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    pool->setObjectName(QStringLiteral("long work"));
    g_made = pool;
    return pool;
  }();
  return kPool;
}

QThreadPool* searchPool() {
  static QThreadPool* const kPool = [] {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    pool->setObjectName(QStringLiteral("search"));
    g_searchMade = pool;
    return pool;
  }();
  return kPool;
}

bool settleLongWork(std::chrono::milliseconds wait) {
  const QDeadlineTimer deadline(wait);
  QThreadPool* const pools[] = {g_made, g_searchMade};
  // Both queues are emptied before the first wait, or the second pool would keep starting queued
  // work meanwhile.
  for (QThreadPool* pool : pools)
    if (pool) pool->clear();
  bool quiet = true;
  for (QThreadPool* pool : pools) {
    // The waits share one deadline: of 500 ms, a first wait of 300 leaves 200.
    if (pool && !pool->waitForDone(int(std::max<qint64>(0, deadline.remainingTime())))) quiet = false;
  }
  return quiet;
}

}  // namespace cartolan
