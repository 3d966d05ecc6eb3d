#include "index/process_end.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#if defined(Q_OS_UNIX) || defined(__unix__)
#include <unistd.h>
#endif

#include "data/long_work_pool.h"
#include "index/pdf_engine.h"

namespace cartolan {

int finishBlockingWork(int exitCode, std::chrono::milliseconds wait) {
  const QDeadlineTimer deadline(wait);
  const auto left = [&deadline] { return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())); };
  // Both queues are emptied before either is waited for.
  settleLongWork(std::chrono::milliseconds(0));
  bool quiet = true;
  if (PdfEngine* engine = PdfEngine::sharedIfMade()) quiet = engine->windDown(left());
  // The rest of the long work is of values only (a file being extracted, a
  // page image scaled, a search): it holds nothing the next start needs, and
  // the files it was reading were given back. It is not waited for.
  quiet = settleLongWork(std::chrono::milliseconds(0)) && quiet;
  if (!quiet) endProcessNow(exitCode);
  return exitCode;
}

void endProcessNow(int exitCode) {
  std::fflush(nullptr);
#if defined(Q_OS_UNIX) || defined(__unix__)
  ::_exit(exitCode);
#else
  std::_Exit(exitCode);
#endif
}

}  // namespace cartolan
