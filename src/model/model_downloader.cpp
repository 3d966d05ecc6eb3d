#include "model/model_downloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <exception>
#include <optional>
#include <utility>

#include "data/off_thread.h"
#include "data/user_error.h"
#include "index/platform_host.h"
#include "model/network_probe.h"
#include "model/range_fetcher.h"
#include "search/http_transport.h"

namespace cartolan {

namespace {

// Room left on the volume beyond the pack itself.
constexpr qint64 kHeadroomBytes = 200LL * 1024 * 1024;
// What the digest reads at a time.
constexpr qint64 kHashBlockBytes = 1024 * 1024;

const QString kPlaceholder = QStringLiteral("REPLACE-ME");
const QString kMarker = QStringLiteral("installed-pack.txt");
const QString kStopped = QStringLiteral("Stopped. It will carry on from here.");

// Thrown inside a run whose downloader is gone, to unwind without touching it.
struct Abandoned {};

// "could not write /path/name (No space left on device)"
UserError fileFailure(const QString& action, const QString& path, const QFileDevice& file) {
  return UserError(QStringLiteral("could not %1 %2 (%3)").arg(action, QDir::toNativeSeparators(path), file.errorString()));
}

QString stoppedBy(QString error) {
  error = error.trimmed();
  while (error.endsWith(QLatin1Char('.'))) error.chop(1);
  if (error.isEmpty()) error = QStringLiteral("an unknown error");
  return QStringLiteral("The download stopped: ") + error + QStringLiteral(". What arrived is kept.");
}

qint64 lengthOf(const QString& path) {
  const QFileInfo info(path);
  return info.exists() ? info.size() : 0;
}

// SHA-256 of the whole file as 64 lower-case hexadecimal characters, read in
// blocks; for a worker thread.
QString sha256OfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    throw fileFailure(QStringLiteral("read"), path, file);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray block(kHashBlockBytes, Qt::Uninitialized);
  for (;;) {
    const qint64 got = file.read(block.data(), block.size());
    if (got < 0)
      throw fileFailure(QStringLiteral("read"), path, file);
    if (got == 0) break;
    hash.addData(QByteArrayView(block.constData(), got));
  }
  return QString::fromLatin1(hash.result().toHex());
}

// The thread that writes what arrives to the disk: a disk that is slow to take
// a chunk holds neither the window nor the reading of the reply. One thread,
// so a file's chunks land in order. Made on first use and never destroyed, as
// the other pools: nothing waits for it at exit.
QThreadPool* diskWrites() {
  static QThreadPool* const pool = [] {
    auto* made = new QThreadPool;
    made->setMaxThreadCount(1);
    return made;
  }();
  return pool;
}

void removeOrFail(const QString& path) {
  QFile file(path);
  if (file.exists() && !file.remove())
    throw fileFailure(QStringLiteral("remove"), path, file);
}

// A complete file of the right length is trusted as it is; it is not checked again.
bool isComplete(const QString& path, const ModelFile& file) {
  const QFileInfo info(path);
  return info.exists() && info.size() == file.size;
}

// What of the file a download keeps (see bytesOnDisk).
qint64 keptOnDisk(const QString& folder, const ModelFile& file) {
  const QString path = QDir(folder).filePath(file.localName);
  if (isComplete(path, file)) return file.size;
  const qint64 part = lengthOf(path + QStringLiteral(".part"));
  return part <= file.size ? part : 0;
}

qint64 steadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int DownloadProgress::percent() const {
  if (total <= 0) return 0;
  return int((200 * done + total) / (2 * total));
}

std::optional<qint64> DownloadProgress::bytesPerSecond() const {
  const qint64 ms = elapsed.count();
  if (ms < 1000 || thisRun <= 0) return std::nullopt;
  return (2000 * thisRun + ms) / (2 * ms);
}

std::optional<std::chrono::seconds> DownloadProgress::remaining() const {
  const std::optional<qint64> pace = bytesPerSecond();
  if (!pace || *pace == 0 || done >= total) return std::nullopt;
  return std::chrono::seconds((total - done) / *pace);
}

ModelDownloader::ModelDownloader(QString folder, ModelPack pack, ModelDownloadParts parts, QObject* parent)
    : QObject(parent),
      m_folder(std::move(folder)),
      m_pack(std::move(pack)),
      m_baseAddress(parts.baseAddress.isEmpty() ? defaultBaseAddress() : std::move(parts.baseAddress)),
      m_fetcher(parts.fetcher ? std::move(parts.fetcher) : std::make_shared<IoRangeFetcher>()),
      m_probe(parts.probe ? std::move(parts.probe) : std::make_shared<PlatformNetworkProbe>()),
      m_freeSpace(parts.freeSpace ? std::move(parts.freeSpace) : ModelDownloadParts::FreeSpace(&PlatformHost::freeBytes)),
      m_clock(parts.clock ? std::move(parts.clock) : ModelDownloadParts::Clock(&steadyNow)) {}

ModelDownloader::~ModelDownloader() {
  // A run still under way wakes up, finds this object gone and unwinds.
  m_stopRequested = true;
  if (m_stream) m_stream->cancel();
  for (const Wakeup& waiting : std::exchange(m_waitingStarts, {})) waiting.wake();
}

QString ModelDownloader::defaultBaseAddress() {
  return modelDownloadOrigin() + QStringLiteral("/cartolan/models/");
}

bool ModelDownloader::hostConfigured() const {
  if (m_baseAddress.contains(kPlaceholder)) return false;
  for (const ModelFile& file : m_pack.files)
    if (!isSha256Hex(file.sha256)) return false;
  return true;
}

QCoro::Task<qint64> ModelDownloader::bytesOnDisk() const {
  auto measure = [folder = m_folder, files = m_pack.files] {
    qint64 sum = 0;
    for (const ModelFile& file : files) sum += keptOnDisk(folder, file);
    return sum;
  };
  QCoro::Task<qint64> measuring = runOffThread(std::move(measure));
  co_return co_await std::move(measuring);
}

void ModelDownloader::publish(DownloadProgress progress) {
  m_progress = std::move(progress);
  Q_EMIT changed();
}

std::chrono::milliseconds ModelDownloader::sinceStart() const {
  return std::chrono::milliseconds(qMax<qint64>(0, m_clock() - m_startedAt));
}

void ModelDownloader::publishRunning(const QString& currentFile) {
  DownloadProgress progress;
  progress.running = true;
  progress.done = m_done;
  progress.thisRun = m_thisRun;
  progress.total = m_pack.bytes();
  progress.currentFile = currentFile;
  progress.elapsed = sinceStart();
  publish(std::move(progress));
}

void ModelDownloader::publishEnd(const QString& message) {
  DownloadProgress progress;
  progress.done = m_done;
  progress.total = m_pack.bytes();
  progress.message = message;
  publish(std::move(progress));
}

void ModelDownloader::stop() {
  m_stopRequested = true;
  if (m_progress.running) {
    DownloadProgress stopped;
    stopped.message = kStopped;
    publish(std::move(stopped));
  } else {
    publish(m_progress);
  }
  // A stalled server would keep the run, and any start waiting for it, until
  // the fetcher's silence limit ran out.
  if (m_stream) m_stream->cancel();
}

QCoro::Task<void> ModelDownloader::start(bool allowMetered) {
  QPointer<ModelDownloader> self(this);
  if (m_progress.running) co_return;
  while (m_runActive) {
    // A run in its checks counts as running; one that was stopped is awaited,
    // so two runs never write the same files.
    if (!m_stopRequested) co_return;
    Wakeup ended;
    m_waitingStarts.append(ended);
    co_await ended;
    if (!self) co_return;
  }
  m_runActive = true;
  m_stopRequested = false;
  m_done = 0;
  m_thisRun = 0;
  m_startedAt = m_clock();

  std::optional<QString> failure;
  try {
    QCoro::Task<void> running = run(allowMetered);
    co_await std::move(running);
  } catch (const Abandoned&) {
    co_return;
  } catch (const HttpTransportError& e) {
    failure = e.message();
  } catch (const UserError& e) {
    failure = e.message();
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  } catch (...) {
    failure = QString();
  }
  if (!self) co_return;
  if (failure) publishEnd(stoppedBy(*failure));
  m_runActive = false;
  for (const Wakeup& waiting : std::exchange(m_waitingStarts, {})) waiting.wake();
}

QCoro::Task<void> ModelDownloader::run(bool allowMetered) {
  QPointer<ModelDownloader> self(this);
  const auto alive = [&self] {
    if (!self) throw Abandoned{};
  };
  const qint64 total = m_pack.bytes();

  if (!hostConfigured()) {
    DownloadProgress refused;
    refused.message = QStringLiteral("No download host is configured in this build.");
    publish(std::move(refused));
    co_return;
  }

  QCoro::Task<NetworkStatus> probing = m_probe->status();
  const NetworkStatus connection = co_await std::move(probing);
  alive();
  if (std::optional<QString> reason = downloadBlockedReason(connection, allowMetered, m_pack.sizeLabel())) {
    DownloadProgress held;
    held.message = std::move(reason);
    publish(std::move(held));
    co_return;
  }

  if (!QDir().mkpath(m_folder))
    throw UserError(QStringLiteral("could not create the folder %1").arg(QDir::toNativeSeparators(m_folder)));
  QCoro::Task<qint64> measuring = bytesOnDisk();
  const qint64 onDisk = co_await std::move(measuring);
  alive();
  QCoro::Task<std::optional<qint64>> asking = m_freeSpace(m_folder);
  const std::optional<qint64> free = co_await std::move(asking);
  alive();
  const qint64 needed = qMax<qint64>(0, total - onDisk);
  if (free && *free < needed + kHeadroomBytes) {
    DownloadProgress noRoom;
    noRoom.done = onDisk;
    noRoom.total = total;
    noRoom.message = QStringLiteral("There is not enough room: ") + megabytesLabel(needed) +
                     QStringLiteral(" to download and ") + megabytesLabel(*free) +
                     QStringLiteral(" free. Free up some space and try again.");
    publish(std::move(noRoom));
    co_return;
  }

  m_startedAt = m_clock();
  m_done = onDisk;
  m_thisRun = 0;
  DownloadProgress starting;
  starting.running = true;
  starting.done = m_done;
  starting.total = total;
  publish(std::move(starting));

  for (const ModelFile& file : m_pack.files) {
    if (m_stopRequested) break;
    if (isComplete(QDir(m_folder).filePath(file.localName), file)) continue;
    // The fetch counts the ".part" file's bytes again as it takes them up.
    m_done -= keptOnDisk(m_folder, file);
    QCoro::Task<std::optional<QString>> fetching = fetchFile(file);
    const std::optional<QString> message = co_await std::move(fetching);
    alive();
    if (message) {
      publishEnd(*message);
      co_return;
    }
  }

  if (m_stopRequested) {
    publishEnd(kStopped);
    co_return;
  }

  QFile marker(QDir(m_folder).filePath(kMarker));
  if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate) || marker.write(m_pack.id.toUtf8()) < 0 ||
      !marker.flush())
    throw fileFailure(QStringLiteral("write"), marker.fileName(), marker);
  marker.close();

  DownloadProgress finished;
  finished.done = total;
  finished.total = total;
  finished.elapsed = sinceStart();
  finished.message = QStringLiteral("Meaning search is ready.");
  finished.finished = true;
  publish(std::move(finished));
}

namespace {

// Why a reply that answered 200 or 206 is not the file's bytes from `have`
// on; none when it may be. A network that wants a sign-in first answers every
// address with a page of its own, and a page kept as the start of the file
// would spoil every later resume: nothing of such a reply is kept.
std::optional<QString> notTheFile(const FetchedStream& stream, qint64 have, qint64 size) {
  const QByteArray type = stream.contentType().trimmed().toLower();
  if (type.startsWith("text/html") || type.startsWith("application/xhtml"))
    return QStringLiteral("the server sent a web page instead of the file (a network may want you to sign in first)");
  // A packed body is not the file's bytes: a range counts stored bytes, and a
  // packed part kept as the start of the file would spoil every later resume.
  if (const QByteArray packing = stream.packing(); !packing.isEmpty())
    return QStringLiteral("the server sent the file packed (%1) instead of as it is stored")
        .arg(QString::fromLatin1(packing));
  const qint64 from = stream.partial() ? have : 0;
  if (stream.partial()) {
    const std::optional<ContentRange> range = stream.contentRange();
    if (!range || (range->total && *range->total != size) || range->last >= size)
      return QStringLiteral("the server sent a part of another file");
    if (const std::optional<qint64> length = stream.announcedLength(); length && *length != range->last - range->first + 1)
      return QStringLiteral("the server sent a part of another length than it announced");
    return std::nullopt;
  }
  // A reply of another length in a binary type may be the file cut short or
  // followed by more, which the length and digest checks deal with; in a text
  // type it is a message of some kind, never a model file.
  if (const std::optional<qint64> length = stream.announcedLength();
      length && *length != size - from && type.startsWith("text/"))
    return QStringLiteral("the server sent %1 bytes of text for a file of %2").arg(*length).arg(size);
  return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<QString>> ModelDownloader::fetchFile(ModelFile file) {
  QPointer<ModelDownloader> self(this);
  const auto alive = [&self] {
    if (!self) throw Abandoned{};
  };
  const QString target = QDir(m_folder).filePath(file.localName);
  const QString partPath = target + QStringLiteral(".part");

  qint64 have = lengthOf(partPath);
  if (have > file.size) {
    removeOrFail(partPath);
    have = 0;
  }
  m_done += have;
  publishRunning(file.localName);

  if (have < file.size) {
    std::unique_ptr<FetchedStream> stream;
    // A reply that does not carry on where the ".part" file ends starts the
    // file again from its first byte, once: a range past the end (416) means
    // the file at the origin changed, and a part that starts elsewhere would
    // corrupt the file if it were appended.
    for (bool again = false;; again = true) {
      QCoro::Task<std::unique_ptr<FetchedStream>> opening =
          m_fetcher->open(QUrl(m_baseAddress + file.remoteName), have);
      stream = co_await std::move(opening);
      alive();
      const int status = stream->status();
      if (status == 200 || (status == 206 && stream->rangeStart() == have)) break;
      if (again || have == 0 || (status != 416 && status != 206))
        co_return QStringLiteral("The server answered %1 for %2.").arg(status).arg(file.remoteName);
      stream.reset();
      removeOrFail(partPath);
      m_done -= have;
      have = 0;
      publishRunning(file.localName);
    }

    if (const std::optional<QString> reason = notTheFile(*stream, have, file.size))
      co_return QStringLiteral("The download stopped: ") + *reason + QStringLiteral(". What arrived is kept.");

    if (have > 0 && !stream->partial()) {
      // The server ignored the range and sends the whole file.
      m_done -= have;
      have = 0;
    }
    {
      QFile part(partPath);
      if (!part.open(QIODevice::WriteOnly | (have == 0 ? QIODevice::Truncate : QIODevice::Append)))
        throw fileFailure(QStringLiteral("write"), partPath, part);
    }
    // The chunk on its way to the disk, written off this thread while the next
    // one arrives. The next chunk waits for it, and so does the end of this
    // file's reading, whatever ends it: a run that comes after finds the
    // ".part" file holding all that this one took, and nothing lands later.
    std::optional<QCoro::Task<void>> writing;
    std::exception_ptr broke;  // what ended the reading, when it failed

    // stop() may cut the wait for a chunk short through m_stream.
    struct Reading {
      QPointer<ModelDownloader> owner;
      ~Reading() {
        if (owner) owner->m_stream = nullptr;
      }
    } reading{self};
    m_stream = stream.get();

    try {
      qint64 written = have;
      for (;;) {
        if (m_stopRequested) {
          stream->cancel();
          break;
        }
        QCoro::Task<std::optional<QByteArray>> next = stream->next();
        const std::optional<QByteArray> chunk = co_await std::move(next);
        alive();
        if (!chunk) break;
        if (m_stopRequested) {
          stream->cancel();
          break;
        }
        // Never past the file's size: a server that sends more would fill the
        // disk. What came is checked against the digest like any other file.
        const qint64 room = file.size - written;
        const qint64 take = qMin<qint64>(chunk->size(), room);
        if (take > 0) {
          if (writing) {
            QCoro::Task<void> landing = std::move(*writing);
            writing.reset();
            co_await std::move(landing);
            alive();
          }
          writing = runOffThread(diskWrites(), [partPath, bytes = chunk->left(take)] {
            QFile part(partPath);
            constexpr QIODevice::OpenMode kAppend =
                QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly | QIODevice::Unbuffered;
            if (!part.open(kAppend) || part.write(bytes) != bytes.size())
              throw fileFailure(QStringLiteral("write"), partPath, part);
          });
          written += take;
          m_done += take;
          m_thisRun += take;
          publishRunning(file.localName);
        }
        // Once the whole file is here, nothing more of the reply is wanted: a
        // connection that then closes badly, or framing that announced more,
        // does not spoil a file that the digest can tell is right.
        if (chunk->size() > room || written == file.size) {
          stream->cancel();
          break;
        }
      }
    } catch (...) {
      broke = std::current_exception();
    }
    if (writing) {
      QCoro::Task<void> landing = std::move(*writing);
      writing.reset();
      try {
        co_await std::move(landing);
      } catch (...) {
        // What ended the reading is the failure to tell.
        if (!broke) broke = std::current_exception();
      }
    }
    if (broke) std::rethrow_exception(broke);
    alive();
  }

  if (m_stopRequested) co_return std::nullopt;  // the ".part" file waits for the next run

  const qint64 length = lengthOf(partPath);
  if (length != file.size)
    co_return QStringLiteral("The connection dropped part-way through ") + file.localName +
        QStringLiteral(". What arrived is kept — start again to carry on.");

  QCoro::Task<QString> hashing = runOffThread([partPath] { return sha256OfFile(partPath); });
  const QString digest = co_await std::move(hashing);
  alive();
  if (digest.compare(file.sha256, Qt::CaseInsensitive) != 0) {
    removeOrFail(partPath);
    m_done -= length;
    co_return QStringLiteral("The downloaded file did not match its checksum and was discarded. Nothing was installed.");
  }
  // QFile::rename does not replace: a complete file of the wrong length goes first.
  removeOrFail(target);
  QFile part(partPath);
  if (!part.rename(target))
    throw fileFailure(QStringLiteral("move into place"), partPath, part);
  co_return std::nullopt;
}

}  // namespace cartolan
