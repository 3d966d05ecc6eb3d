// How long the program takes to close while big files are read.
//
// A library is made in a temporary folder: e-books and office files of
// megabytes of text each, scanned PDFs that need Tesseract and a dense PDF of
// many pages (the tests' in-flight library). Each round starts the real
// program (the Release build of `cartolan`, offscreen) on a fresh copy of the
// surveyed library, with the user's wish to have it read, so that it reads it
// as it starts: big files extracted and stored beside the window, pages
// recognised, PDFs read by its worker. Once the round's moment has come
// (recognition running and big files in flight; then one, two big files
// stored while others are read) the program is sent SIGTERM, which closes it
// as its window's close does, and the time until it and every process it
// started are gone is measured. The library is then opened as the next start
// opens it and checked: every stored file whole, every other file given back
// with no attempt counted.
//
// A round whose moment never came (no big file in flight when the program
// was signalled: the library was read before, or had nothing big to read)
// closed an idle program, which says nothing of a close while files are
// read: it is "missed", and run again, up to kTries times for each round.
// Only the rounds that caught their moment count towards the verdict.
//
// Prints each round (what was in flight, the close's time, the machine's
// load) and on its last line the slowest close, its ratio to 5 s and "ok" or
// "over" ("missed: over" when fewer rounds than asked caught their moment); exits
// non-zero when over, when a round kept missing or when a library was left
// unsound.
// Flags: --rounds N (6), --books N, --documents N (4 each), --chars N (of each
// e-book and office file, 4000000: a reader keeps 4 Mi characters of one),
// --scans N (2), --keep (the work folder stays; its path is printed).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <sys/prctl.h>

#include "../tests/support/in_flight_library.h"
#include "../tests/support/processes.h"
#include "../tests/support/run_task.h"
#include "data/cartolan_database.h"
#include "data/index_location.h"
#include "program_round.h"
#include "data/settings_repository.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"

namespace {

using namespace cartolan;

constexpr qint64 kTargetMs = 5000;
// The tries of one round to catch its moment.
constexpr int kTries = 3;

QString loadNow() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  return QString::fromLatin1(file.readAll().split(' ').value(0));
}

struct Reads {
  test::BigReads big;
  QString running;  // the files being read, by kind
};

Reads readsOf(const QString& libraryPath) {
  Reads reads{test::bigReadsOf(libraryPath), {}};
  try {
    sqlite::Connection db = sqlite::Connection::open(libraryPath);
    db.setBusyTimeout(1000);
    sqlite::Statement running = db.prepare(
        "SELECT j.pass || ':' || f.display_name FROM index_job j JOIN file f ON f.id = j.file_id"
        " WHERE j.state = 'running' ORDER BY f.display_name");
    QStringList names;
    while (running.step()) names << running.row().text(0);
    reads.running = names.join(u' ');
  } catch (const std::exception&) {
    // The program may hold the file while it writes: asked again.
  }
  return reads;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Cartolan"));
  QCoreApplication::setOrganizationName(QStringLiteral("Cartolan"));
  const QStringList args = app.arguments();
  const auto number = [&args](const char* flag, qint64 fallback) {
    const qsizetype at = args.indexOf(QLatin1String(flag));
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toLongLong() : fallback;
  };
  const int rounds = int(number("--rounds", 6));
  test::InFlightSizes sizes;
  sizes.books = int(number("--books", 4));
  sizes.documents = int(number("--documents", 4));
  sizes.charsPerFile = number("--chars", 4000000);
  sizes.scans = int(number("--scans", 2));
  sizes.densePages = 2000;
  const qint64 bigFiles = sizes.books + sizes.documents;

  QTemporaryDir work;
  work.setAutoRemove(!args.contains(QStringLiteral("--keep")));
  if (!work.isValid()) return 1;
  if (!work.autoRemove()) std::printf("work folder: %s\n", qPrintable(work.path()));
  const QString root = work.filePath(QStringLiteral("Library"));
  QDir().mkpath(root);
  const QList<test::InFlightFile> files = test::makeInFlightLibrary(root, sizes);
  if (files.isEmpty()) {
    std::printf("could not make the library\n");
    return 1;
  }

  // The surveyed library every round starts from.
  const QString model = work.filePath(QStringLiteral("model.db"));
  try {
    test::surveyInFlightLibrary(model, root);
  } catch (const std::exception& e) {
    std::printf("could not survey the library: %s\n", e.what());
    return 1;
  }

  qint64 slowest = 0;
  int unsound = 0;
  int ran = 0;
  int missed = 0;
  for (int round = 0, tries = 0; round < rounds && tries < rounds * kTries; ++tries) {
    const QString folder = work.filePath(QStringLiteral("round%1-%2").arg(round).arg(tries));
    std::optional<QProcessEnvironment> prepared = bench::programRound(folder, model);
    if (!prepared) return 1;
    const QString library = IndexLocation::standard().current();

    QProcess program;
    QProcessEnvironment& environment = *prepared;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.setStandardOutputFile(folder + "/program.log");
    program.setStandardErrorFile(folder + "/program.log", QIODevice::Append);
    // A round stopped midway leaves no read going on by itself.
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    program.start(QStringLiteral(CARTOLAN_EXE), {});
    if (!program.waitForStarted(30000)) {
      std::printf("the program did not start\n");
      return 1;
    }

    // The round's moment: recognition and big files in flight, then one, two
    // big files stored while others are read.
    const int stored = round % 3;
    Reads reads;
    bool caught = false;
    QElapsedTimer waiting;
    waiting.start();
    while (!caught && program.state() != QProcess::NotRunning && waiting.elapsed() < 600000) {
      reads = readsOf(library);
      const bool recognising = !test::childrenNamed(program.processId(), QStringLiteral("tesseract")).isEmpty();
      caught = reads.big.running > 0 && reads.big.done >= stored && (recognising || stored > 0);
      if (reads.big.done == bigFiles) break;
      if (!caught) program.waitForFinished(20);
    }
    if (program.state() == QProcess::NotRunning) {
      std::printf("round %d: the program ended by itself (see %s/program.log)\n", round, qPrintable(folder));
      return 1;
    }
    const qint64 wal = QFileInfo(library + QStringLiteral("-wal")).size();
    const QList<test::ProcessStat> before = test::descendantsOf(program.processId());
    const auto named = [&before](const char* name) {
      return std::count_if(before.begin(), before.end(),
                           [name](const test::ProcessStat& p) { return p.name == QLatin1String(name); });
    };
    const QString load = loadNow();

    std::map<qint64, test::ProcessStat> started;
    for (const test::ProcessStat& process : before) started[process.pid] = process;
    QElapsedTimer closing;
    closing.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    while (program.state() != QProcess::NotRunning && closing.elapsed() < 120000) {
      for (const test::ProcessStat& process : test::descendantsOf(program.processId()))
        started.emplace(process.pid, process);
      program.waitForFinished(5);
    }
    const qint64 programMs = closing.elapsed();
    while (closing.elapsed() < 120000 &&
           std::any_of(started.begin(), started.end(),
                       [](const auto& entry) { return test::stillRuns(entry.second); }))
      QThread::msleep(5);
    const qint64 closeMs = closing.elapsed();
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished();
    }

    QStringList faults;
    try {
      CartolanDatabase opened = CartolanDatabase::open(library);
      faults = test::faultsOfClosedLibrary(opened.connection(), files);
    } catch (const std::exception& e) {
      faults << QStringLiteral("the library does not open: ") + QString::fromUtf8(e.what());
    }
    const Reads after = readsOf(library);
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
      faults << QStringLiteral("the program ended with %1").arg(program.exitCode());
    // A close of a program that read nothing big is unsound all the same
    // when it leaves the library so; its time says nothing.
    if (!faults.isEmpty()) ++unsound;
    if (caught) {
      ++ran;
      slowest = std::max(slowest, closeMs);
    } else {
      ++missed;
    }
    std::printf(
        "round %d: %s; in flight %s (%lld of %lld big files stored, %lld tesseract, %lld workers, log %.1f MB);"
        " closed in %lld ms (program %lld ms), %lld big files stored then; load %s%s\n",
        round, caught ? "caught" : "missed", qPrintable(reads.running), static_cast<long long>(reads.big.done),
        static_cast<long long>(bigFiles), static_cast<long long>(named("tesseract")),
        static_cast<long long>(named("cartolan")), double(wal) / 1e6, static_cast<long long>(closeMs),
        static_cast<long long>(programMs), static_cast<long long>(after.big.done), qPrintable(load),
        faults.isEmpty() ? "" : qPrintable(QStringLiteral("\n  ") + faults.join(QStringLiteral("\n  "))));
    std::fflush(stdout);
    if (caught) ++round;
  }
  const bool tooFew = ran < rounds;
  const bool over = tooFew || slowest >= kTargetMs || unsound > 0;
  std::printf("close_in_flight: slowest close %lld ms of %d rounds that caught their moment (%d asked, %d missed),"
              " ratio %.2f to %lld ms, %d libraries unsound, load %s %s\n",
              static_cast<long long>(slowest), ran, rounds, missed, double(slowest) / double(kTargetMs),
              static_cast<long long>(kTargetMs), unsound, qPrintable(loadNow()),
              tooFew ? "missed: over" : over ? "over" : "ok");
  return over ? 1 : 0;
}
