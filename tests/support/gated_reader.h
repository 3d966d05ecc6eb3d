// A ByteReader for tests that must act while a fingerprint batch is on its
// worker: it reads like the file reader once opened; until then every ranged
// read waits at the gate. Header-only.
//
//   auto reader = std::make_shared<GatedReader>();
//   HashPassRunner runner(reader);
//   runner.start(db);   // the first batch waits at the gate
//   ...
//   reader->open();
#pragma once

#include <atomic>
#include <future>

#include "index/byte_reader.h"

namespace cartolan::test {

class GatedReader final : public ByteReader {
 public:
  ~GatedReader() override { open(); }
  void open() {
    if (!m_opened.exchange(true)) m_gate.set_value();
  }
  int reads() const { return m_reads; }

  QByteArray read(const QString& path) const override { return FileByteReader::shared()->read(path); }
  QByteArray read(const QString& path, qint64 start, qint64 count) const override {
    ++m_reads;
    m_wait.wait();
    return FileByteReader::shared()->read(path, start, count);
  }
  qint64 sizeOf(const QString& path) const override { return FileByteReader::shared()->sizeOf(path); }

 private:
  std::atomic<bool> m_opened = false;
  std::promise<void> m_gate;
  std::shared_future<void> m_wait = m_gate.get_future().share();
  mutable std::atomic<int> m_reads = 0;
};

}  // namespace cartolan::test
