#include "data/long_work_pool.h"

#include <QThread>
#include <algorithm>
#include <atomic>

namespace cartolan {

namespace {

std::atomic<QThreadPool*> g_made{nullptr};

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

bool settleLongWork(std::chrono::milliseconds wait) {
  QThreadPool* pool = g_made;
  if (!pool) return true;
  pool->clear();
  return pool->waitForDone(int(std::max<qint64>(0, wait.count())));
}

}  // namespace cartolan
