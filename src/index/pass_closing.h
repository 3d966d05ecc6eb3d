// The steps with which every indexing pass that had work ends, also after a
// failure: the host notice withdrawn, the library's upkeep after the
// passages it replaced (CartolanDatabase::tidy), the write-ahead log copied back, the
// planner's statistics refreshed, and the pass's last-finished time stored.
#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>

namespace cartolan {

namespace sqlite {
class Connection;
}
class ServiceHost;

// Takes the closing steps in that order, waiting for each; the maintenance runs
// off the user-interface thread. Never fails: the first failure of a step is
// kept in `failure` unless it already holds one, and the other steps still run.
// The host and the connection must outlive the task; `failure` too.
QCoro::Task<> closeIndexingPass(const ServiceHost& host, sqlite::Connection& connection, QString finishedKey,
                                std::exception_ptr& failure);

}  // namespace cartolan
