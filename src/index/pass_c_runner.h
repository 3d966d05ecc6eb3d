// The meaning pass: one meaning vector per readable file, the embedding of its
// title and the start of its passages, quantised and stored in file_vec, so
// that meaning search can compare a question with every file.
//
// The app shell makes a runner per pass with an Embedder whose model it opened
// for the pass, awaits run() and closes the model afterwards. Runs on the
// user-interface thread over the one shared connection; only the model, the
// scan for shared openings and the closing maintenance run elsewhere.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <memory>
#include <optional>

#include "data/job_queue.h"
#include "data/vector_repository.h"
#include "index/embedder.h"
#include "index/indexing_service_host.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

struct PassCProgress {
  bool running = false;
  int filesDone = 0;
  int filesTotal = 0;
  std::optional<QString> currentName;  // the file being embedded; none outside a file
  std::chrono::milliseconds elapsed{0};
  std::optional<QString> message;  // status or end message; none while files are embedded

  // The time the rest of the run should take at the pace so far; none until a
  // file is done and once all are.
  std::optional<std::chrono::milliseconds> remaining() const;
};

class PassCRunner : public QObject {
  Q_OBJECT

 public:
  // The connection is borrowed and must outlive the runner; `host` defaults
  // to the real indexing notices (tests pass their own, which must outlive it).
  PassCRunner(sqlite::Connection& connection, Embedder embedder, const ServiceHost* host = nullptr,
              QObject* parent = nullptr);
  ~PassCRunner() override;

  // Embeds every pending file in order and completes once the end message is
  // published. Returns at once while a run is going on. Per-file failures
  // (a vector with a component that is not finite among them: it is never
  // stored) are noted on the file's pass-C job and never end the run; any other failure
  // is passed on after the closing steps (notice withdrawn, maintenance, time stored).
  QCoro::Task<> run();
  // The run stops before its next file; everything stored stays.
  void stop() { m_stop = true; }
  // Set by stop(), cleared when a run starts: how the shell tells a stopped
  // pass from one that ran to its end.
  bool stopRequested() const { return m_stop; }
  // Files still lacking a vector.
  qint64 pending();

  const PassCProgress& progress() const { return m_progress; }

 Q_SIGNALS:
  void changed();

 private:
  void publish(PassCProgress progress);
  // Stores the file's quantised vector, replacing the one it had.
  void storeVector(qint64 fileId, const std::vector<float>& vector);
  // Marks the file done for the meaning pass without a vector.
  void setAside(qint64 fileId, qsizetype bodyLength);
  JobQueue& jobs();
  // " N files have too little text to embed — …", or "" when none do.
  QString asideNote();

  sqlite::Connection& m_connection;
  Embedder m_embedder;
  VectorRepository m_vectors;
  const ServiceHost* m_host;
  std::unique_ptr<RealServiceHost> m_ownHost;
  std::unique_ptr<JobQueue> m_jobs;  // made at first use
  PassCProgress m_progress;
  bool m_stop = false;
};

}  // namespace cartolan
