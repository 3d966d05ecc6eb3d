// What a pulled sync page costs the window and the memory, for pages small in
// bytes but huge once parsed and for the largest pages the program applies,
// served by the tests' stand-in service on a thread of its own: a filing page
// of 120,000 empty items in about a megabyte and one of 4 MiB of tiny values
// (both refused before they are applied), a filing page of 49,000 new
// categories and a saved page of 49,000 favourites (both applied). For each,
// the longest gap between 10 ms ticks of the window's thread (target < 2 s,
// with room: < 500 ms) and the resident memory's growth (target < 100 MiB).
// Then a filing page of seven sealed notes of 4 MiB and a saved page of seven
// sources with a 4 MiB passage (both applied, some 28 MiB each): the memory's
// growth over the page's size, whose target is about the page held once as
// bytes and once parsed.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <memory>

#include "../tests/support/run_task.h"
#include "../tests/support/stand_in_service.h"
#include "data/cartolan_database.h"
#include "data/saved_repository.h"
#include "data/settings_repository.h"
#include "model/filing_inbox.h"
#include "model/filing_outbox.h"
#include "model/filing_sync.h"
#include "model/saved_sync.h"
#include "peak_resident.h"

namespace cartolan {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGapTargetMs = 500;
constexpr double kMemoryTargetMiB = 100;
// A page of big valid items: held as bytes and, while it is parsed, once more
// as JSON; before, it was held as text and bytes besides (4 to 5 times).
constexpr double kBigPageRatioTarget = 2.5;
// Whether the last line said "over": the exit status follows it.
bool g_over = false;

QCoro::Task<std::optional<QString>> token() { co_return QStringLiteral("bench"); }

QByteArray emptyItems(int n) {
  return "{\"categories\": [" + QByteArray("{},").repeated(n / 2) + "{}], \"file_tags\": [" +
         QByteArray("{},").repeated(n / 2) + "{}], \"cursor\": \"later\"}";
}
QByteArray tinyValues(qint64 bytes) {
  return "{\"notes\": [" + QByteArray("1,").repeated(bytes / 2) + "1], \"cursor\": \"later\"}";
}
QByteArray categories(int n) {
  QJsonArray items;
  for (int i = 0; i < n; ++i)
    items.append(QJsonObject{{"uid", QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'))},
                             {"name_hash", QStringLiteral("hash-%1").arg(i)},
                             {"sort", i},
                             {"updated_at", "2026-05-28T20:26:40.000Z"}});
  return QJsonDocument(QJsonObject{{"categories", items}, {"cursor", "later"}}).toJson(QJsonDocument::Compact);
}
QByteArray favourites(int n) {
  QJsonArray items;
  for (int i = 0; i < n; ++i)
    items.append(QJsonObject{{"dedup", QStringLiteral("source:title %1|").arg(i)},
                             {"kind", "source"},
                             {"title", QStringLiteral("Title %1").arg(i)},
                             {"updated_at", "2026-05-28T20:26:40.000Z"}});
  return QJsonDocument(QJsonObject{{"favorites", items}, {"cursor", "later"}}).toJson(QJsonDocument::Compact);
}

// A page of `count` valid items of `itemBytes` each: sealed notes for the
// filing half, saved sources with a long passage for the saved half.
QByteArray bigItems(bool filing, int count, qint64 itemBytes) {
  const QString filler(itemBytes, QLatin1Char('A'));
  QJsonArray items;
  for (int i = 0; i < count; ++i) {
    if (filing)
      items.append(QJsonObject{{"uid", QStringLiteral("note-%1").arg(i)},
                               {"target_kind", "none"},
                               {"enc_text", filler},
                               {"updated_at", 1780000000000.0 + i}});
    else
      items.append(QJsonObject{{"dedup", QStringLiteral("source:big %1|").arg(i)},
                               {"kind", "source"},
                               {"title", QStringLiteral("Big %1").arg(i)},
                               {"passage", filler},
                               {"updated_at", "2026-05-28T20:26:40.000Z"}});
  }
  return QJsonDocument(QJsonObject{{filing ? "notes" : "favorites", items}, {"cursor", "later"}})
      .toJson(QJsonDocument::Compact);
}

struct Measured {
  double gapMs = 0;
  double growthMiB = 0;
  double seconds = 0;
  QString outcome;
};

template <typename Run>
Measured measure(Run run) {
  QElapsedTimer clock;
  qint64 lastTick = -1, longestGap = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (lastTick >= 0) longestGap = qMax(longestGap, now - lastTick);
    lastTick = now;
  });
  const bench::PeakResident peak;
  clock.start();
  ticker.start();
  Measured measured;
  try {
    measured.outcome = run();
  } catch (const std::exception& error) {
    measured.outcome = QStringLiteral("refused: ") + QString::fromUtf8(error.what());
  }
  measured.seconds = clock.nsecsElapsed() / 1e9;
  ticker.stop();
  if (lastTick >= 0) longestGap = qMax(longestGap, clock.nsecsElapsed() - lastTick);
  measured.gapMs = longestGap / 1e6;
  measured.growthMiB = peak.growthBytes() / kMiB;
  return measured;
}

void BM_SyncPages(benchmark::State& state) {
  for (auto _ : state) {
    bool over = false;
    const auto report = [&](const char* name, const Measured& m) {
      std::printf("%-44s %6.2f s, longest gap %7.1f ms, memory +%6.1f MiB  (%s)\n", name, m.seconds, m.gapMs,
                  m.growthMiB, qPrintable(m.outcome.left(60)));
      over = over || m.gapMs > kGapTargetMs || m.growthMiB > kMemoryTargetMiB;
      state.counters[std::string(name).substr(0, 12) + "_gap_ms"] = m.gapMs;
    };
    const struct {
      const char* name;
      QByteArray page;
      bool filing;
    } pages[] = {
        {"filing: 120,000 empty items (refused)", emptyItems(120'000), true},
        {"filing: 4 MiB of tiny values (refused)", tinyValues(4LL * 1024 * 1024), true},
        {"filing: 49,000 new categories (applied)", categories(49'000), true},
        {"saved: 49,000 favourites (applied)", favourites(49'000), false},
    };
    for (const auto& p : pages) {
      QTemporaryDir dir;
      CartolanDatabase database = CartolanDatabase::open(dir.filePath(QStringLiteral("library.db")));
      test::StandInService service(test::StandInService::Thread::own);
      const QByteArray body = p.page;
      const QString path = p.filing ? QStringLiteral("/device/filing/") : QStringLiteral("/device/saved/");
      service.route("GET", path, [body](const test::StandInRequest&) {
        return test::StandInReply::text(200, body, "application/json");
      });
      const Measured m = measure([&]() -> QString {
        if (p.filing) {
          FilingNamesRef names(nullptr);
          FilingInbox inbox(database.connection(), names);
          FilingOutbox outbox(database.connection(), names);
          FilingSync sync([] { return token(); }, inbox, outbox, database.connection(), service.origin());
          const SyncOutcome outcome = test::runTask(sync.run());
          return QStringLiteral("received %1").arg(outcome.received);
        }
        SavedRepository saved(database.connection());
        SettingsRepository settings(database.connection());
        SavedSync sync([] { return token(); }, saved, settings, service.origin());
        const SyncOutcome outcome = test::runTask(sync.run());
        return QStringLiteral("received %1").arg(outcome.received);
      });
      report(p.name, m);
    }
    // A page of big valid items costs about its size: it is held once as
    // bytes, then once parsed, never as text besides. Served from a file, so
    // the stand-in's own copy does not count.
    double worstRatio = 0;
    for (const bool filing : {true, false}) {
      QTemporaryDir dir;
      CartolanDatabase database = CartolanDatabase::open(dir.filePath(QStringLiteral("library.db")));
      const QString pagePath = dir.filePath(QStringLiteral("page.json"));
      qint64 pageBytes = 0;
      {
        QFile file(pagePath);
        const QByteArray page = bigItems(filing, 7, 4LL * 1024 * 1024);
        pageBytes = page.size();
        if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size()) std::abort();
      }
      test::StandInService service(test::StandInService::Thread::own);
      test::StandInFileBody body;
      body.path = pagePath;
      body.length = pageBytes;
      service.reply("GET", filing ? QStringLiteral("/device/filing/") : QStringLiteral("/device/saved/"),
                    test::StandInReply::fromFile(200, body, "application/json"));
      const Measured m = measure([&]() -> QString {
        if (filing) {
          FilingNamesRef names(nullptr);
          FilingInbox inbox(database.connection(), names);
          FilingOutbox outbox(database.connection(), names);
          FilingSync sync([] { return token(); }, inbox, outbox, database.connection(), service.origin());
          const SyncOutcome outcome = test::runTask(sync.run());
          return QStringLiteral("reached %1, notes %2")
              .arg(outcome.reached)
              .arg(database.connection().queryInteger("SELECT count(*) FROM note"));
        }
        SavedRepository saved(database.connection());
        SettingsRepository settings(database.connection());
        SavedSync sync([] { return token(); }, saved, settings, service.origin());
        const SyncOutcome outcome = test::runTask(sync.run());
        return QStringLiteral("received %1").arg(outcome.received);
      });
      const double ratio = m.growthMiB * kMiB / double(pageBytes);
      worstRatio = qMax(worstRatio, ratio);
      std::printf("%-44s %6.2f s, page %5.1f MiB, memory +%6.1f MiB, %.2fx the page  (%s)\n",
                  filing ? "filing: 7 sealed notes of 4 MiB (applied)" : "saved: 7 sources of 4 MiB (applied)",
                  m.seconds, pageBytes / kMiB, m.growthMiB, ratio, qPrintable(m.outcome.left(60)));
      state.counters[filing ? "filing_big_ratio" : "saved_big_ratio"] = ratio;
    }
    over = over || worstRatio > kBigPageRatioTarget;
    std::printf("targets: longest gap < %.0f ms, memory growth < %.0f MiB, big pages < %.1fx their size\n",
                kGapTargetMs, kMemoryTargetMiB, kBigPageRatioTarget);
    std::printf("big page ratio %.2f\n%s\n", worstRatio, over ? "over" : "ok");
    g_over = over;
  }
}
BENCHMARK(BM_SyncPages)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace cartolan

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return cartolan::g_over ? 1 : 0;
}
