#include "index/memory_ceiling.h"

#include <QFile>

#include <cctype>

#include "data/number_format.h"

namespace cartolan {

namespace {

// The first run of digits on the first line of `path` that begins with `label`.
std::optional<qint64> readFigure(const QString& path, QByteArrayView label) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Files under /proc report a size of 0; readAll still reads them to the end.
  const QByteArray contents = file.readAll();
  for (const QByteArray& line : contents.split('\n')) {
    if (!line.startsWith(label)) continue;
    qsizetype start = 0;
    while (start < line.size() && !std::isdigit(static_cast<unsigned char>(line[start]))) ++start;
    qsizetype end = start;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (start == end) return std::nullopt;
    bool ok = false;
    const qint64 value = line.mid(start, end - start).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
  }
  return std::nullopt;
}

// KiB as GiB with one decimal, written for the user ("0,8 GB").
QString gigabytes(qint64 kib) {
  return formatDecimal(1, double(kib) / 1048576.0) + QStringLiteral(" GB");
}

}  // namespace

ProcMemoryReader::ProcMemoryReader(QString meminfoPath, QString statusPath)
    : m_meminfoPath(std::move(meminfoPath)), m_statusPath(std::move(statusPath)) {}

std::optional<qint64> ProcMemoryReader::availableKiB() const {
  return readFigure(m_meminfoPath, "MemAvailable:");
}

std::optional<qint64> ProcMemoryReader::residentKiB() const {
  return readFigure(m_statusPath, "VmRSS:");
}

MemoryCeiling::MemoryCeiling(std::unique_ptr<MemoryReader> reader) : m_reader(std::move(reader)) {}

void MemoryCeiling::begin() {
  m_baseline = m_reader->residentKiB();
}

std::optional<QString> MemoryCeiling::exceeded() const {
  if (const auto available = m_reader->availableKiB(); available && *available < kFreeFloorKiB)
    return QStringLiteral("the device was down to ") + gigabytes(*available) + QStringLiteral(" of free memory");
  if (m_baseline) {
    if (const auto resident = m_reader->residentKiB(); resident && *resident - *m_baseline > kGrowthLimitKiB)
      return QStringLiteral("reading it had already cost ") + gigabytes(*resident - *m_baseline) +
             QStringLiteral(" of memory");
  }
  return std::nullopt;
}

}  // namespace cartolan
