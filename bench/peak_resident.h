// How far this process's resident memory rose at its highest since the
// reader was made: the kernel's high-water mark (VmHWM) is reset first, so a
// peak before it does not count. Linux only.
//
//   const PeakResident peak;
//   ... the work measured ...
//   state.counters["peak_MB"] = peak.growthBytes() / 1048576.0;
#pragma once

#include <QFile>

#include "../tests/support/bounded_run.h"

namespace cartolan::bench {

class PeakResident {
 public:
  PeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    m_startKiB = test::bounded_detail::statusKiB("VmRSS:");
  }

  qint64 growthBytes() const { return (test::bounded_detail::statusKiB("VmHWM:") - m_startKiB) * 1024; }

 private:
  qint64 m_startKiB = 0;
};

}  // namespace cartolan::bench
