// Guards the deep read against documents that would exhaust the computer's
// memory: before each page it asks whether free memory is too low or the
// current document has grown the process too much.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "data/user_error.h"

namespace cartolan {

// The deep read could not read one page of a file because the computer was
// short of memory: a condition of the machine, not a fault of the file. The
// message is the ceiling's reason ("the device was down to 0,8 GB of free memory").
class MemoryCeilingReached : public UserError {
 public:
  explicit MemoryCeilingReached(const QString& reason) : UserError(reason) {}
};

// The two memory figures, in KiB; none when unknown. Never fails.
class MemoryReader {
 public:
  virtual ~MemoryReader() = default;
  virtual std::optional<qint64> availableKiB() const = 0;
  virtual std::optional<qint64> residentKiB() const = 0;
};

// Reads the figures from the Linux process files: the "MemAvailable:" line of
// /proc/meminfo and the "VmRSS:" line of /proc/self/status (first run of digits).
// A missing or unreadable file or line reads as unknown.
class ProcMemoryReader : public MemoryReader {
 public:
  explicit ProcMemoryReader(QString meminfoPath = QStringLiteral("/proc/meminfo"),
                            QString statusPath = QStringLiteral("/proc/self/status"));
  std::optional<qint64> availableKiB() const override;
  std::optional<qint64> residentKiB() const override;

 private:
  QString m_meminfoPath;
  QString m_statusPath;
};

class MemoryCeiling {
 public:
  static constexpr qint64 kGrowthLimitKiB = 1572864;  // 1.5 GiB added while reading one document
  static constexpr qint64 kFreeFloorKiB = 1048576;    // 1 GiB available

  explicit MemoryCeiling(std::unique_ptr<MemoryReader> reader = std::make_unique<ProcMemoryReader>());

  // A document begins (or was reopened): remembers the current resident size.
  void begin();
  // A short phrase saying why the batch must be cut, or none. Unknown figures
  // never cut a batch.
  std::optional<QString> exceeded() const;

  std::optional<qint64> baselineKiB() const { return m_baseline; }

 private:
  std::unique_ptr<MemoryReader> m_reader;
  std::optional<qint64> m_baseline;
};

}  // namespace cartolan
