/*
 * Carries messages about failed writes to the application object's thread as a queued signal, and
 * words exceptions for the user.
 */
#include "data/store_failures.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QMetaObject>

#include "data/sqlite/sqlite_error.h"

namespace cartolan {

StoreFailures& StoreFailures::instance() {
  static StoreFailures* const failures = [] {
    auto* made = new StoreFailures;  // never destroyed: a write beside may outlive static destruction
    // A first call from a worker would otherwise tie the object to that worker's thread, and
    // queued calls run on the thread the object belongs to.
    if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
    return made;
  }();
  return *failures;
}

void StoreFailures::tell(const QString& message) {
  StoreFailures& failures = instance();
  // The message is captured by value because the call runs after tell() has returned.
  QMetaObject::invokeMethod(
      &failures, [&failures, message] { Q_EMIT failures.notStored(message); }, Qt::QueuedConnection);
}

QString StoreFailures::reasonOf(const std::exception& failure) {
  if (const auto* error = dynamic_cast<const sqlite::Error*>(&failure)) {
    switch (error->code()) {
      case SQLITE_FULL:
        return QStringLiteral("the disk is full");
      case SQLITE_READONLY:
        return QStringLiteral("the library's file cannot be written to");
      case SQLITE_IOERR:
        return QStringLiteral("the disk could not be written to");
      default:
        break;
    }
  }
  // Other SQLite codes and other exceptions end here.
  return QString::fromUtf8(failure.what());
}

}  // namespace cartolan
