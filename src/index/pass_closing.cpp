#include "index/pass_closing.h"

#include <chrono>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "index/indexing_service_host.h"

namespace cartolan {

QCoro::Task<> closeIndexingPass(const ServiceHost& host, sqlite::Connection& connection, QString finishedKey,
                                std::exception_ptr& failure) {
  try {
    QCoro::Task<> stopping = host.stop();
    co_await std::move(stopping);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // All three complete with false on failure and never throw. The upkeep
  // first: the pages it writes and frees are then in the file the
  // checkpoint truncates the log into.
  QCoro::Task<bool> tidying = CartolanDatabase::tidyOffThread(connection);
  co_await std::move(tidying);
  QCoro::Task<bool> checkpoint = CartolanDatabase::checkpointWalOffThread(connection);
  co_await std::move(checkpoint);
  QCoro::Task<bool> statistics = CartolanDatabase::refreshPlannerStatsOffThread(connection);
  co_await std::move(statistics);
  try {
    SettingsRepository(connection).setTimestamp(finishedKey, std::chrono::system_clock::now());
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
}

}  // namespace cartolan
