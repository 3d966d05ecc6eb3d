// A round of kills at random moments against a clean run of the same library.
//
// A library of mixed files is made in a temporary folder: text files of real
// prose, PDFs written by the tests' fixture tool, the tests' real PDFs, office
// files and e-books (copied several times under other names), and scanned
// PDFs and pictures that need the real Tesseract. The program's read runs in
// a child process (this program with --child), with the real PDF workers and
// the real Tesseract, as the program starts it: leftover recognition folders
// swept, the deep read's jobs settled, then the quick read and, for a whole
// run, the deep read.
//
// One library is read by one run to its end. A second one is read by runs
// killed with SIGKILL at random moments (a random delay, or a random count
// of the progress notices the child prints): first kills of the quick read,
// then kills of the whole run, then one run to its end. The two libraries are
// then compared file for file and passage for passage, with the state of
// every job and the reason of every job set aside. After each kill, the
// processes the child had started (Tesseract, PDF workers) must end within a
// short grace; after the last run, the children's temporary folder must be
// empty.
//
// A moment that passes before the run ends is drawn again; the round counts
// the kills it made, and fails when they are fewer than asked.
//
// With --early N the round is instead N kills of the quick read, each run
// killed at the same fixed moment (--early-ms, 1500 ms by default), then one
// quick read to its end. The moment stays; the library grows instead: where
// the clean quick read takes less than N + 1 times the moment, a library that
// many times larger is made and read clean again (twice at most), so that
// the N kills land in the read even when a killed run loses nothing. Its verdict holds the
// same comparison with a clean quick read, and the cost of a death measured
// directly: the time lost to the kills (every killed run and the last run,
// less the clean run, each run up to its kill; the clean read is taken
// before the kills and again after the last run, and their mean stands for
// the machine's load over the round) as a share of the time the killed runs
// lived, at most a half; and the last run at most 1.2 times the clean one,
// so that what the deaths left (suspects read fewer at a time) costs it
// nothing it did not lose. Before the last run, the round prints the suspicion levels of the
// files it starts from. Each run prints when its read began and when its
// first notice came, which tells the start's share of a killed run from the
// reading's.
//
// Prints each mismatch, the kills, and on its last line the summary with "ok"
// or "over"; exits non-zero on "over". Flags: --seed N (printed; random when
// not given), --kills N (per kind of run), --early N, --early-ms N, --texts N,
// --pdfs N, --scans N (scanned PDFs of two pages), --pictures N, --copies N
// (copies of each fixture), --keep (the work folder stays, the libraries and
// their databases with it; its path is printed).
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <csignal>

#include "../tests/support/processes.h"
#include "../tests/support/run_task.h"
#include "data/cartolan_database.h"
#include "data/job_queue.h"
#include "index/byte_reader.h"
#include "index/chunk_repository.h"
#include "index/document_source.h"
#include "index/index_controller.h"
#include "index/pass_b_runner.h"
#include "index/pdf_worker_channel.h"
#include "index/pdf_worker_pool.h"
#include "index/tesseract_ocr_service.h"
#include "index/worker_pdf_document_source.h"
#include "real_prose.h"

namespace {

using namespace cartolan;
using cartolan::test::runTask;

// ------------------------------------------------------------------ the child

// One line to the parent at once: it counts them as they come.
void say(const char* line) {
  std::fprintf(stdout, "%s\n", line);
  std::fflush(stdout);
}

// The program's read of the library, as the program starts it; "whole" goes
// on to the deep read once the quick read has ended.
int runChild(const QString& mode, const QString& databasePath) {
  TesseractOcrService::removeFoldersOfEndedRuns(QDir::tempPath());
  CartolanDatabase database = CartolanDatabase::open(databasePath);
  sqlite::Connection& connection = database.connection();
  JobQueue(connection).settleDeepRead();
  auto pool = PdfWorkerPool::create(
      [] { return ProcessPdfWorkerChannel::start(QStringLiteral(CARTOLAN_EXE), {QStringLiteral("--pdf-worker")}); });
  auto documents = std::make_shared<WorkerPdfDocumentSource>(
      std::make_unique<SafDocumentSource>(FileByteReader::shared()), pool);
  auto ocr = std::make_shared<TesseractOcrService>(ocrForPlatform());
  int status = 0;
  {
    IndexController index(connection, documents, ocr);
    QObject::connect(&index, &IndexController::changed, [] { say("event quick"); });
    say("started");
    runTask(index.startIndexing());
    say("quick-end");
    if (index.ocrFailure()) {
      std::fprintf(stderr, "recognition broken: %s\n", qPrintable(*index.ocrFailure()));
      status = 3;
    }
    if (mode == QLatin1String("whole") && status == 0) {
      PassBRunner deep(nullptr, connection, documents, *ocr);
      QObject::connect(&deep, &PassBRunner::changed, [] { say("event deep"); });
      runTask(deep.run());
      say("deep-end");
    }
  }
  runTask(pool->shutdown());
  return status;
}

// ---------------------------------------------------------------- the library

struct Sizes {
  int texts = 200;
  int pdfs = 50;
  int scans = 6;
  int pictures = 4;
  int copies = 2;
};


// Sentences a scanner might have seen, legible for Tesseract.
const QStringList kScanLines = {
    QStringLiteral("The harbour master counted seven lighthouses along the northern coast"),
    QStringLiteral("Fishermen mended their nets beside the granite quay every morning"),
    QStringLiteral("The ledger of ships names every schooner that wintered in the bay"),
    QStringLiteral("A storm from the west closed the channel for three days in March"),
    QStringLiteral("The pilot boat carried letters and bread to the island keepers"),
    QStringLiteral("Salt fish and timber left the quay on the morning tide each week"),
};

// Runs the fixture tool over each of `jobs`, four at once; the first failure.
QString runFixtureTool(const QList<QStringList>& jobs) {
  std::vector<std::unique_ptr<QProcess>> running;
  QString error;
  auto finishOne = [&] {
    QProcess& p = *running.front();
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
      if (error.isEmpty()) error = QStringLiteral("the fixture tool failed: ") + QString::fromUtf8(p.readAllStandardError());
    running.erase(running.begin());
  };
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  for (const QStringList& arguments : jobs) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->start(QStringLiteral(CARTOLAN_FIXTURE_TOOL), arguments);
    running.push_back(std::move(process));
    if (running.size() >= 4) finishOne();
  }
  while (!running.empty()) finishOne();
  return error;
}

// Writes the library under `root`; the number of files, or the error.
std::pair<int, QString> makeLibrary(const QString& root, const Sizes& sizes) {
  int files = 0;
  auto write = [&](const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return false;
    ++files;
    return true;
  };
  const QStringList paragraphs = bench::realProse(qsizetype(sizes.texts) * 4000 + qsizetype(sizes.pdfs) * 6000 + 100000);
  if (paragraphs.isEmpty()) return {0, QStringLiteral("no prose found under /usr/share/doc")};
  qsizetype next = 0;
  auto take = [&](int chars) {
    QString text;
    while (text.size() < chars) {
      if (!text.isEmpty()) text += QStringLiteral("\n\n");
      text += paragraphs[next++ % paragraphs.size()].left(chars);
    }
    return text;
  };
  for (int i = 0; i < sizes.texts; ++i)
    if (!write(root + QStringLiteral("/Notes/%1/notes-%2.txt").arg(i / 40).arg(i, 3, 10, QChar('0')),
               take(1500 + (i * 997) % 6000).toUtf8()))
      return {files, QStringLiteral("cannot write a text file")};

  QList<QStringList> jobs;
  for (int i = 0; i < sizes.pdfs; ++i) {
    const QString path = root + QStringLiteral("/Papers/%1/paper-%2.pdf").arg(i / 25).arg(i, 3, 10, QChar('0'));
    QDir().mkpath(QFileInfo(path).path());
    QStringList arguments{QStringLiteral("pdf"), path};
    for (int page = 0; page < 1 + i % 4; ++page) arguments << take(2400);
    jobs << arguments;
  }
  for (int i = 0; i < sizes.scans; ++i) {
    const QString path = root + QStringLiteral("/Scans/scan-%1.pdf").arg(i, 2, 10, QChar('0'));
    QDir().mkpath(QFileInfo(path).path());
    jobs << QStringList{QStringLiteral("scanpdf"), path, kScanLines[i % kScanLines.size()] + QStringLiteral(" %1").arg(i),
                        kScanLines[(i + 1) % kScanLines.size()]};
  }
  for (int i = 0; i < sizes.pictures; ++i) {
    const QString path = root + QStringLiteral("/Pictures/board-%1.%2").arg(i, 2, 10, QChar('0')).arg(i % 2 ? "jpg" : "png");
    QDir().mkpath(QFileInfo(path).path());
    jobs << QStringList{QStringLiteral("image"), path, QStringLiteral("1400"), QStringLiteral("500"),
                        kScanLines[(i + 2) % kScanLines.size()]};
  }
  if (const QString error = runFixtureTool(jobs); !error.isEmpty()) return {files, error};
  files += int(jobs.size());

  // The tests' own files: real PDFs (one damaged, one locked), office files,
  // e-books and text in several encodings.
  const QString fixtures = QStringLiteral(CARTOLAN_SOURCE_DIR "/tests/fixtures");
  for (const char* kind : {"pdf", "office", "ebooks", "text"}) {
    const QFileInfoList found = QDir(fixtures + "/" + kind).entryInfoList(QDir::Files, QDir::Name);
    for (int copy = 1; copy <= sizes.copies; ++copy)
      for (const QFileInfo& fixture : found) {
        // Its thousand pages would take most of the round's time.
        if (fixture.fileName() == QLatin1String("looping-tree.pdf")) continue;
        const QString path = root + QStringLiteral("/Kept/%1/%2-%3.%4")
                                        .arg(QLatin1String(kind))
                                        .arg(fixture.completeBaseName())
                                        .arg(copy)
                                        .arg(fixture.suffix());
        QDir().mkpath(QFileInfo(path).path());
        if (!QFile::copy(fixture.filePath(), path)) return {files, QStringLiteral("cannot copy ") + fixture.filePath()};
        ++files;
      }
  }
  return {files, QString()};
}

// A fresh library file with the folder granted and surveyed.
QString surveyedLibrary(const QString& path, const QString& root) {
  try {
    CartolanDatabase database = CartolanDatabase::open(path);
    database.connection().execute(
        "INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'Library', 1)", root);
    IndexController index(database.connection());
    runTask(index.surveyGrant(1, root));
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

// -------------------------------------------------------------- what it holds

// What a library holds: per file (by its path in the library) its states and
// every passage with its place, source and text; per job its state, and the
// reason of a job that failed.
struct Holding {
  QMap<QString, QString> files;
  QMap<QString, QString> jobs;
  int queuedOrRunning = 0;
};

Holding holdingOf(const QString& databasePath) {
  Holding out;
  CartolanDatabase database = CartolanDatabase::open(databasePath);
  sqlite::Connection& db = database.connection();
  ChunkRepository chunks(db);
  sqlite::Statement files = db.prepare(
      "SELECT id, rel_path, index_status || ' pages ' || ifnull(page_count, '-') || ' layer ' ||"
      " ifnull(text_layer_pages, '-') || ' scanned ' || ifnull(scanned_pages, '-') || ' done ' || pages_done ||"
      " ' deep ' || deep_pages || ' chars ' || total_chars || ' passages ' || passages || ' searchable ' ||"
      " searchable || ' quick_failed ' || quick_failed || ' rejected ' || text_layer_rejected || ' title ' ||"
      " ifnull(doc_title, '-') || ' author ' || ifnull(author, '-') FROM file");
  while (files.step()) {
    const sqlite::Row file = files.row();
    QString entry = file.text(2);
    sqlite::Statement passages = db.prepare(
        "SELECT id, ord || ' ' || ifnull(page_from, 0) || '-' || ifnull(page_to, 0) || ' ' || ifnull(char_from, '-') ||"
        " '-' || ifnull(char_to, '-') || ' ' || source || ' ' || n_chars || ' conf ' ||"
        " ifnull(printf('%.3f', ocr_conf_min), '-') || ' boxes ' ||"
        " (SELECT count(*) FROM chunk_box b WHERE b.chunk_id = chunk.id) FROM chunk WHERE file_id = ? ORDER BY ord");
    passages.bindAll(file.integer(0));
    while (passages.step()) entry += "\n" + passages.row().text(1) + " " + chunks.textOf(passages.row().integer(0));
    out.files.insert(file.text(1), entry);
  }
  sqlite::Statement jobs = db.prepare(
      "SELECT f.rel_path || ' pass ' || j.pass, j.state, ifnull(j.last_error, '') FROM index_job j"
      " JOIN file f ON f.id = j.file_id");
  while (jobs.step()) {
    const sqlite::Row job = jobs.row();
    const QString state = job.text(1);
    if (state == QLatin1String("queued") || state == QLatin1String("running")) ++out.queuedOrRunning;
    out.jobs.insert(job.text(0), state == QLatin1String("failed") ? state + ": " + job.text(2) : state);
  }
  return out;
}

// Files that failed by themselves wait a minute before each new attempt:
// how many they have had by the end depends on how long the runs took, not
// on the kills. Their time is made to have come; true when some waited.
bool retriesDue(const QString& databasePath) {
  CartolanDatabase database = CartolanDatabase::open(databasePath);
  return database.connection().execute(
             "UPDATE index_job SET not_before = 0 WHERE state = 'queued' AND pass IN ('A', 'B') AND attempts > 0") > 0;
}

// The suspicion levels of the quick read's jobs still to read, with the
// deaths counted apart for them, as a run starting now finds them.
QString suspicionsOf(const QString& databasePath) {
  CartolanDatabase database = CartolanDatabase::open(databasePath);
  sqlite::Statement levels = database.connection().prepare(
      "SELECT min((-ifnull(progress_mark, 0)) & 4294967295, 32) level,"
      " ((-ifnull(progress_mark, 0)) >> 40) & 15 among, ((-ifnull(progress_mark, 0)) >> 32) & 255 alone, count(*)"
      " FROM index_job WHERE pass = 'A' AND state IN ('queued', 'running') GROUP BY 1, 2, 3 ORDER BY 1, 2, 3");
  QStringList out;
  while (levels.step()) {
    const sqlite::Row row = levels.row();
    const qint64 level = row.integer(0);
    QString entry = QStringLiteral("%1 %2").arg(row.integer(3)).arg(
        level == 0 ? QStringLiteral("of no suspicion")
                   : level >= JobQueue::kAlone ? QStringLiteral("to read alone")
                                               : QStringLiteral("at suspicion %1").arg(level));
    if (row.integer(1) > 0) entry += QStringLiteral(", %1 deaths waiting among others").arg(row.integer(1));
    if (row.integer(2) > 0) entry += QStringLiteral(", %1 deaths waiting alone").arg(row.integer(2));
    out << entry;
  }
  const qint64 done = database.connection().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'done'");
  return QStringLiteral("%1 files read; to read: %2").arg(done).arg(out.isEmpty() ? QStringLiteral("none") : out.join(QStringLiteral("; ")));
}

// How much of the reading is left, 0 to 1: quick-read jobs not ended, and
// (for the whole run) files the deep read has still to read.
double leftToRead(const QString& databasePath, bool whole) {
  CartolanDatabase database = CartolanDatabase::open(databasePath);
  sqlite::Connection& db = database.connection();
  const double quickLeft = double(db.queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A'"
                                                  " AND state IN ('queued', 'running')"));
  const double quickAll = double(std::max<qint64>(1, db.queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A'")));
  if (!whole) return quickLeft / quickAll;
  const double deepLeft = double(passBQueue(db, nullptr).size());
  const double deepDone = double(db.queryInteger("SELECT count(*) FROM file WHERE index_status = 'indexed'"));
  return (quickLeft + deepLeft) / (quickAll + deepLeft + deepDone);
}

// ------------------------------------------------------------------ processes

using Proc = test::ProcessStat;

std::map<qint64, Proc> allProcesses() {
  std::map<qint64, Proc> all;
  for (Proc& proc : test::everyProcess()) all[proc.pid] = std::move(proc);
  return all;
}

// Collects the ended processes that a killed child left to this one (its
// subreaper), so that none stays a zombie.
void collectOrphans() {
  const qint64 self = QCoreApplication::applicationPid();
  for (const auto& [pid, proc] : allProcesses())
    if (proc.parent == self && proc.state == 'Z') ::waitpid(pid_t(pid), nullptr, WNOHANG);
}

// --------------------------------------------------------------------- a run

struct Moment {
  bool byEvents = false;
  qint64 value = 0;  // milliseconds after the start, or progress notices
  QString text() const {
    return byEvents ? QStringLiteral("after %1 notices").arg(value) : QStringLiteral("at %1 ms").arg(value);
  }
};

struct RunOutcome {
  bool killed = false;
  bool ended = false;  // ran to its end, exit 0
  qint64 ms = 0;
  qint64 livedMs = 0;  // until it ended, or was sent its kill
  qint64 events = 0;
  qint64 startedMs = -1;   // when the read began (the child's "started")
  qint64 firstFileMs = -1;  // when its first notice came
  qint64 quickEndMs = -1;  // when the quick read ended
  qint64 quickEvents = 0;
  QString lastLine;
  int engines = 0;  // Tesseract processes when killed
  int workers = 0;  // PDF workers when killed
  QStringList outlived;  // processes of the child still running after the grace
  QString error;
};

class Round {
 public:
  Round(QString work, std::mt19937_64 random) : m_work(std::move(work)), m_random(std::move(random)) {
    m_temp = m_work + QStringLiteral("/tmp");
    m_runtime = m_work + QStringLiteral("/runtime");
    QDir().mkpath(m_temp);
    QDir().mkpath(m_runtime);
    QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  const QString& temp() const { return m_temp; }

  // Runs the child to its end, or kills it at `moment`.
  RunOutcome run(const QString& mode, const QString& database, std::optional<Moment> moment) {
    RunOutcome out;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), m_temp);
    // Qt would make its runtime folder in the temporary folder.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(environment);
    child.setStandardErrorFile(m_work + QStringLiteral("/children.log"), QIODevice::Append);
    // A round stopped midway leaves no read going on by itself.
    child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, database});
    if (!child.waitForStarted(30000)) {
      out.error = QStringLiteral("the child did not start");
      return out;
    }
    QByteArray pending;
    auto readLines = [&] {
      pending += child.readAllStandardOutput();
      qsizetype end;
      while ((end = pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending.left(end));
        pending.remove(0, end + 1);
        out.lastLine = line;
        if (line == QLatin1String("started")) out.startedMs = clock.elapsed();
        if (line.startsWith(QLatin1String("event")) && out.events++ == 0) out.firstFileMs = clock.elapsed();
        if (line == QLatin1String("quick-end")) {
          out.quickEndMs = clock.elapsed();
          out.quickEvents = out.events;
        }
      }
    };
    const qint64 limitMs = 3600 * 1000;
    while (child.state() != QProcess::NotRunning && clock.elapsed() < limitMs) {
      child.waitForReadyRead(5);
      readLines();
      if (moment && (moment->byEvents ? out.events >= moment->value : clock.elapsed() >= moment->value)) {
        out.livedMs = clock.elapsed();
        kill(child, out);
        break;
      }
    }
    if (child.state() != QProcess::NotRunning) {
      if (!out.killed) out.error = QStringLiteral("the child did not end within an hour");
      child.kill();
      child.waitForFinished(60000);
    }
    readLines();
    out.ms = clock.elapsed();
    if (!out.killed) {
      out.livedMs = out.ms;
      out.ended = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
      if (!out.ended && out.error.isEmpty())
        out.error = QStringLiteral("the child ended with %1 %2 (see children.log)")
                        .arg(child.exitStatus() == QProcess::NormalExit ? "code" : "signal")
                        .arg(child.exitCode());
    }
    return out;
  }

  // A moment drawn at random, evenly on a logarithmic scale: as many kills
  // in the first second as in the tenth to the hundredth.
  Moment draw(qint64 maxMs, qint64 maxEvents) {
    Moment m;
    m.byEvents = std::bernoulli_distribution(0.5)(m_random);
    const double low = m.byEvents ? 1.0 : 30.0;
    const double high = std::max(low + 1, double(m.byEvents ? maxEvents : maxMs));
    m.value = qint64(std::exp(std::uniform_real_distribution<double>(std::log(low), std::log(high))(m_random)));
    return m;
  }

  // The recognition folders in the children's temporary folder.
  QStringList recognitionFolders() const {
    return QDir(m_temp).entryList({QStringLiteral("cartolan-ocr-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
  }
  QStringList everythingInTemp() const {
    return QDir(m_temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

 private:
  void kill(QProcess& child, RunOutcome& out) {
    const qint64 pid = child.processId();
    const QList<Proc> before = test::descendantsOf(pid);
    for (const Proc& p : before) {
      if (p.name == QLatin1String("tesseract")) ++out.engines;
      else if (p.name.startsWith(QLatin1String("cartolan"))) ++out.workers;
    }
    ::kill(pid_t(pid), SIGKILL);
    out.killed = true;
    child.waitForFinished(60000);
    // The parent-death signal reaches them at once; a short grace for the
    // system to deliver it and the processes to go.
    QElapsedTimer grace;
    grace.start();
    QList<Proc> left = before;
    while (!left.isEmpty() && grace.elapsed() < 2000) {
      QThread::msleep(20);
      left.erase(std::remove_if(left.begin(), left.end(), [](const Proc& p) { return !test::stillRuns(p); }), left.end());
    }
    // Started between the look and the kill: orphans come to this process.
    const qint64 self = QCoreApplication::applicationPid();
    for (const auto& [orphan, proc] : allProcesses())
      if (proc.parent == self && proc.state != 'Z' && proc.state != 'X' &&
          std::none_of(left.begin(), left.end(), [&](const Proc& p) { return p.pid == orphan; }))
        left << proc;
    for (const Proc& p : left) {
      out.outlived << QStringLiteral("%1 (%2)").arg(p.name).arg(p.pid);
      ::kill(pid_t(p.pid), SIGKILL);
    }
    QThread::msleep(50);
    collectOrphans();
  }

  QString m_work;
  QString m_temp;
  QString m_runtime;
  std::mt19937_64 m_random;
};

// ------------------------------------------------------------------ the round

struct Tally {
  int kills = 0;
  int duringRecognition = 0;
  int endedBeforeKill = 0;
  int foldersLeftByKills = 0;
  int outlived = 0;
};

void printKill(const char* kind, int number, const Moment& m, const RunOutcome& r, int folders, bool whole) {
  std::printf("%s kill %2d %-18s: %6lld ms (read from %lld ms, first notice %lld ms), %5lld notices, %s%s; %d engines, %d"
              " workers; %d recognition folders newly left%s%s\n",
              kind, number, qPrintable(m.text()), static_cast<long long>(r.ms), static_cast<long long>(r.startedMs),
              static_cast<long long>(r.firstFileMs), static_cast<long long>(r.events),
              r.killed ? "killed" : "ended first", whole && r.quickEndMs >= 0 ? " (in the deep read)" : "", r.engines, r.workers,
              folders, r.outlived.isEmpty() ? "" : "; OUTLIVED: ", qPrintable(r.outlived.join(", ")));
  std::fflush(stdout);
}

int mainRound(const QStringList& arguments) {
  Sizes sizes;
  int kills = 20;
  int early = 0;
  std::optional<int> earlyMs;
  bool keep = false;
  std::optional<quint64> seed;
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    const QString value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
    // A seed takes all 64 bits, as the round prints it.
    bool number = false;
    const qint64 n = value.toLongLong(&number);
    if (!number && a == QLatin1String("--seed")) value.toULongLong(&number);
    auto take = [&](int& into) {
      into = int(n);
      ++i;
    };
    if (a == QLatin1String("--keep")) keep = true;
    else if (!number) {
      std::fprintf(stderr, "unknown or incomplete flag: %s\n", qPrintable(a));
      return 2;
    } else if (a == QLatin1String("--seed")) {
      seed = quint64(value.toULongLong());
      ++i;
    } else if (a == QLatin1String("--kills")) take(kills);
    else if (a == QLatin1String("--early")) take(early);
    else if (a == QLatin1String("--early-ms")) {
      earlyMs = int(n);
      ++i;
    }
    else if (a == QLatin1String("--texts")) take(sizes.texts);
    else if (a == QLatin1String("--pdfs")) take(sizes.pdfs);
    else if (a == QLatin1String("--scans")) take(sizes.scans);
    else if (a == QLatin1String("--pictures")) take(sizes.pictures);
    else if (a == QLatin1String("--copies")) take(sizes.copies);
    else {
      std::fprintf(stderr, "unknown flag: %s\n", qPrintable(a));
      return 2;
    }
  }
  if (!seed) seed = std::random_device{}() | (quint64(std::random_device{}()) << 32);
  std::printf("seed %llu (--seed %llu repeats this round)\n", static_cast<unsigned long long>(*seed),
              static_cast<unsigned long long>(*seed));
  if (!ocrForPlatform().executable()) {
    std::printf("tesseract is not installed: over\n");
    return 1;
  }
  // Processes a killed child leaves come to this one, to be seen and ended.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  QTemporaryDir made(QDir(QDir::tempPath()).filePath(QStringLiteral("cartolan-kill-round-XXXXXX")));
  made.setAutoRemove(!keep);
  const QString work = made.path();
  QElapsedTimer total;
  total.start();
  Round round(work, std::mt19937_64(*seed));
  QStringList faults;
  // The early kills' moment, the same for every kill.
  const qint64 earlyMoment = earlyMs.value_or(1500);

  // The library and the clean run, whose times and notices set the scale of
  // the moments. For early kills, a library read too soon for the kills to
  // land is made larger, up to twice.
  QString root;
  QString cleanDb;
  QString killedDb;
  int files = 0;
  RunOutcome clean;
  for (int grown = 0;; ++grown) {
    const QString suffix = grown == 0 ? QString() : QString::number(grown);
    if (!root.isEmpty()) QDir(root).removeRecursively();
    root = work + QStringLiteral("/Library") + suffix;
    const auto [count, makeError] = makeLibrary(root, sizes);
    files = count;
    if (!makeError.isEmpty()) {
      std::printf("the library could not be made: %s: over\n", qPrintable(makeError));
      return 1;
    }
    std::printf("library: %d files in %s (made in %.1f s)\n", files, qPrintable(root), double(total.elapsed()) / 1000);
    cleanDb = work + QStringLiteral("/clean%1.db").arg(suffix);
    killedDb = work + QStringLiteral("/killed%1.db").arg(suffix);
    for (const QString& db : {cleanDb, killedDb})
      if (const QString error = surveyedLibrary(db, root); !error.isEmpty()) {
        std::printf("the survey failed: %s: over\n", qPrintable(error));
        return 1;
      }
    clean = round.run(early > 0 ? QStringLiteral("quick") : QStringLiteral("whole"), cleanDb, std::nullopt);
    if (!clean.ended) {
      std::printf("the clean run failed: %s: over\n", qPrintable(clean.error));
      return 1;
    }
    std::printf("clean run: read from %lld ms, quick read %.1f s (%lld notices), whole run %.1f s (%lld notices)\n",
                static_cast<long long>(clean.startedMs), double(clean.quickEndMs) / 1000,
                static_cast<long long>(clean.quickEvents), double(clean.ms) / 1000,
                static_cast<long long>(clean.events));
    std::fflush(stdout);
    const qint64 wanted = (early + 1) * earlyMoment;
    if (early == 0 || clean.quickEndMs >= wanted) break;
    if (grown == 2) {
      faults << QStringLiteral("the library is read in %1 ms, before %2 kills at %3 ms could land")
                    .arg(clean.quickEndMs)
                    .arg(early)
                    .arg(earlyMoment);
      break;
    }
    const int times = std::max(2, int(std::ceil(1.25 * double(wanted) / double(std::max<qint64>(clean.quickEndMs, 1)))));
    for (int* size : {&sizes.texts, &sizes.pdfs, &sizes.scans, &sizes.pictures}) *size *= times;
    sizes.copies *= times;
    std::printf("read in %.1f s, before %d kills at %lld ms could land: a library %d times larger\n",
                double(clean.quickEndMs) / 1000, early, static_cast<long long>(earlyMoment), times);
  }
  if (const QStringList left = round.everythingInTemp(); !left.isEmpty())
    faults << QStringLiteral("the clean run left in the temporary folder: ") + left.join(", ");

  Tally quick;
  Tally whole;
  QSet<QString> foldersSeen;
  qint64 killedLibraryMs = 0;  // every run of the killed library, together
  qint64 killedRunsMs = 0;     // what the killed runs lived, each up to its kill
  auto killRuns = [&](const char* kind, bool isWhole, Tally& tally) {
    const QString mode = isWhole ? QStringLiteral("whole") : QStringLiteral("quick");
    const qint64 scaleMs = isWhole ? clean.ms : clean.quickEndMs;
    const qint64 scaleEvents = isWhole ? clean.events : clean.quickEvents;
    // A run that ends before its moment gives no kill: the moment is drawn
    // again, within the shorter run that the rest of the library gives.
    double shorter = 1;
    for (int attempt = 0; tally.kills < kills && attempt < 3 * kills; ++attempt) {
      const double left = leftToRead(killedDb, isWhole);
      if (left <= 0) break;
      // Within about the time the rest would take, so that most kills land.
      const Moment moment = round.draw(qint64(double(scaleMs) * left * 0.6 * shorter) + 1000,
                                       qint64(double(scaleEvents) * left * 0.6 * shorter) + 2);
      const RunOutcome r = round.run(mode, killedDb, moment);
      killedLibraryMs += r.ms;
      if (!r.error.isEmpty()) faults << QStringLiteral("%1 run %2: %3").arg(kind).arg(attempt + 1).arg(r.error);
      // Each folder once, though a run killed before its sweep leaves it again.
      const QStringList present = round.recognitionFolders();
      int folders = 0;
      for (const QString& folder : present)
        if (!foldersSeen.contains(folder)) {
          foldersSeen.insert(folder);
          ++folders;
        }
      if (r.killed) {
        ++tally.kills;
        if (r.engines > 0) ++tally.duringRecognition;
        tally.foldersLeftByKills += folders;
        tally.outlived += int(r.outlived.size());
        for (const QString& p : r.outlived)
          faults << QStringLiteral("%1 kill %2: %3 outlived it").arg(kind).arg(tally.kills).arg(p);
      } else {
        ++tally.endedBeforeKill;
      }
      printKill(kind, r.killed ? tally.kills : 0, moment, r, folders, isWhole);
      if (!r.killed) shorter /= 2;
    }
    if (tally.kills < kills)
      faults << QStringLiteral("%1 kills made: %2 of the %3 asked").arg(kind).arg(tally.kills).arg(kills);
  };
  if (early > 0) {
    // Early kills of the first read: each run killed at the same moment,
    // which a run of the whole library always reaches.
    for (int number = 1; number <= early; ++number) {
      const Moment at{false, earlyMoment};
      const RunOutcome r = round.run(QStringLiteral("quick"), killedDb, at);
      killedLibraryMs += r.ms;
      // Up to its kill: the time this round then takes to see its
      // processes gone is none of the program's.
      if (r.killed) killedRunsMs += r.livedMs;
      if (!r.error.isEmpty()) faults << QStringLiteral("early run %1: %2").arg(number).arg(r.error);
      if (r.killed) ++quick.kills;
      if (r.killed && r.engines > 0) ++quick.duringRecognition;
      printKill("early", r.killed ? quick.kills : 0, at, r, 0, false);
    }
    if (quick.kills < early)
      faults << QStringLiteral("early kills made: %1 of the %2 asked").arg(quick.kills).arg(early);
  } else {
    killRuns("quick", false, quick);
    killRuns("whole", true, whole);
  }

  std::printf("the last run starts from: %s\n", qPrintable(suspicionsOf(killedDb)));
  const RunOutcome last =
      round.run(early > 0 ? QStringLiteral("quick") : QStringLiteral("whole"), killedDb, std::nullopt);
  killedLibraryMs += last.ms;
  if (!last.ended) faults << QStringLiteral("the last run did not end: ") + last.error;
  std::printf("last run: %.1f s (read from %lld ms)\n", double(last.ms) / 1000, static_cast<long long>(last.startedMs));
  const double timeRatio = double(killedLibraryMs) / double(std::max<qint64>(1, clean.ms));
  // The share of a killed run's time that its death lost.
  double deathCost = 0;
  if (early > 0) {
    constexpr double kMostLost = 0.5;
    constexpr double kLastRunBound = 1.2;
    // The clean read once more, now: on a shared machine the load moves
    // between the first clean read and the last run, and the two clean
    // reads around the killed ones stand for the machine over the round.
    qint64 cleanMs = clean.livedMs;
    const QString againDb = work + QStringLiteral("/clean-again.db");
    if (const QString error = surveyedLibrary(againDb, root); !error.isEmpty()) {
      faults << QStringLiteral("the survey for the second clean run failed: ") + error;
    } else {
      const RunOutcome again = round.run(QStringLiteral("quick"), againDb, std::nullopt);
      if (!again.ended) faults << QStringLiteral("the second clean run failed: ") + again.error;
      else cleanMs = (clean.livedMs + again.livedMs) / 2;
      std::printf("clean run again: %.1f s (the first %.1f s)\n", double(again.livedMs) / 1000,
                  double(clean.livedMs) / 1000);
    }
    const qint64 lostMs = killedRunsMs + last.livedMs - cleanMs;
    deathCost = double(lostMs) / double(std::max<qint64>(1, killedRunsMs));
    const double lastRatio = double(last.livedMs) / double(std::max<qint64>(1, cleanMs));
    std::printf("killed library: %.1f s in all against %.1f s clean (%.2fx); the killed runs lived %.1f s and %.1f s"
                " was lost: each death lost %.2f of what its run lived (at most %.2f); the last run took %.2fx the"
                " clean run (at most %.2fx)\n",
                double(killedLibraryMs) / 1000, double(cleanMs) / 1000, timeRatio, double(killedRunsMs) / 1000,
                double(lostMs) / 1000, deathCost, kMostLost, lastRatio, kLastRunBound);
    if (deathCost > kMostLost)
      faults << QStringLiteral("each death lost %1 of what its run lived, above %2")
                    .arg(deathCost, 0, 'f', 2)
                    .arg(kMostLost, 0, 'f', 2);
    if (lastRatio > kLastRunBound)
      faults << QStringLiteral("the last run took %1x the clean run, above %2x")
                    .arg(lastRatio, 0, 'f', 2)
                    .arg(kLastRunBound, 0, 'f', 2);
  }
  // Both libraries to the end of the files that fail by themselves.
  for (const QString& db : {cleanDb, killedDb})
    for (int retry = 0; retry < JobQueue::kAttemptLimit && retriesDue(db); ++retry) {
      const RunOutcome again =
          round.run(early > 0 ? QStringLiteral("quick") : QStringLiteral("whole"), db, std::nullopt);
      if (!again.ended) faults << QStringLiteral("a run for the retries did not end: ") + again.error;
    }

  // File for file, passage for passage.
  const Holding want = holdingOf(cleanDb);
  const Holding got = holdingOf(killedDb);
  int fileMismatches = 0;
  int setAside = 0;
  QStringList names = want.files.keys() + got.files.keys();
  names.removeDuplicates();
  names.sort();
  for (const QString& name : names) {
    const QString a = want.files.value(name, QStringLiteral("(absent)"));
    const QString b = got.files.value(name, QStringLiteral("(absent)"));
    if (a == b) continue;
    ++fileMismatches;
    const QStringList al = a.split('\n');
    const QStringList bl = b.split('\n');
    int at = 0;
    while (at < al.size() && at < bl.size() && al[at] == bl[at]) ++at;
    faults << QStringLiteral("file %1 differs at line %2 of %3/%4:\n    clean:  %5\n    killed: %6")
                  .arg(name)
                  .arg(at)
                  .arg(al.size())
                  .arg(bl.size())
                  .arg(at < al.size() ? al[at].left(160) : QStringLiteral("(end)"))
                  .arg(at < bl.size() ? bl[at].left(160) : QStringLiteral("(end)"));
  }
  QStringList jobs = want.jobs.keys() + got.jobs.keys();
  jobs.removeDuplicates();
  jobs.sort();
  int jobMismatches = 0;
  for (const QString& job : jobs) {
    const QString a = want.jobs.value(job, QStringLiteral("(none)"));
    const QString b = got.jobs.value(job, QStringLiteral("(none)"));
    if (a == b) continue;
    ++jobMismatches;
    if (b.startsWith(QLatin1String("failed")) && !a.startsWith(QLatin1String("failed"))) ++setAside;
    faults << QStringLiteral("job %1: clean %2, killed %3").arg(job, a.left(200), b.left(200));
  }
  if (want.queuedOrRunning > 0 || got.queuedOrRunning > 0)
    faults << QStringLiteral("jobs still waiting at the end: clean %1, killed %2").arg(want.queuedOrRunning).arg(got.queuedOrRunning);

  const QStringList leftover = round.everythingInTemp();
  if (!leftover.isEmpty()) faults << QStringLiteral("left in the temporary folder: ") + leftover.join(", ");
  collectOrphans();

  for (const QString& fault : faults) std::printf("MISMATCH %s\n", qPrintable(fault));
  if (keep) std::printf("work folder kept: %s\n", qPrintable(work));
  const bool ok = faults.isEmpty();
  std::printf(
      "seed %llu, %d files, %.0f s: quick-read kills %d of %d (%d during recognition), whole-run kills %d of %d (%d"
      " during recognition, %d runs in all ended before their moment); killed library %.2fx the clean run's time%s;"
      " %d files and %d jobs differ from the clean run, %d set aside that read there; recognition folders left by"
      " kills %d, at the end %d; processes outliving a kill %d: %s\n",
      static_cast<unsigned long long>(*seed), files, double(total.elapsed()) / 1000, quick.kills,
      early > 0 ? early : kills, quick.duringRecognition, whole.kills, early > 0 ? 0 : kills, whole.duringRecognition,
      quick.endedBeforeKill + whole.endedBeforeKill, timeRatio,
      early > 0 ? qPrintable(QStringLiteral(", each death lost %1 of its run").arg(deathCost, 0, 'f', 2)) : "",
      fileMismatches, jobMismatches, setAside, quick.foldersLeftByKills + whole.foldersLeftByKills,
      int(round.recognitionFolders().size()), quick.outlived + whole.outlived, ok ? "ok" : "over");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() == 4 && arguments[1] == QLatin1String("--child")) {
    try {
      return runChild(arguments[2], arguments[3]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the read failed: %s\n", e.what());
      return 4;
    }
  }
  return mainRound(arguments);
}
