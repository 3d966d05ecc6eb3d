// The one fingerprint runner of the program: starts, stops and watches the
// fingerprint pass (HashPass) for the sync run, which waits on it before it
// exchanges filing, and for the screens that show its progress. Only one pass
// runs at a time; a start while one runs is ignored.
//
// When a pass ends, for any reason, the runner finishes it: it stores the time
// in "fingerprint_last_finished_at" and releases the filing links that were
// held for a file with a fingerprint, without the filing key (so a tag link
// whose name hash was made with the key stays held until the next sync
// exchange loads the key). The last progress, the error text and the number
// released stay readable until the next start.
//
// User-interface thread only. changed() fires after every change.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

#include "index/byte_reader.h"
#include "model/hash_pass.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

class HashPassRunner : public QObject {
  Q_OBJECT

 public:
  // The app's runner, shared by the sync run and the screens. Tests make their
  // own, with a reader of their own where they need one.
  static HashPassRunner& instance();

  explicit HashPassRunner(std::shared_ptr<const ByteReader> reader = FileByteReader::shared(),
                          QObject* parent = nullptr);
  ~HashPassRunner() override;

  // Starts a pass over the library unless one is running: clears the last
  // progress and error, notifies, and reports every batch. The connection is
  // borrowed until the pass has finished, and until a batch already being
  // read when the pass was stopped has been written.
  void start(sqlite::Connection& connection);
  // Cancels the running pass and finishes it at once; its batch on the worker
  // is still written. When idle, only notifies.
  void stop();

  bool running() const { return m_pass != nullptr; }
  // The running pass; none when idle.
  const HashPass* pass() const { return m_pass.get(); }
  // The last progress of the current or last pass; none before its first.
  const std::optional<HashPassProgress>& progress() const { return m_progress; }
  // The text of the error that ended the last pass; none when none did.
  const std::optional<QString>& error() const { return m_error; }
  // Held filing links placed when the last pass finished.
  qint64 released() const { return m_released; }

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<> listen(std::shared_ptr<HashPass> pass, quint64 subscription);
  bool listening(quint64 subscription) const { return subscription == m_subscription; }
  void finish();

  std::shared_ptr<const ByteReader> m_reader;
  // The pass, its connection and the number of the subscription to its
  // progress are set together while a pass runs and cleared together.
  std::shared_ptr<HashPass> m_pass;
  sqlite::Connection* m_connection = nullptr;
  quint64 m_subscription = 0;  // 0: no subscription
  quint64 m_lastSubscription = 0;
  std::optional<HashPassProgress> m_progress;
  std::optional<QString> m_error;
  qint64 m_released = 0;
};

// Makes sure the library's files have their fingerprints before a sync
// exchange: when the runner is idle and files are pending, starts it on the
// library; then, while it runs (over this library or, started elsewhere,
// another), waits until it has no pass. Completes at once when the runner is
// idle and nothing is pending. The connection and the runner are borrowed
// until the task ends; a runner destroyed meanwhile ends the wait.
QCoro::Task<> fingerprintAndWait(sqlite::Connection& connection,
                                 HashPassRunner& runner = HashPassRunner::instance());

}  // namespace cartolan
