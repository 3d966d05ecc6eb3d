// Downloads one model pack into the models folder: checks the connection and
// the free space first, carries on partial files with range requests, checks
// every file's length and SHA-256 before it moves the file into place, and
// publishes its progress as an observable object for the download screen.
// A ranged reply is appended only when its "content-range" starts where the
// partial file ends; otherwise, and after a 416, the file starts again from
// its first byte, once.
//
// Files in the folder: a complete file under its local name, a partial one
// under the local name + ".part" (kept across runs and restarts), and, once
// the whole pack is in place, "installed-pack.txt" holding the pack's id.
//
// User-interface thread. The body is written as it arrives, chunk by chunk;
// the digest is computed on a worker thread. At most one run writes the
// folder at a time: a start while a stopped run is still ending waits for it.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "index/model_pack.h"
#include "index/wakeup.h"

namespace cartolan {

class FetchedStream;
class NetworkProbe;
class RangeFetcher;

// Where a download stands. A plain value, replaced whole on every change.
struct DownloadProgress {
  bool running = false;
  qint64 done = 0;     // bytes of the pack on the computer, complete and partial
  qint64 thisRun = 0;  // bytes received since this run started
  qint64 total = 0;    // the pack's bytes
  std::optional<QString> currentFile;  // local name of the file being fetched
  std::chrono::milliseconds elapsed{0};  // since this run started
  // Why the download stopped or did not start, or that it finished.
  std::optional<QString> message;
  bool finished = false;  // the whole pack is installed

  // 100 × done / total, rounded; 0 when total is 0.
  int percent() const;
  // This run's bytes per elapsed second, rounded; none before a second has
  // passed or while nothing has arrived.
  std::optional<qint64> bytesPerSecond() const;
  // The time the rest takes at that pace, whole seconds; none without a pace
  // or when nothing is left.
  std::optional<std::chrono::seconds> remaining() const;

  bool operator==(const DownloadProgress&) const = default;
};

// What a downloader works with; empty members mean the platform's own.
struct ModelDownloadParts {
  // Gives the free bytes on the volume of a folder, none when unknown.
  using FreeSpace = std::function<QCoro::Task<std::optional<qint64>>(QString folder)>;
  // Milliseconds on a steady clock.
  using Clock = std::function<qint64()>;

  // The build's origin + "/cartolan/models/" when empty; a file's address is
  // this followed by its remote name.
  QString baseAddress{};
  // IoRangeFetcher: 30 s for the head, 60 s of silence in a body.
  std::shared_ptr<RangeFetcher> fetcher{};
  std::shared_ptr<const NetworkProbe> probe{};  // PlatformNetworkProbe
  FreeSpace freeSpace{};                      // PlatformHost::freeBytes
  Clock clock{};                              // a steady clock
};

class ModelDownloader : public QObject {
  Q_OBJECT

 public:
  // Starts with the idle progress; touches nothing on disk until start().
  ModelDownloader(QString folder, ModelPack pack, ModelDownloadParts parts = {}, QObject* parent = nullptr);
  ~ModelDownloader() override;

  // The build's model download origin followed by "/cartolan/models/".
  static QString defaultBaseAddress();

  const ModelPack& pack() const { return m_pack; }
  const QString& folder() const { return m_folder; }
  const QString& baseAddress() const { return m_baseAddress; }
  // False while the base address holds the placeholder "REPLACE-ME" or a file
  // of the pack has no digest to check it with.
  bool hostConfigured() const;

  // The current progress; changed() fires after every change.
  const DownloadProgress& progress() const { return m_progress; }

  // Runs one download to its end: finished, stopped or failed, each with a
  // message in the progress. Does nothing while a run is under way; waits
  // for a stopped run that is still ending. Never throws: every failure is a
  // message.
  QCoro::Task<void> start(bool allowMetered);
  // Asks a running download to stop. Publishes the stop at once; the run then
  // ends at its next chunk (a wait for one is cut short) and publishes its
  // own stopped progress with the real counts. The ".part" files stay.
  void stop();
  // The bytes of the pack in the folder that a download keeps: for each file,
  // its size when the complete file has it, else the length of its ".part"
  // file (none when that is longer than the file). A complete file of the
  // wrong length and a ".part" file that is too long are fetched again.
  QCoro::Task<qint64> bytesOnDisk() const;

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<void> run(bool allowMetered);
  QCoro::Task<std::optional<QString>> fetchFile(ModelFile file);
  void publish(DownloadProgress progress);
  void publishRunning(const QString& currentFile);
  void publishEnd(const QString& message);
  std::chrono::milliseconds sinceStart() const;

  QString m_folder;
  ModelPack m_pack;
  QString m_baseAddress;
  std::shared_ptr<RangeFetcher> m_fetcher;
  std::shared_ptr<const NetworkProbe> m_probe;
  ModelDownloadParts::FreeSpace m_freeSpace;
  ModelDownloadParts::Clock m_clock;

  DownloadProgress m_progress;
  bool m_stopRequested = false;
  // A run is between its start and its end (its checks included).
  bool m_runActive = false;
  // Starts that wait for the active run to end.
  QList<Wakeup> m_waitingStarts;
  // The reply the run is reading, so stop() can cut a wait for a chunk short.
  FetchedStream* m_stream = nullptr;
  // Counts of the active run.
  qint64 m_done = 0;
  qint64 m_thisRun = 0;
  qint64 m_startedAt = 0;
};

}  // namespace cartolan
