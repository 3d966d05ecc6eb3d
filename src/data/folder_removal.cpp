#include "data/folder_removal.h"

#include <QDateTime>
#include <QString>
#include <mutex>

#include "data/cartolan_database.h"
#include "data/file_repository.h"
#include "data/long_work_pool.h"
#include "data/off_thread.h"
#include "data/search_row_slices.h"
#include "data/sqlite/connection.h"

namespace cartolan {

QCoro::Task<bool> finishRemovalsBeside(sqlite::Connection& connection) {
  const QString path = connection.fileName();
  if (path.isEmpty()) {
    try {
      FileRepository::finishRemovals(connection);
      co_return true;
    } catch (...) {
      co_return false;
    }
  }
  QCoro::Task<bool> removing = runOffThread(longWorkPool(), [path]() noexcept -> bool {
    try {
      sqlite::Connection own = CartolanDatabase::openWorkerConnection(path);
      for (bool more = true; more;) {
        if (CartolanDatabase::writesBesideCut(path)) return false;
        {
          // A big store beside the window holds its turn for the whole
          // store: a slice waits for it rather than for SQLite's lock.
          const std::lock_guard turn(CartolanDatabase::workerWriteTurn());
          more = FileRepository::removeSlice(own, QDateTime::currentMSecsSinceEpoch());
        }
        if (more) pauseBetweenSlices();
      }
      return true;
    } catch (...) {
      // A slice cut short was rolled back whole; the rest stays marked.
      return false;
    }
  });
  const bool done = co_await std::move(removing);
  co_return done;
}

}  // namespace cartolan
