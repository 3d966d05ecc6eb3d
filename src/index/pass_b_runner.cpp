#include "index/pass_b_runner.h"
#include "data/text_cut.h"

#include <QHash>
#include <QPointer>
#include <QMap>
#include <algorithm>
#include <cmath>
#include <exception>
#include <tuple>

#include "data/cartolan_database.h"
#include "data/failed_reads.h"
#include "data/library_counts.h"
#include "data/number_format.h"
#include "data/sqlite/connection.h"
#include "data/read_beside.h"
#include "data/user_error.h"
#include "data/write_beside.h"
#include "index/document_source.h"
#include "index/pass_b_indexer.h"
#include "index/pass_closing.h"
#include "index/pdf_worker_crash.h"
#include "index/wakeup.h"

namespace cartolan {

namespace {

// The files the deep read is for, under the alias f: the queue, the set-aside
// count and what remains all start from these tests.
constexpr const char* kDeepReadFiles =
    "FROM file f LEFT JOIN index_job j ON j.file_id = f.id AND j.pass = 'B'"
    " WHERE f.present = 1 AND f.searchable = 1 AND f.primary_file_id IS NULL"
    " AND f.index_status = 'passA' AND f.page_count > 0";

QString errorText(const std::exception& error) {
  if (const auto* userError = dynamic_cast<const UserError*>(&error)) return userError->message();
  return QString::fromUtf8(error.what());
}

}  // namespace

QList<qint64> passBQueue(sqlite::Connection& connection, const Scope& scope, int limit) {
  const SqlFragment fragment = scope ? scope->forAlias(QStringLiteral("f")) : SqlFragment{};
  const QString sql = QStringLiteral("SELECT f.id ") + QLatin1String(kDeepReadFiles) + fragment.andClause() +
                      QStringLiteral(" AND COALESCE(j.attempts, 0) < ?"
                                     " ORDER BY COALESCE(j.priority, 100), f.deep_pages = 0, f.page_count, f.id"
                                     " LIMIT ?");
  sqlite::Statement statement = connection.prepare(sql.toStdString());
  statement.bindValues(fragment.arguments);
  const int next = static_cast<int>(fragment.arguments.size()) + 1;
  statement.bind(next, JobQueue::kAttemptLimit).bind(next + 1, limit);
  QList<qint64> ids;
  while (statement.step()) ids << statement.row().integer(0);
  return ids;
}

PassBRunner::PassBRunner(Scope scope, sqlite::Connection& connection, std::shared_ptr<DocumentSource> documents,
                         OcrService& ocr, const ServiceHost* host, MemoryReaders memoryReaders, QObject* parent)
    : QObject(parent),
      m_scope(std::move(scope)),
      m_connection(connection),
      m_documents(std::move(documents)),
      m_ocr(ocr),
      m_host(host),
      m_memoryReaders(std::move(memoryReaders)) {
  if (!m_host) {
    m_ownHost = std::make_unique<RealServiceHost>();
    m_host = m_ownHost.get();
  }
}

// What reading one file came to.
struct PassBRunner::FileRead {
  qint64 fileId = 0;
  int lanes = 1;
  int pages = 0;
  std::optional<QString> error;
  std::optional<QString> memoryShort;
  // Its PDF worker ended over another file open in it: no fault of this file.
  bool lost = false;
  // Its store was cut short by the library's close: no fault of it either.
  bool cut = false;
  std::exception_ptr failure;  // neither the file's nor the machine's: ends the run
};

// The files in flight, shared between the run and the readings.
struct PassBRunner::Flight {
  int reading = 0;              // files begun and not yet handled by the run
  int lanes = 0;                // the lanes those files may read in
  QList<FileRead> finished;     // in the order they finished
  Wakeup fileDone;              // woken as a file finishes
  bool ending = false;          // the run is ending: no file reads another batch
  QString libraryFile;          // the library's file; empty in memory

  // The file that finished first, no longer counted in flight.
  FileRead takeFinished() {
    FileRead read = finished.takeFirst();
    --reading;
    lanes -= read.lanes;
    return read;
  }
};

PassBRunner::~PassBRunner() {
  // The library closing in the middle of a file is no fault of the file: its
  // attempt is given back. Only a process that dies keeps the attempt counted.
  for (const qint64 fileId : std::as_const(m_reading)) {
    try {
      JobQueue(m_connection).releaseRunning(fileId, "B");
    } catch (...) {
      // Left running: the next run settles it with the attempt counted.
    }
  }
}

QCoro::Task<> PassBRunner::readOne(std::shared_ptr<PassBIndexer> indexer, qint64 fileId, int lanes,
                                   std::shared_ptr<Flight> flight, std::function<bool()> shouldStop) {
  FileRead read;
  read.fileId = fileId;
  read.lanes = lanes;
  try {
    QCoro::Task<int> reading = indexer->indexFile(fileId, std::move(shouldStop), lanes);
    read.pages = co_await std::move(reading);
  } catch (const PdfWorkerLost&) {
    read.lost = true;
  } catch (const MemoryCeilingReached& e) {
    read.memoryShort = e.message();
  } catch (const std::exception& e) {
    read.error = errorText(e);
  } catch (...) {
    read.failure = std::current_exception();
  }
  // A batch whose store beside the window the close cut short was rolled
  // back whole: the file goes on from its last stored batch next time.
  if ((read.error || read.failure) && CartolanDatabase::writesBesideCut(flight->libraryFile)) {
    read.error.reset();
    read.failure = nullptr;
    read.cut = true;
  }
  flight->finished.append(std::move(read));
  flight->fileDone.wake();
}

JobQueue& PassBRunner::jobs() {
  if (!m_jobs) m_jobs = std::make_unique<JobQueue>(m_connection, m_scope);
  return *m_jobs;
}

void PassBRunner::publish(PassBProgress progress) {
  m_progress = std::move(progress);
  Q_EMIT changed();
}

QCoro::Task<> PassBRunner::run() {
  if (m_progress.running) co_return;
  m_stop = false;
  m_stopped = false;
  m_stoppableOcr.reset();
  m_memoryShort.reset();
  QPointer<PassBRunner> alive(this);
  // Running from here on, so that a second run() returns at once.
  m_progress.running = true;
  // A run that died left its jobs running: settle them before choosing files.
  // Both stay on this thread, in the turn the deep read starts in: File
  // handling, which follows the run, would lay out a moment between the start
  // and the first file, and its view would move under a resting pointer.
  jobs().settleDeepRead();
  QList<qint64> queue = passBQueue(m_connection, m_scope);
  // The suspects of deaths are read last, group by group, each group several
  // files at once with no other file in flight: a death during a group
  // halves it, and only a death while one file is read is that file's own.
  const QMap<qint64, qint64> groups = jobs().deepReadGroups();
  if (!groups.isEmpty())
    std::stable_sort(queue.begin(), queue.end(),
                     [&groups](qint64 a, qint64 b) { return groups.value(a, 0) < groups.value(b, 0); });
  if (queue.isEmpty() || m_stop) {
    QCoro::Task<EndCounts> counting = endCountsBeside();
    const EndCounts counts = co_await std::move(counting);
    if (!alive) co_return;
    m_stopped = m_stop;
    publish({false, 0, std::nullopt, endMessage(0, m_stop, nullptr, counts)});
    co_return;
  }

  int pagesRead = 0;
  int filesHandled = 0;
  std::exception_ptr failure;
  auto flight = std::make_shared<Flight>();
  flight->libraryFile = m_connection.fileName();
  // Running from here on, so that a second run() returns at once while the
  // host's notice is being sent.
  publish({true, 0, std::nullopt, std::nullopt});
  try {
    QCoro::Task<> starting = m_host->start(QStringLiteral("Reading your library in full"));
    co_await std::move(starting);
    if (!alive) co_return;
    auto indexer = std::make_shared<PassBIndexer>(
        m_connection, m_documents, m_stoppableOcr,
        m_memoryReaders ? m_memoryReaders() : std::make_unique<ProcMemoryReader>());
    m_judge = std::make_unique<FailureJudge>(m_ocr);
    const int readsAtOnce = m_documents->readsAtOnce();
    const int filesAtOnce = readsAtOnce > 1 ? readsAtOnce * kFilesPerRead : 1;
    const std::function<bool()> shouldStop = [alive, flight] { return !alive || alive->m_stop || flight->ending; };

    qsizetype next = 0;
    // Files whose worker ended over another file, read again before the rest.
    QList<qint64> again;
    QHash<qint64, int> lostTimes;
    // The group of suspects being read (0: the files of no death); a file of
    // another group begins once the files in flight have ended.
    qint64 group = 0;
    while (true) {
      // A large PDF read in several lanes takes the place of as many files.
      while (!m_stop && !flight->ending && flight->lanes < filesAtOnce &&
             (!again.isEmpty() || next < queue.size())) {
        const qint64 fileId = again.isEmpty() ? queue[next] : again.first();
        const qint64 itsGroup = groups.value(fileId, 0);
        if (itsGroup != group) {
          if (flight->reading > 0) break;
          group = itsGroup;
        }
        QString name;
        int lanes = 1;
        {
          sqlite::CachedStatement looking = m_connection.prepareCached(
              "SELECT display_name, ext, COALESCE(page_count, 0) - COALESCE(deep_pages, 0) FROM file WHERE id = ?");
          looking->bindAll(fileId);
          if (looking->step()) {
            name = looking->row().optionalText(0).value_or(QString());
            lanes = PassBIndexer::lanesFor(looking->row().optionalText(1).value_or(QString()),
                                           static_cast<int>(looking->row().integer(2)), readsAtOnce);
          }
        }
        if (flight->reading > 0 && flight->lanes + lanes > filesAtOnce) break;
        if (again.isEmpty())
          ++next;
        else
          again.removeFirst();
        publish({true, pagesRead, name, std::nullopt});
        m_reading.append(fileId);
        ++flight->reading;
        flight->lanes += lanes;
        // Runs by itself up to its first wait; its end is handled below.
        QCoro::Task<> reading = readOne(indexer, fileId, lanes, flight, shouldStop);
      }
      if (flight->reading == 0) break;
      if (flight->finished.isEmpty()) {
        flight->fileDone = Wakeup();
        co_await flight->fileDone;
        if (!alive) co_return;
      }

      while (!flight->finished.isEmpty()) {
        const FileRead read = flight->takeFinished();
        m_reading.removeOne(read.fileId);
        if (read.failure) {
          jobs().settleDeepRead(read.fileId);
          std::rethrow_exception(read.failure);
        }
        // Whether the file counts as handled, with a notice to the host.
        bool handled = true;
        bool notice = true;
        if (read.lost || read.cut) {
          // Counts neither as an attempt nor in the failure streak. It goes on
          // from its last stored batch, in this run while another file keeps
          // ending workers only a few times, otherwise in the next run.
          // Its progress mark goes too, so settling gives nothing back twice.
          m_connection.execute(
              "UPDATE index_job SET attempts = max(attempts - 1, 0), progress_mark = NULL"
              " WHERE file_id = ? AND pass = 'B'",
              read.fileId);
          if (read.lost && ++lostTimes[read.fileId] <= kLostRereads && !flight->ending) again.append(read.fileId);
          handled = notice = false;
        } else if (read.memoryShort) {
          // Every file after this one would be cut the same way: the run ends,
          // and the file keeps its attempts for when memory is back.
          jobs().noteError(read.fileId, IndexPass::b, leftWholeWithEllipsis(*read.memoryShort, kErrorLength));
          giveAttemptBack(read.fileId);
          if (!m_memoryShort) m_memoryShort = read.memoryShort;
          flight->ending = true;
          notice = false;
        } else if (read.error) {
          QCoro::Task<bool> noting = noteFailure(read.fileId, *read.error);
          const bool stopRun = co_await std::move(noting);
          if (!alive) co_return;
          if (stopRun) {
            flight->ending = true;
            notice = false;
          }
        } else {
          pagesRead += read.pages;
          if (!flight->ending) m_judge->fileSucceeded();
        }
        // Its reading has ended: the job runs no longer, so that after a
        // death the running jobs are the files that were being read.
        jobs().settleDeepRead(read.fileId);
        if (!handled) continue;
        ++filesHandled;
        if (!notice) continue;
        const int percent = static_cast<int>(std::lround(filesHandled * 100.0 / queue.size()));
        QCoro::Task<> updating = m_host->update(QStringLiteral("Reading your library · ") +
                                                    formatCount(filesHandled) + QStringLiteral(" of ") +
                                                    formatCount(queue.size()),
                                                percent);
        co_await std::move(updating);
        if (!alive) co_return;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;

  // After a failure, the files still in flight end after their current batch
  // before the jobs are settled; their jobs are left as the reading left them.
  flight->ending = true;
  while (flight->reading > 0) {
    if (flight->finished.isEmpty()) {
      flight->fileDone = Wakeup();
      co_await flight->fileDone;
      if (!alive) co_return;
    }
    while (!flight->finished.isEmpty()) {
      const qint64 fileId = flight->takeFinished().fileId;
      m_reading.removeOne(fileId);
      try {
        jobs().settleDeepRead(fileId);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  }

  // The closing steps run after a failure too; their own failures must not
  // hide the run's.
  // Settled beside the window: it goes over every deep-read job.
  try {
    QCoro::Task<> settling = writeBeside(m_connection, [](sqlite::Connection& connection) {
      JobQueue(connection).settleDeepRead();
    });
    co_await std::move(settling);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (!alive) co_return;
  QCoro::Task<> closing =
      closeIndexingPass(*m_host, m_connection, QStringLiteral("deep_read_last_finished_at"), failure);
  co_await std::move(closing);
  if (!alive) co_return;

  QString message;
  try {
    QCoro::Task<EndCounts> counting = endCountsBeside();
    const EndCounts counts = co_await std::move(counting);
    if (!alive) co_return;
    message = endMessage(filesHandled, m_stop, m_judge.get(), counts);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (!alive) co_return;
  m_stopped = m_stop;
  publish({false, pagesRead, std::nullopt, message});
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<bool> PassBRunner::noteFailure(qint64 fileId, const QString& error) {
  const QString stored = leftWholeWithEllipsis(error, kErrorLength);
  jobs().noteError(fileId, IndexPass::b, stored);
  QPointer<PassBRunner> alive(this);
  FailureJudge* judge = m_judge.get();
  if (judge->stopError()) {
    // The run is ending on the judge's stop: a file still in flight that
    // fails alike is no more at fault than the streak's files.
    if (FailureJudge::signatureOf(error) == FailureJudge::signatureOf(*judge->stopError())) {
      giveAttemptBack(fileId);
      co_return true;
    }
  } else {
    QCoro::Task<bool> judging = judge->notFileFault(fileId, error);
    const bool notTheFile = co_await std::move(judging);
    if (!alive) co_return true;
    if (notTheFile) {
      giveAttemptBack(fileId);
      if (!judge->stopError()) co_return false;
      for (const qint64 other : judge->streak())
        if (other != fileId) giveAttemptBack(other);
      co_return true;
    }
  }
  // A password will not appear by trying again; the file is set aside at once.
  if (needsPassword(error)) {
    m_connection.execute(
        "UPDATE index_job SET attempts = ?, state = 'failed', last_error = ?, updated_at = ?"
        " WHERE file_id = ? AND pass = 'B'",
        JobQueue::kAttemptLimit, stored, JobQueue::systemNow(), fileId);
  }
  co_return false;
}

void PassBRunner::giveAttemptBack(qint64 fileId) {
  // A file of a streak may have been settled, and failed, as its reading ended.
  m_connection.execute(
      "UPDATE index_job SET attempts = max(attempts - 1, 0),"
      " state = CASE WHEN state = 'failed' THEN 'queued' ELSE state END WHERE file_id = ? AND pass = 'B'",
      fileId);
}

qint64 PassBRunner::setAsideIn(sqlite::Connection& connection) {
  // Files the deep read gave up on, and files read in part: a finished deep
  // read keeps an error only when the reader stopped at its text budget.
  return connection.queryInteger(
             (QStringLiteral("SELECT count(*) ") + QLatin1String(kDeepReadFiles) + QStringLiteral(" AND j.attempts >= ?"))
                 .toStdString(),
             JobQueue::kAttemptLimit) +
         connection.queryInteger(
             "SELECT count(*) FROM file f JOIN index_job j ON j.file_id = f.id AND j.pass = 'B'"
             " WHERE f.present = 1 AND f.searchable = 1 AND f.primary_file_id IS NULL AND f.index_status = 'indexed'"
             " AND j.state = 'done' AND j.last_error IS NOT NULL");
}

std::pair<qint64, qint64> PassBRunner::remainingIn(sqlite::Connection& connection) {
  sqlite::Statement statement = connection.prepare(
      (QStringLiteral("SELECT count(*), COALESCE(SUM(f.page_count - f.deep_pages), 0) ") +
       QLatin1String(kDeepReadFiles) + QStringLiteral(" AND COALESCE(j.attempts, 0) < ?"))
          .toStdString());
  statement.bindAll(JobQueue::kAttemptLimit);
  statement.step();
  return {statement.row().integer(0), statement.row().integer(1)};
}

QString PassBRunner::shortText(const QString& text) {
  const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
  return leftWholeWithEllipsis((lineEnd < 0 ? text : text.left(lineEnd)).trimmed(), kShortLength);
}

PassBRunner::EndCounts PassBRunner::endCounts(sqlite::Connection& connection) {
  EndCounts counts;
  counts.aside = setAsideIn(connection);
  std::tie(counts.files, counts.pages) = remainingIn(connection);
  counts.waitingQuick = LibraryCounts(connection).pendingCount();
  counts.notRead = LibraryCounts(connection).unreadableCount();
  return counts;
}

QCoro::Task<PassBRunner::EndCounts> PassBRunner::endCountsBeside() {
  // Each goes over every file of the library: beside the window.
  QCoro::Task<EndCounts> reading = readBeside(m_connection, [](sqlite::Connection& connection) {
    return endCounts(connection);
  });
  co_return co_await std::move(reading);
}

QString PassBRunner::endMessage(int filesHandled, bool stopped, const FailureJudge* judge, const EndCounts& counts) {
  if (m_memoryShort && !stopped) {
    return QStringLiteral("Stopped: ") + shortText(*m_memoryShort) +
           QStringLiteral(". Every page already read is kept and nothing was set aside — start again when more "
                          "memory is free to carry on.");
  }
  if (judge && judge->stopError()) {
    return QStringLiteral("Stopped: the same error on ") + QString::number(FailureJudge::kThreshold) +
           QStringLiteral(" files in a row. This is a fault in Cartolan, not in your files — nothing was set aside,"
                          " and they will be read once it is fixed. The error: ") +
           shortText(*judge->stopError());
  }
  QString message = coreMessage(filesHandled, stopped, counts);
  if (judge && judge->selfTestFailure()) {
    message += QStringLiteral(" Text recognition is not working on this device (") +
               shortText(*judge->selfTestFailure()) +
               QStringLiteral(") — scanned pages and images were skipped, and nothing was set aside for it.");
  }
  return message;
}

QString PassBRunner::coreMessage(int filesHandled, bool stopped, const EndCounts& counts) {
  const qint64 aside = counts.aside;
  QString note;
  if (aside == 1) {
    note = QStringLiteral(" 1 file could not be read in full — see “Could not be read”.");
  } else if (aside > 1) {
    note = QStringLiteral(" ") + formatCount(aside) +
           QStringLiteral(" files could not be read in full — see “Could not be read”.");
  }
  if (stopped) return QStringLiteral("Stopped. Every page already read is kept.") + note;

  const qint64 files = counts.files;
  const qint64 pages = counts.pages;
  if (files == 0) {
    // Files still waiting for their quick read have no pages read yet: the
    // library is not read to its end, whatever this run did.
    const qint64 waitingQuick = counts.waitingQuick;
    if (waitingQuick > 0) {
      const qint64 notRead = counts.notRead;
      QString said = QStringLiteral("Nothing is left to read in full for now; ") +
                     (waitingQuick == 1 ? QStringLiteral("1 file still waits for Quick indexing.")
                                        : formatCount(waitingQuick) +
                                              QStringLiteral(" files still wait for Quick indexing."));
      if (notRead > 0)
        said += QStringLiteral(" ") + formatCount(notRead) + QStringLiteral(" could not be read — see “Could not be read”.");
      return said + note;
    }
    if (aside == 0) {
      // Files whose quick read failed for good have no pages read at all.
      const qint64 notRead = counts.notRead;
      if (notRead == 0) return QStringLiteral("Finished — every page read.");
      return QStringLiteral("Finished — every page read, except those of ") +
             (notRead == 1 ? QStringLiteral("1 file that could not be read. Its reason is under “Could not be read”.")
                           : formatCount(notRead) +
                                 QStringLiteral(" files that could not be read. The reasons are under “Could not be "
                                                "read”."));
    }
    if (aside == 1) {
      return QStringLiteral(
          "Done, except 1 file that could not be read in full. Its reason is under “Could not be read”, with Try them "
          "again.");
    }
    return QStringLiteral("Done, except ") + formatCount(aside) +
           QStringLiteral(
               " files that could not be read in full. The reason is under “Could not be read”, with Try them again.");
  }
  const auto counted = [](qint64 n, const char* one, const char* many) {
    return formatCount(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
  };
  return counted(filesHandled, "file", "files") + QStringLiteral(" read. ") + counted(files, "file", "files") +
         QStringLiteral(" · ") + counted(pages, "page", "pages") + QStringLiteral(" still to go — start again to carry on.") +
         note;
}

}  // namespace cartolan
