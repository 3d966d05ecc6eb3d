// The writes of the user (a setting, a reading position, an action) that
// waited for a worker's write and then could not be stored: told to the
// window, which says so, and whose screens read again what is stored.
#pragma once

#include <QObject>
#include <QString>
#include <exception>

namespace cartolan {

class StoreFailures : public QObject {
  Q_OBJECT
 public:
  // The one object of the process; it lives on the application object's
  // thread (the window's) and is never destroyed.
  static StoreFailures& instance();

  // Says `message`, a sentence for the user, on the window's thread
  // (notStored). Any thread.
  static void tell(const QString& message);

  // Why `failure` kept a write from being stored, in a few plain words:
  // "the disk is full", or SQLite's own sentence.
  static QString reasonOf(const std::exception& failure);

 Q_SIGNALS:
  void notStored(const QString& message);

 private:
  StoreFailures() = default;
};

}  // namespace cartolan
