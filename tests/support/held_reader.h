// A ByteReader for tests of a reader that hangs: it reads like the file reader,
// except that while it is held every read of the files it holds waits until it
// is let go. The PDF engine then hangs inside the read, as it does on a file it
// cannot finish. Header-only.
#pragma once

#include <QString>
#include <condition_variable>
#include <mutex>

#include "index/byte_reader.h"

namespace cartolan::test {

class HeldReader final : public ByteReader {
 public:
  // Holds the files whose paths end with `held`; every file when it is empty.
  explicit HeldReader(QString held = {}) : m_held(std::move(held)) {}

  QByteArray read(const QString& path) const override {
    waitIfHeld(path);
    return FileByteReader::shared()->read(path);
  }
  QByteArray read(const QString& path, qint64 start, qint64 count) const override {
    waitIfHeld(path);
    return FileByteReader::shared()->read(path, start, count);
  }
  qint64 sizeOf(const QString& path) const override { return FileByteReader::shared()->sizeOf(path); }

  void letGo() {
    const std::lock_guard lock(m_mutex);
    m_holding = false;
    m_changed.notify_all();
  }

 private:
  void waitIfHeld(const QString& path) const {
    if (!path.endsWith(m_held)) return;
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_holding; });
  }

  QString m_held;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_holding = true;
};

}  // namespace cartolan::test
