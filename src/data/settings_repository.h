// The settings of the app: one text per key in table meta of the library
// database. Everything that is neither a secret nor the window placement.
//
// Nothing is cached: every read is a query and every write is stored at once,
// so a value written anywhere is seen by every repository, also older ones.
// Only while a worker beside the window holds the library's write lock does
// a write of the window's connection wait (write_soon.h), the click that made
// it not; until it is stored, reads in this process give the value written.
// Should it then fail, reads give the stored value again and the user is
// told (StoreFailures).
// Flags are stored as "1" and "0"; timestamps as the decimal text of whole
// milliseconds since the epoch. Used on the user-interface thread only.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <optional>

#include "data/sqlite/connection.h"

namespace cartolan {

class SettingsRepository {
 public:
  // The connection is borrowed and must outlive this object.
  explicit SettingsRepository(sqlite::Connection& connection) : m_connection(connection) {}

  // The stored text, possibly empty; none when the key has no row.
  std::optional<QString> text(const QString& key) const;
  // Stores value under key, replacing what was there.
  void setText(const QString& key, const QString& value);

  // True exactly when the stored text is "1"; orElse when the key has no row.
  bool flag(const QString& key, bool orElse = true) const;
  void setFlag(const QString& key, bool value);

  // The stored time in local time; none when the key has no row or its text is
  // not a whole number of milliseconds.
  std::optional<QDateTime> timestamp(const QString& key) const;
  // Stores the time's milliseconds since the epoch, rounded towards minus
  // infinity (1.5 ms before the epoch is stored as "-2").
  void setTimestamp(const QString& key, std::chrono::system_clock::time_point time);
  // The same for a valid QDateTime; an invalid one throws std::invalid_argument.
  void setTimestamp(const QString& key, const QDateTime& time);

  // The id of this installation: the stored install_id unless it is missing or
  // empty, else a new one of 24 characters from a-z and 0-9, each drawn
  // uniformly from the system's secure random source, stored and returned.
  QString installId();

  // Bytes the library takes on disk: the database's pages plus the length of
  // its write-ahead log (0 for an in-memory database or a missing log).
  qint64 indexBytes() const;

  // When the deep read last finished; the older meaning_last_finished_at when
  // no deep read time is stored.
  std::optional<QDateTime> deepReadLastRun() const;

  // Files with a remembered reading position; 0 while their forgetting
  // waits to be stored.
  qint64 savedPositions() const;
  // Forgets every remembered reading position and when it was taken: a
  // small write (write_soon.h), stored after the positions that wait.
  void forgetAllPositions();

 private:
  sqlite::Connection& m_connection;
};

}  // namespace cartolan
