#include "data/settings_repository.h"

#include <sqlite3.h>

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <map>
#include <mutex>
#include <utility>
#include <stdexcept>
#include <variant>

#include "data/sqlite/sqlite_error.h"
#include "data/store_failures.h"
#include "data/write_soon.h"

namespace cartolan {

namespace {

constexpr char kInstallIdAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr quint32 kInstallIdAlphabetSize = sizeof(kInstallIdAlphabet) - 1;
constexpr int kInstallIdLength = 24;

// A character drawn uniformly from the alphabet: bytes at or above the largest
// multiple of its size are drawn again, so that the remainder carries no bias.
QChar uniformIdCharacter(QRandomGenerator& random) {
  constexpr quint32 kLimit = 256 - 256 % kInstallIdAlphabetSize;
  for (;;) {
    const quint32 byte = random.generate() & 0xffu;
    if (byte < kLimit) return QLatin1Char(kInstallIdAlphabet[byte % kInstallIdAlphabetSize]);
  }
}

QString newInstallId() {
  QRandomGenerator& random = *QRandomGenerator::system();
  QString id;
  id.reserve(kInstallIdLength);
  for (int i = 0; i < kInstallIdLength; ++i) id.append(uniformIdCharacter(random));
  return id;
}

qint64 pragmaInteger(sqlite::Connection& connection, std::string_view pragma) {
  const std::optional<sqlite::Value> value = connection.queryValue(pragma);
  if (!value || !std::holds_alternative<qint64>(*value))
    throw sqlite::Error(SQLITE_ERROR, std::string(pragma) + " gave no result");
  return std::get<qint64>(*value);
}

// The values written while another connection held the library's write
// lock, until they are stored (write_soon.h): what a read of them gives
// meanwhile. By library file and key; each with the number of its write, so
// that an older write, once stored, does not forget a newer value.
// A forgetting of every reading position that waits is kept the same way,
// by library file.
struct Unstored {
  std::mutex lock;
  std::map<std::pair<QString, QString>, std::pair<quint64, QString>> values;
  std::map<QString, quint64> forgettings;
  quint64 writes = 0;
};

Unstored& unstored() {
  static Unstored* const kept = new Unstored;  // never destroyed: a write beside may outlive static destruction
  return *kept;
}

void forgetUnstored(const QString& file, const QString& key, quint64 write) {
  Unstored& all = unstored();
  const std::lock_guard locked(all.lock);
  const auto found = all.values.find({file, key});
  if (found != all.values.end() && found->second.first == write) all.values.erase(found);
}

void forgetUnstoredForgetting(const QString& file, quint64 write) {
  Unstored& all = unstored();
  const std::lock_guard locked(all.lock);
  const auto found = all.forgettings.find(file);
  if (found != all.forgettings.end() && found->second == write) all.forgettings.erase(found);
}

bool forgettingWaits(const QString& file) {
  Unstored& all = unstored();
  const std::lock_guard locked(all.lock);
  return all.forgettings.count(file) > 0;
}

}  // namespace

std::optional<QString> SettingsRepository::text(const QString& key) const {
  if (const QString file = m_connection.fileName(); !file.isEmpty()) {
    Unstored& all = unstored();
    const std::lock_guard locked(all.lock);
    if (const auto found = all.values.find({file, key}); found != all.values.end()) return found->second.second;
  }
  const std::optional<sqlite::Value> value = m_connection.queryCachedValue("SELECT value FROM meta WHERE key = ?", key);
  if (!value || !std::holds_alternative<QString>(*value)) return std::nullopt;
  return std::get<QString>(*value);
}

void SettingsRepository::setText(const QString& key, const QString& value) {
  const QString file = m_connection.fileName();
  const auto store = [key, value](sqlite::Connection& connection) {
    connection.execute(
        "INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value", key,
        value);
  };
  if (file.isEmpty()) return store(m_connection);
  // Read as written from now, also while the write waits for a worker's.
  quint64 write = 0;
  {
    Unstored& all = unstored();
    const std::lock_guard locked(all.lock);
    write = ++all.writes;
    all.values[{file, key}] = {write, value};
  }
  try {
    // A write that waited and failed leaves the stored value to be read
    // again, and the user is told.
    writeSoon(
        m_connection,
        [store, file, key, write](sqlite::Connection& connection) {
          store(connection);
          forgetUnstored(file, key, write);
        },
        [file, key, write](const QString& reason) {
          forgetUnstored(file, key, write);
          StoreFailures::tell(QStringLiteral("A setting could not be saved: %1.").arg(reason));
        });
  } catch (...) {
    forgetUnstored(file, key, write);
    throw;
  }
}

bool SettingsRepository::flag(const QString& key, bool orElse) const {
  const std::optional<QString> value = text(key);
  if (!value) return orElse;
  return *value == QLatin1String("1");
}

void SettingsRepository::setFlag(const QString& key, bool value) {
  setText(key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

std::optional<QDateTime> SettingsRepository::timestamp(const QString& key) const {
  const std::optional<QString> value = text(key);
  // Only a plain decimal whole number: no spaces, no "+", no fraction.
  static const QRegularExpression wholeNumber(QStringLiteral("\\A-?[0-9]+\\z"));
  if (!value || !wholeNumber.match(*value).hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 milliseconds = value->toLongLong(&ok);
  if (!ok) return std::nullopt;
  QDateTime time = QDateTime::fromMSecsSinceEpoch(milliseconds);
  if (!time.isValid()) return std::nullopt;
  return time;
}

void SettingsRepository::setTimestamp(const QString& key, std::chrono::system_clock::time_point time) {
  const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch());
  setText(key, QString::number(static_cast<qint64>(milliseconds.count())));
}

void SettingsRepository::setTimestamp(const QString& key, const QDateTime& time) {
  if (!time.isValid()) throw std::invalid_argument("setTimestamp: invalid time");
  setText(key, QString::number(time.toMSecsSinceEpoch()));
}

QString SettingsRepository::installId() {
  const std::optional<QString> stored = text(QStringLiteral("install_id"));
  if (stored && !stored->isEmpty()) return *stored;
  const QString id = newInstallId();
  setText(QStringLiteral("install_id"), id);
  return id;
}

qint64 SettingsRepository::indexBytes() const {
  const qint64 pages = pragmaInteger(m_connection, "PRAGMA page_count");
  const qint64 pageSize = pragmaInteger(m_connection, "PRAGMA page_size");
  qint64 walBytes = 0;
  const QString file = m_connection.fileName();
  if (!file.isEmpty()) {
    const QFileInfo wal(file + QStringLiteral("-wal"));
    if (wal.exists()) walBytes = wal.size();
  }
  return pages * pageSize + walBytes;
}

std::optional<QDateTime> SettingsRepository::deepReadLastRun() const {
  std::optional<QDateTime> deepRead = timestamp(QStringLiteral("deep_read_last_finished_at"));
  if (deepRead) return deepRead;
  return timestamp(QStringLiteral("meaning_last_finished_at"));
}

qint64 SettingsRepository::savedPositions() const {
  if (const QString file = m_connection.fileName(); !file.isEmpty() && forgettingWaits(file)) return 0;
  return m_connection.queryInteger("SELECT count(*) c FROM file WHERE read_fraction IS NOT NULL");
}

void SettingsRepository::forgetAllPositions() {
  const auto forget = [](sqlite::Connection& connection) {
    connection.execute("UPDATE file SET read_fraction = NULL, read_at = NULL WHERE read_fraction IS NOT NULL");
  };
  const QString file = m_connection.fileName();
  if (file.isEmpty()) return forget(m_connection);
  // In the same line as the positions the reader stores: one that waits is
  // stored before this, and so forgotten.
  quint64 write = 0;
  {
    Unstored& all = unstored();
    const std::lock_guard locked(all.lock);
    write = ++all.writes;
    all.forgettings[file] = write;
  }
  try {
    writeSoon(
        m_connection,
        [forget, file, write](sqlite::Connection& connection) {
          forget(connection);
          forgetUnstoredForgetting(file, write);
        },
        [file, write](const QString& reason) {
          forgetUnstoredForgetting(file, write);
          StoreFailures::tell(QStringLiteral("The saved positions could not be forgotten: %1.").arg(reason));
        });
  } catch (...) {
    forgetUnstoredForgetting(file, write);
    throw;
  }
}

}  // namespace cartolan
