// Downloading a model pack from the stand-in service on 127.0.0.1: files made
// by the test, served whole, in ranges, or badly; what lands in the models
// folder, what is asked of the server and what the progress says.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <utility>

#include "data/gzip.h"
#include "model/model_downloader.h"
#include "model/network_probe.h"
#include "model/range_fetcher.h"
#include "support/bounded_run.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/settable_clock.h"
#include "support/stand_in_service.h"

namespace cartolan {

// GoogleTest finds this printer by argument-dependent lookup in the namespace of DownloadProgress,
// so it has to stay outside the unnamed namespace below; moved in there, failures would fall back
// to a dump of raw bytes. An unset file or message prints as "-". The value tests at the end also
// use it to label their rows.
void PrintTo(const DownloadProgress& p, std::ostream* os) {
  *os << "{running " << p.running << ", done " << p.done << ", this run " << p.thisRun << ", total " << p.total
      << ", file " << p.currentFile.value_or(QStringLiteral("-")).toStdString() << ", elapsed "
      << p.elapsed.count() << " ms, message " << p.message.value_or(QStringLiteral("-")).toStdString()
      << ", finished " << p.finished << "}";
}

namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::SettableClock;
using test::StandInDownloadFaults;
using test::StandInService;
using test::fileDownloads;

const QString kModelsPath = QStringLiteral("/cartolan/models/");
const QString kStopped = QStringLiteral("Stopped. It will carry on from here.");
const QString kReady = QStringLiteral("Meaning search is ready.");
const QString kChecksum =
    QStringLiteral("The downloaded file did not match its checksum and was discarded. Nothing was installed.");
// Together the files make 1,800,000 bytes, and several expected labels and counts follow from that
// sum. The weights have to stay larger than the offsets at which tests cut, stall or resume them,
// the largest being the stale part of 1,200,000 bytes.
constexpr qint64 kGraphSize = 300'000;
constexpr qint64 kWeightsSize = 1'500'000;
constexpr qint64 kMiB = 1024 * 1024;

// Answers with whatever status the test sets.
class StaticProbe final : public NetworkProbe {
 public:
  // Read when the downloader asks, not when it is built, so a test may change it through the
  // shared pointer between runs. Left alone, it lets the network check pass.
  NetworkStatus answer{NetworkKind::unmetered, std::nullopt};
  QCoro::Task<NetworkStatus> status() const override { co_return answer; }
};

// The fixed seed gives the same bytes in every run, so digests and failures can be reproduced, and
// different seeds give the two files different content. The buffer starts uninitialized, which
// holds only because the loop writes each position.
QByteArray randomBytes(qint64 size, quint32 seed) {
  QRandomGenerator random(seed);
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = char(random.generate() & 0xff);
  return bytes;
}

// Gives lower-case hex. The test with capital digests relies on that, since it turns this very
// text to upper case.
QString sha256(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike here.
// Tests that care about absence ask QFile::exists as well.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The assertions end only this helper, not the test that called it; the test goes on with the
// failure recorded. They also require the helper to return void. The file is closed on return, so
// its bytes can be read by the downloader right after.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(QDir().mkpath(served()));
    graph = randomBytes(kGraphSize, 1);
    weights = randomBytes(kWeightsSize, 2);
    writeAll(served() + QStringLiteral("/model.onnx"), graph);
    writeAll(served() + QStringLiteral("/weights.bin"), weights);
    // The graph is served as model.onnx but stored as graph.onnx, so expectations about requests
    // and expectations about the disk use different names for it. The weights have one name on
    // both sides. The digests are taken from the generated bytes, so these must exist before the
    // pack is built.
    pack = ModelPack{QStringLiteral("test-pack"), QStringLiteral("Test pack"),
                     {ModelFile{QStringLiteral("model.onnx"), QStringLiteral("graph.onnx"), kGraphSize, sha256(graph)},
                      ModelFile{QStringLiteral("weights.bin"), QStringLiteral("weights.bin"), kWeightsSize,
                                sha256(weights)}}};
    // Tests register further routes later, for one file or for this same pattern again, and count
    // on the newer route answering from then on.
    service.route("GET", kModelsPath + QStringLiteral("*"), fileDownloads(served()));
  }

  QString served() const { return m_dir.path() + QStringLiteral("/served"); }
  QString models() const { return m_dir.path() + QStringLiteral("/models"); }
  QString inModels(const QString& name) const { return models() + QLatin1Char('/') + name; }
  QString base() const { return service.origin() + kModelsPath; }

  // A downloader of `pack` into models(), recording every progress it publishes.
  ModelDownloader& downloader(std::shared_ptr<RangeFetcher> fetcher = nullptr) {
    // A test that passes no fetcher leaves this part null and gets the downloader's own choice;
    // the timeout tests pass one with short limits.
    ModelDownloadParts parts;
    parts.baseAddress = base();
    parts.fetcher = std::move(fetcher);
    parts.probe = probe;
    // The number is read at the moment the downloader asks, so a test can set it before or after
    // building the downloader. With no value the room is unknown, and the download goes ahead.
    parts.freeSpace = [this](QString) -> QCoro::Task<std::optional<qint64>> { co_return freeBytes; };
    parts.clock = clock.fn();
    // The assignment destroys the downloader made before, so a reference from an earlier call to
    // this method dangles afterwards. Tests that ask for a second one must not touch the first
    // again.
    m_downloader = std::make_unique<ModelDownloader>(models(), pack, std::move(parts));
    // The downloader is its own context object, so the connection goes away with it. The progress
    // is copied while the signal is being delivered, which keeps the list in publishing order. The
    // list is not cleared here: a test that runs several downloaders clears it itself if it counts
    // entries.
    QObject::connect(m_downloader.get(), &ModelDownloader::changed, m_downloader.get(),
                     [this] { published.append(m_downloader->progress()); });
    return *m_downloader;
  }

  // Blocks the test until the whole run is over. A test that has to act in the middle of a run
  // calls start itself and holds on to the task.
  void run(ModelDownloader& d, bool allowMetered = false) { runTask(d.start(allowMetered)); }

  // One entry for each request since the service began, as the file name, a space and the range
  // header. A request without a range keeps the bare space: "model.onnx " against "weights.bin
  // bytes=750000-". Entries pile up over runs, so loops look only at the tail or the last one.
  QList<QByteArray> rangesAsked() const {
    QList<QByteArray> ranges;
    for (const test::StandInRequest& request : service.requests())
      ranges.append(request.path.section(QLatin1Char('/'), -1).toUtf8() + ' ' + request.header("range"));
    return ranges;
  }

  QTemporaryDir m_dir;
  StandInService service;
  // Shared with each downloader the fixture builds, so changing its answer reaches one that
  // already exists.
  std::shared_ptr<StaticProbe> probe = std::make_shared<StaticProbe>();
  std::optional<qint64> freeBytes;  // unknown unless a test sets it
  SettableClock clock;
  QByteArray graph;
  QByteArray weights;
  ModelPack pack;
  QList<DownloadProgress> published;
  // Declared last so that it is destroyed first. Its callbacks reach into the list of progresses,
  // the clock, the free-space value and the service, all of which must outlive it.
  std::unique_ptr<ModelDownloader> m_downloader;
};

TEST_F(ModelDownload, InstallsATwoFilePackAndASecondStartAsksForNothing) {
  ModelDownloader& d = downloader();
  // Before a start the progress is the default value: not even the total is filled in, although
  // the pack is known.
  EXPECT_EQ(d.progress(), DownloadProgress{});
  EXPECT_TRUE(d.hostConfigured());

  run(d);

  EXPECT_EQ(readAll(inModels(QStringLiteral("graph.onnx"))), graph);
  EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
  EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("graph.onnx.part"))));
  EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("weights.bin.part"))));
  EXPECT_EQ(readAll(inModels(QStringLiteral("installed-pack.txt"))), QByteArray("test-pack"));
  // The files are fetched in the order of the pack, and with nothing on disk neither request
  // carries a range.
  EXPECT_EQ(rangesAsked(), (QList<QByteArray>{"model.onnx ", "weights.bin "}));

  const DownloadProgress& last = d.progress();
  EXPECT_TRUE(last.finished);
  EXPECT_FALSE(last.running);
  EXPECT_EQ(last.done, kGraphSize + kWeightsSize);
  EXPECT_EQ(last.total, kGraphSize + kWeightsSize);
  EXPECT_EQ(last.message, kReady);
  EXPECT_EQ(last.percent(), 100);

  // Every progress in between is a running one, counting up within the pack.
  ASSERT_GE(published.size(), 4);
  EXPECT_EQ(published.first().done, 0);
  EXPECT_TRUE(published.first().running);
  qint64 before = 0;
  // The last entry is left out because it is the finished one, which no longer counts as running.
  for (qsizetype i = 0; i + 1 < published.size(); ++i) {
    const DownloadProgress& p = published.at(i);
    EXPECT_TRUE(p.running) << i;
    EXPECT_GE(p.done, before) << i;
    // Holds only because the models folder was empty at the start. With bytes from an earlier run,
    // done would be ahead of thisRun by that amount.
    EXPECT_EQ(p.done, p.thisRun) << i;
    EXPECT_LE(p.done, p.total) << i;
    before = p.done;
  }
  EXPECT_EQ(published.at(published.size() - 2).currentFile, QStringLiteral("weights.bin"));

  published.clear();
  run(d);
  // The count covers both runs, so 2 means the second start sent nothing: both files were on disk
  // with their full length.
  EXPECT_EQ(service.requests().size(), 2);
  EXPECT_TRUE(d.progress().finished);
  EXPECT_EQ(d.progress().message, kReady);
}

TEST_F(ModelDownload, CarriesOnFromAHalfPartFile) {
  ASSERT_TRUE(QDir().mkpath(models()));
  writeAll(inModels(QStringLiteral("graph.onnx")), graph);
  const qint64 half = kWeightsSize / 2;
  writeAll(inModels(QStringLiteral("weights.bin.part")), weights.left(half));
  ModelDownloader& d = downloader();

  // Complete files and usable parts both count: 300,000 + 750,000 = 1,050,000 bytes.
  EXPECT_EQ(runTask(d.bytesOnDisk()), kGraphSize + half);
  run(d);

  // The finished graph is not asked for at all, and the weights are asked for from byte 750,000 to
  // the end, the first byte that is missing.
  EXPECT_EQ(rangesAsked(), (QList<QByteArray>{"weights.bin bytes=" + QByteArray::number(half) + "-"}));
  EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
  ASSERT_FALSE(published.isEmpty());
  EXPECT_EQ(published.first().done, kGraphSize + half);
  // Bytes from an earlier run count as done but not as arrived in this run. The pace is worked out
  // from thisRun, so counting them there would make it far too high.
  EXPECT_EQ(published.first().thisRun, 0);
  EXPECT_TRUE(d.progress().finished);
}

TEST_F(ModelDownload, AServerThatIgnoresTheRangeStartsTheFileAgain) {
  ASSERT_TRUE(QDir().mkpath(models()));
  writeAll(inModels(QStringLiteral("graph.onnx")), graph);
  // Not the file's bytes: appended to, they would fail the digest.
  const qint64 stale = 1'200'000;
  // Shorter than the 1,500,000 bytes of the file, so the downloader takes it for a usable
  // beginning and asks for the rest. Its content is not looked at until the digest at the end.
  writeAll(inModels(QStringLiteral("weights.bin.part")), QByteArray(stale, 'z'));
  service.route("GET", kModelsPath + QStringLiteral("weights.bin"),
                fileDownloads(served(), StandInDownloadFaults{.ignoreRange = true}));
  ModelDownloader& d = downloader();

  run(d);

  EXPECT_EQ(rangesAsked(), (QList<QByteArray>{"weights.bin bytes=" + QByteArray::number(stale) + "-"}));
  EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
  EXPECT_TRUE(d.progress().finished);
  ASSERT_GE(published.size(), 3);
  EXPECT_EQ(published.at(1).done, kGraphSize + stale);  // the file's fetch begins with what is on disk
  EXPECT_LT(published.at(2).done, kGraphSize + stale);  // and drops back with the first chunk
  // The 1,200,000 stale bytes have left the count, so beyond the graph only what came in this run
  // remains. If they had been kept, the two sides would differ by that amount.
  EXPECT_EQ(published.at(2).done, kGraphSize + published.at(2).thisRun);
}

// A ranged reply that does not carry on where the ".part" file ends is never
// appended: the file starts again from its first byte, in the same run.
TEST_F(ModelDownload, ARangedReplyThatDoesNotCarryOnStartsTheFileAgainOnce) {
  // The cases share one route for both requests they expect. The faults bite on the ranged
  // request, while the plain request that follows gets the whole file.
  const qint64 held = 500'000;
  const struct {
    const char* name;
    StandInDownloadFaults faults;
  } cases[] = {
      {"a 206 that starts at another byte", StandInDownloadFaults{.wrongStart = 1000}},
      {"a 206 that starts at the file's first byte", StandInDownloadFaults{.wrongStart = 0}},
      {"a 416: the range is past the served file", StandInDownloadFaults{.rangeStatus = 416}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs the same starting point, and the case before has left an installed file,
    // which would be accepted by its length without a request.
    ASSERT_TRUE(QDir(models()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(models()));
    writeAll(inModels(QStringLiteral("graph.onnx")), graph);
    writeAll(inModels(QStringLiteral("weights.bin.part")), weights.left(held));
    service.route("GET", kModelsPath + QStringLiteral("weights.bin"), fileDownloads(served(), c.faults));
    const qsizetype askedBefore = service.requests().size();
    published.clear();
    ModelDownloader& d = downloader();
    const test::HeapGrowth heap;

    run(d);

    // The file has only 1.5 million bytes, so this bound leaves ample room for buffers and still
    // catches a run that piles up replies.
    EXPECT_LT(heap.peakBytes(), 16 * kMiB);
    // Exactly two requests: the one that tried to carry on and one from the start. A third would
    // mean that the fresh start can repeat itself.
    EXPECT_EQ(rangesAsked().mid(askedBefore),
              (QList<QByteArray>{"weights.bin bytes=" + QByteArray::number(held) + "-", "weights.bin "}));
    EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
    EXPECT_EQ(d.progress().message, kReady);
    EXPECT_TRUE(d.progress().finished);
    // The bytes held were counted once, then given up.
    ASSERT_GE(published.size(), 3);
    // The second entry still counts the part, 300,000 + 500,000 = 800,000. The third falls back to
    // 300,000, so a progress bar may go backwards here, and that is intended behaviour to keep.
    EXPECT_EQ(published.at(1).done, kGraphSize + held);
    EXPECT_EQ(published.at(2).done, kGraphSize);
  }
}

TEST_F(ModelDownload, AServerThatNeverCarriesOnIsGivenUpAfterOneFreshStart) {
  ASSERT_TRUE(QDir().mkpath(models()));
  writeAll(inModels(QStringLiteral("graph.onnx")), graph);
  writeAll(inModels(QStringLiteral("weights.bin.part")), weights.left(500'000));
  // Every reply, also to a request without a range, is a part from byte 100.
  service.route("GET", kModelsPath + QStringLiteral("weights.bin"), [this](const test::StandInRequest&) {
    // The reply is consistent in itself: bytes 100 to 1,499,999 are 1,499,900 bytes, as its header
    // says. What rules it out is that it starts neither at 500,000 for the first request nor at 0
    // for the second.
    test::StandInFileBody body;
    body.path = served() + QStringLiteral("/weights.bin");
    body.from = 100;
    body.length = kWeightsSize - 100;
    return test::StandInReply::fromFile(206, body).withHeader(
        "content-range", "bytes 100-" + QByteArray::number(kWeightsSize - 1) + "/" + QByteArray::number(kWeightsSize));
  });
  ModelDownloader& d = downloader();

  run(d);

  // A 206 is a proper answer to a ranged request, but not to the second one, which asked for no
  // range. That is why the message names it like an unexpected status.
  EXPECT_EQ(d.progress().message, QStringLiteral("The server answered 206 for weights.bin."));
  EXPECT_EQ(rangesAsked(), (QList<QByteArray>{"weights.bin bytes=500000-", "weights.bin "}));
  EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("weights.bin"))));
  // The old part was given up for the fresh start, and nothing of the second reply took its place,
  // so the next run begins at the first byte.
  EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("weights.bin.part"))));
  EXPECT_EQ(d.progress().done, kGraphSize);

  // A sound server afterwards: the file comes whole and is verified.
  service.route("GET", kModelsPath + QStringLiteral("weights.bin"), fileDownloads(served()));
  // The same downloader can be started again after a failed run; no new object is needed.
  run(d);
  EXPECT_EQ(d.progress().message, kReady);
  EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
}

TEST_F(ModelDownload, TrustsCompleteFilesOfTheRightLengthAndVerifiesAFullPartWithoutAsking) {
  ASSERT_TRUE(QDir().mkpath(models()));
  // Right length, wrong bytes: a complete file is not checked again.
  const QByteArray otherGraph(kGraphSize, 'g');
  writeAll(inModels(QStringLiteral("graph.onnx")), otherGraph);
  // Every byte is there and only the check and the final name are missing, as when a run ended
  // just before verifying.
  writeAll(inModels(QStringLiteral("weights.bin.part")), weights);
  ModelDownloader& d = downloader();

  run(d);

  // A range starting at the file's end would have nothing to fetch, so the full part goes straight
  // to the digest check and from there to its final name.
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_EQ(readAll(inModels(QStringLiteral("graph.onnx"))), otherGraph);
  EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
  EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("weights.bin.part"))));
  EXPECT_TRUE(d.progress().finished);
}

TEST_F(ModelDownload, ReplacesACompleteFileOfTheWrongLengthAndDropsAPartLongerThanTheFile) {
  ASSERT_TRUE(QDir().mkpath(models()));
  writeAll(inModels(QStringLiteral("graph.onnx")), graph.left(1000));
  // Four bytes too long. No rest could make it the right file, so it is dropped and the file is
  // fetched without a range.
  writeAll(inModels(QStringLiteral("weights.bin.part")), weights + "more");
  ModelDownloader& d = downloader();
  // Neither is kept, so neither counts.
  EXPECT_EQ(runTask(d.bytesOnDisk()), 0);

  run(d);

  EXPECT_EQ(rangesAsked(), (QList<QByteArray>{"model.onnx ", "weights.bin "}));
  EXPECT_EQ(readAll(inModels(QStringLiteral("graph.onnx"))), graph);
  EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
  EXPECT_TRUE(d.progress().finished);
  // Had the overlong part been counted, done would have started above the size of its file.
  for (const DownloadProgress& p : published) EXPECT_LE(p.done, p.total);
}

TEST_F(ModelDownload, AFlippedByteDiscardsThePartAndInstallsNothing) {
  service.route("GET", kModelsPath + QStringLiteral("model.onnx"),
                fileDownloads(served(), StandInDownloadFaults{.flipAt = 12'345}));
  ModelDownloader& d = downloader();

  run(d);

  EXPECT_EQ(d.progress().message, kChecksum);
  EXPECT_FALSE(d.progress().running);
  EXPECT_FALSE(d.progress().finished);
  EXPECT_EQ(d.progress().done, 0);
  // The run ends with the first file that fails its digest, so the weights are not requested any
  // more.
  EXPECT_EQ(rangesAsked(), (QList<QByteArray>{"model.onnx "}));
  // No file of any kind may remain, which covers the part as well as the marker that names the
  // installed pack. A rejected part left behind would be the start of the next download.
  EXPECT_TRUE(QDir(models()).entryList(QDir::Files).isEmpty()) << QDir(models()).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
}

TEST_F(ModelDownload, KeepsWhatArrivedWhenTheBodyEndsEarly) {
  constexpr qint64 kArrived = 700'000;
  // Both cases deliver 700,000 of 1,500,000 bytes and differ in how the reply ends. The second has
  // no exact sentence, because its reason comes from the network layer; the test then checks only
  // the frame around it.
  const struct {
    const char* name;
    StandInDownloadFaults faults;
    QString message;
  } cases[] = {
      {"ends cleanly, short", StandInDownloadFaults{.endAfter = kArrived},
       QStringLiteral("The connection dropped part-way through weights.bin. What arrived is kept — start again to "
                      "carry on.")},
      {"connection closed", StandInDownloadFaults{.closeAfter = kArrived}, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(models()).removeRecursively();
    published.clear();
    service.route("GET", kModelsPath + QStringLiteral("weights.bin"), fileDownloads(served(), c.faults));
    ModelDownloader& d = downloader();

    run(d);

    const std::optional<QString> message = d.progress().message;
    ASSERT_TRUE(message);
    if (!c.message.isEmpty()) {
      EXPECT_EQ(*message, c.message);
    } else {
      EXPECT_TRUE(message->startsWith(QStringLiteral("The download stopped: "))) << message->toStdString();
      EXPECT_TRUE(message->endsWith(QStringLiteral(". What arrived is kept."))) << message->toStdString();
      // The reason is placed inside a sentence that adds its own full stop, so one that already
      // ends in a full stop must lose it first.
      EXPECT_FALSE(message->contains(QStringLiteral(".."))) << message->toStdString();
    }
    EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin.part"))), weights.left(kArrived));
    // The final progress is taken from what is kept on disk: 300,000 + 700,000. The count for this
    // run goes back to 0 at the same time, although bytes did arrive.
    EXPECT_EQ(d.progress().done, kGraphSize + kArrived);
    EXPECT_EQ(d.progress().thisRun, 0);
    EXPECT_FALSE(d.progress().running);
    // The marker is for a complete pack; one finished file out of two does not earn it.
    EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("installed-pack.txt"))));
  }
}

TEST_F(ModelDownload, StopsWritingAtTheFilesSizeWhenTheServerSendsMore) {
  const struct {
    const char* name;
    StandInDownloadFaults faults;
    std::optional<QString> message;
  } cases[] = {
      // The bytes the file should have, then more: the file is whole and right.
      {"extra bytes after the file", StandInDownloadFaults{.extraBytes = 3 * kMiB}, kReady},
      // A wrong file, and more of it: the digest turns it away.
      {"a wrong byte and extra bytes", StandInDownloadFaults{.flipAt = 10, .extraBytes = 3 * kMiB}, kChecksum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(models()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(models()));
    published.clear();
    service.route("GET", kModelsPath + QStringLiteral("weights.bin"), fileDownloads(served(), c.faults));
    ModelDownloader& d = downloader();
    // Watches the file while it grows.
    qint64 longest = 0;
    // A second listener beside the recording one. It reads the length of the part from disk at
    // each published progress, so it would see a part that grows past the file's size and is
    // trimmed later. Once the part is gone its size reads as 0, and qMax keeps the largest value
    // seen.
    QObject::connect(&d, &ModelDownloader::changed, &d, [&] {
      longest = qMax(longest, QFileInfo(inModels(QStringLiteral("weights.bin.part"))).size());
    });

    run(d);

    EXPECT_EQ(d.progress().message, c.message);
    EXPECT_LE(longest, kWeightsSize);
    for (const DownloadProgress& p : published) EXPECT_LE(p.done, p.total);
    // The case with the wrong byte installs nothing, so there is no file to compare.
    if (d.progress().finished) {
      EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
    }
  }
}

TEST_F(ModelDownload, StopInMidFilePublishesTwiceAndKeepsThePart) {
  constexpr qint64 kArrived = 500'000;
  // The server goes quiet: the run is waiting for a chunk that never comes.
  service.route("GET", kModelsPath + QStringLiteral("weights.bin"),
                fileDownloads(served(), StandInDownloadFaults{.silentAfter = kArrived}));
  ModelDownloader& d = downloader();
  QCoro::Task<void> running = d.start(false);
  // At 800,000 bytes the server has sent all it will send, so no progress can slip in between
  // taking the count below and the stop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.progress().done == kGraphSize + kArrived; }, 60000));
  const qsizetype before = published.size();

  d.stop();
  runTask(std::move(running));

  // A stop publishes once at once, so that the window reacts without delay, and once more when the
  // run has really ended and the kept bytes are known.
  ASSERT_EQ(published.size(), before + 2);
  // The first of the two carries nothing but the message: done and total are both 0, because the
  // disk has not been looked at yet.
  DownloadProgress atOnce;
  atOnce.message = kStopped;
  EXPECT_EQ(published.at(before), atOnce);
  DownloadProgress real;
  real.done = kGraphSize + kArrived;
  real.total = kGraphSize + kWeightsSize;
  real.message = kStopped;
  // Compared as a whole value, so the elapsed time has to be 0 too. It is, because this test does
  // not move the clock.
  EXPECT_EQ(published.at(before + 1), real);
  EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin.part"))), weights.left(kArrived));
  // Without this the stopped download could leave a connection waiting on the silent server.
  EXPECT_TRUE(service.waitForClose(service.requests().last().connection));
}

TEST_F(ModelDownload, AStartRightAfterAStopWaitsForTheStoppedRun) {
  // Slow enough to stop part-way through on any machine.
  service.route("GET", kModelsPath + QStringLiteral("weights.bin"),
                fileDownloads(served(), StandInDownloadFaults{.bytesPerSecond = 400'000}));
  // At 400,000 bytes a second the weights take nearly four seconds, which leaves time to stop once
  // the first of them have arrived.
  ModelDownloader& d = downloader();
  QCoro::Task<void> first = d.start(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.progress().done > kGraphSize; }, 60000));
  // Changed while the slow reply is still running. The reply under way keeps its pace, and the
  // request of the second run gets the fast one.
  service.route("GET", kModelsPath + QStringLiteral("weights.bin"), fileDownloads(served()));

  // There is no pause between stop and start, so the first run has not wound down yet. If the
  // second did not wait for it, two runs could write to the same part file.
  d.stop();
  QCoro::Task<void> second = d.start(false);
  runTask(std::move(second));
  // The second task is awaited first on purpose: it can finish only after the stopped run has
  // ended, so this call finds the first one done.
  runTask(std::move(first));

  EXPECT_TRUE(d.progress().finished);
  EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
  // The stopped run's own end comes before anything of the second run.
  qsizetype stops = 0;
  // Stays -1 until both stop messages have been seen, then holds the index of the next entry. A
  // stop message after that index is set means that the runs overlapped.
  qsizetype firstOfSecond = -1;
  for (qsizetype i = 0; i < published.size(); ++i) {
    if (published.at(i).message == kStopped) {
      ++stops;
      EXPECT_EQ(firstOfSecond, -1) << "stop published at " << i << " after the second run began";
    } else if (stops == 2 && firstOfSecond < 0) {
      firstOfSecond = i;
    }
  }
  EXPECT_EQ(stops, 2);
  ASSERT_GE(firstOfSecond, 0);
  // The entry just before the second run is the later of the two stop messages, the one with real
  // counts. Taking off the graph leaves the bytes kept of the weights, and the second run must
  // start and ask from exactly there.
  const qint64 kept = published.at(firstOfSecond - 1).done - kGraphSize;
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, kWeightsSize);
  EXPECT_EQ(published.at(firstOfSecond).done, kGraphSize + kept);
  EXPECT_EQ(rangesAsked().last(), "weights.bin bytes=" + QByteArray::number(kept) + "-");
}

TEST_F(ModelDownload, StatusesOtherThan200Or206AreNamed) {
  for (const int status : {404, 500}) {
    SCOPED_TRACE(status);
    service.route("GET", kModelsPath + QStringLiteral("*"),
                  fileDownloads(served(), StandInDownloadFaults{.status = status}));
    ModelDownloader& d = downloader();
    run(d);
    EXPECT_EQ(d.progress().message, QStringLiteral("The server answered %1 for model.onnx.").arg(status));
    EXPECT_FALSE(d.progress().running);
    // The body of an error reply must not be written to the part, or the next start would carry on
    // from the text of an error page.
    EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("graph.onnx.part"))));
  }
}

TEST_F(ModelDownload, ChecksBeforeFetchingPublishTheirSentenceAndFetchNothing) {
  // 1,800,000 bytes are 1.72 MiB, which the label rounds to 2.
  const QString needs = QStringLiteral("2 MB");
  // The two cases about room bracket the reserve kept free: 150 MiB are refused although the pack
  // needs under 2, and 203 MiB are enough. The offline case has mobile data allowed, which shows
  // that this permission does not get past a missing connection.
  const struct {
    const char* name;
    NetworkStatus network;
    bool allowMetered;
    std::optional<qint64> free;
    std::optional<QString> message;  // none: the download goes ahead
  } cases[] = {
      {"too little room", {NetworkKind::unmetered, std::nullopt}, false, 150 * kMiB,
       QStringLiteral("There is not enough room: 2 MB to download and 150 MB free. Free up some space and try again.")},
      {"room for the pack and the headroom", {NetworkKind::unmetered, std::nullopt}, false, 203 * kMiB, std::nullopt},
      {"mobile data without permission", {NetworkKind::metered, QStringLiteral("cellular")}, false, std::nullopt,
       QStringLiteral("You are on mobile data. This download is 2 MB — turn on “Download over mobile data” to fetch "
                      "it anyway.")},
      {"mobile data allowed", {NetworkKind::metered, QStringLiteral("cellular")}, true, std::nullopt, std::nullopt},
      {"offline", {NetworkKind::offline, std::nullopt}, true, std::nullopt,
       QStringLiteral("No connection. The download needs 2 MB, and it will carry on from where it stopped when you "
                      "are back online.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(models()).removeRecursively();
    // The service counts over all cases, so each is measured from here: no request when refused,
    // two when the pack is fetched.
    const qsizetype asked = service.requests().size();
    probe->answer = c.network;
    freeBytes = c.free;
    ModelDownloader& d = downloader();
    EXPECT_EQ(d.pack().sizeLabel(), needs);

    run(d, c.allowMetered);

    if (c.message) {
      EXPECT_EQ(d.progress().message, c.message);
      EXPECT_FALSE(d.progress().running);
      EXPECT_EQ(d.progress().thisRun, 0);
      EXPECT_EQ(service.requests().size(), asked);
    } else {
      EXPECT_TRUE(d.progress().finished);
      EXPECT_EQ(service.requests().size(), asked + 2);
    }
  }
}

TEST_F(ModelDownload, WithoutAnOriginOrDigestsNothingIsFetched) {
  ModelPack noDigest = pack;
  // One missing digest out of two is enough to refuse the whole pack; the other file keeps its
  // digest.
  noDigest.files[0].sha256.clear();
  const struct {
    const char* name;
    QString base;
    ModelPack pack;
  } cases[] = {
      {"the placeholder origin", QStringLiteral("https://REPLACE-ME/cartolan/models/"), pack},
      {"no digest", base(), noDigest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because the address varies by case, which the fixture's helper does not allow.
    // No progress is recorded here.
    ModelDownloadParts parts;
    parts.baseAddress = c.base;
    parts.probe = probe;
    ModelDownloader d(models(), c.pack, parts);
    EXPECT_FALSE(d.hostConfigured());
    runTask(d.start(false));
    DownloadProgress refused;
    // Apart from the message this is the default progress, so the refusal comes before the total
    // is filled in.
    refused.message = QStringLiteral("No download host is configured in this build.");
    EXPECT_EQ(d.progress(), refused);
  }
  EXPECT_TRUE(service.requests().isEmpty());
  // A refused start leaves no trace on disk, not even an empty folder.
  EXPECT_FALSE(QFileInfo::exists(models()));
}

// Published digests come in either case; they are the same digest.
TEST_F(ModelDownload, ADigestInCapitalsIsTheSameDigest) {
  // Has to happen before the downloader is built, since the pack is handed over at that point.
  for (ModelFile& file : pack.files) file.sha256 = file.sha256.toUpper();
  ModelDownloader& d = downloader();
  EXPECT_TRUE(d.hostConfigured());

  run(d);

  EXPECT_EQ(d.progress().message, kReady);
  EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);

  // A wrong digest in capitals is still wrong.
  ASSERT_TRUE(QDir(models()).removeRecursively());
  // A digest of different data, so the comparison fails for its value and not for its case. The
  // folder was emptied just before, because an installed file of the right length is accepted
  // without a check.
  pack.files[0].sha256 = sha256("other bytes").toUpper();
  ModelDownloader& wrong = downloader();
  run(wrong);
  EXPECT_EQ(wrong.progress().message, kChecksum);
}

TEST_F(ModelDownload, AServerThatNeverAnswersTimesOutAndKeepsWhatIsThere) {
  ASSERT_TRUE(QDir().mkpath(models()));
  writeAll(inModels(QStringLiteral("graph.onnx.part")), graph.left(1000));
  service.reply("GET", kModelsPath + QStringLiteral("*"), test::StandInReply::neverAnswer());
  // The limit on waiting for an answer is shortened to keep the test quick, and the message
  // repeats it in milliseconds.
  ModelDownloader& d = downloader(std::make_shared<IoRangeFetcher>(300ms));

  run(d);

  EXPECT_EQ(d.progress().message,
            QStringLiteral("The download stopped: the server did not answer within 300 ms. What arrived is kept."));
  // The part from before the run is neither lost nor counted as new when no reply comes.
  EXPECT_EQ(d.progress().done, 1000);
  EXPECT_EQ(readAll(inModels(QStringLiteral("graph.onnx.part"))), graph.left(1000));
}

// A server that falls silent part-way through a file holds the download no
// longer than the silence limit: the run stops saying so, what arrived is
// kept, and the next start (a downloader made afresh, as after a restart)
// carries on from there to the whole file, checked against its digest.
TEST_F(ModelDownload, ASilentServerStopsTheDownloadAndTheNextStartCarriesOn) {
  constexpr qint64 kArrived = 64 * 1024;
  ASSERT_TRUE(QDir().mkpath(models()));
  writeAll(inModels(QStringLiteral("graph.onnx")), graph);
  // Holds two handlers and picks by a flag: std::exchange gives back the old value and clears it,
  // so the first request gets the silent reply and each later one the sound reply. The lambda must
  // be mutable because the flag lives in its capture.
  service.route("GET", kModelsPath + QStringLiteral("weights.bin"),
                [silent = fileDownloads(served(), StandInDownloadFaults{.silentAfter = kArrived}),
                 whole = fileDownloads(served()), first = true](const test::StandInRequest& request) mutable {
                  if (!std::exchange(first, false)) return whole(request);
                  return silent(request);
                });
  // The first limit, for the answer to begin, stays at its default; only the second, for silence
  // within a body, is shortened. The head and 64 KiB arrive promptly here, so only the second can
  // end the run.
  ModelDownloader& d = downloader(std::make_shared<IoRangeFetcher>(IoRangeFetcher::kTimeout, 3s));
  QElapsedTimer took;
  took.start();

  run(d);

  // A lower bound only. It shows that the run waited out the limit instead of failing early, while
  // an upper bound would depend on the machine.
  EXPECT_GE(took.elapsed(), 3000);
  EXPECT_EQ(d.progress().message,
            QStringLiteral("The download stopped: the server sent nothing for 3 s. What arrived is kept."));
  EXPECT_FALSE(d.progress().running);
  EXPECT_FALSE(d.progress().finished);
  // Every byte that came before the silence is kept, and the next start
  // carries on after it.
  const QByteArray kept = readAll(inModels(QStringLiteral("weights.bin.part")));
  EXPECT_EQ(kept, weights.left(kArrived));
  EXPECT_EQ(d.progress().done, kGraphSize + kept.size());
  EXPECT_TRUE(service.waitForClose(service.requests().last().connection));

  // The first downloader is destroyed here and nothing of it carries over, so the new one has only
  // the part on disk to go by.
  ModelDownloader& again = downloader();
  run(again);

  EXPECT_EQ(again.progress().message, kReady);
  EXPECT_TRUE(again.progress().finished);
  EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
  EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("weights.bin.part"))));
  EXPECT_EQ(rangesAsked().last(), "weights.bin bytes=" + QByteArray::number(kArrived) + "-");
}

// A network that wants a sign-in first answers every address with a page of
// its own; a server may send another length or another range than the file's.
// None of it is kept: the ".part" file stays as it was, and the next start
// against the real server carries on from it and installs the pack.
TEST_F(ModelDownload, AReplyThatIsNotTheFileKeepsNothingAndTheNextStartWorks) {
  constexpr qint64 kHave = 100'000;
  const QByteArray portal = "<html><head><title>Sign in</title></head><body>Sign in to use this network.</body></html>";
  // The text has 14 bytes, which the message sets against the 1,500,000 expected. The third reply
  // is the subtle one: it starts at byte 100,000, just where the part ends, and only the total of
  // 9,999,999 in its header shows that it belongs to another file.
  const struct {
    const char* name;
    test::StandInReply reply;
    QString message;
  } cases[] = {
      {"a sign-in page", test::StandInReply::text(200, portal, "text/html; charset=utf-8"),
       "The download stopped: the server sent a web page instead of the file (a network may want you to sign in "
       "first). What arrived is kept."},
      {"a text of another length", test::StandInReply::text(200, "Please log in.", "text/plain"),
       "The download stopped: the server sent 14 bytes of text for a file of 1500000. What arrived is kept."},
      {"a range of another file",
       test::StandInReply::text(206, QByteArray(1000, 'x'), "application/octet-stream")
           .withHeader("content-range", "bytes 100000-100999/9999999"),
       "The download stopped: the server sent a part of another file. What arrived is kept."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(models()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(models()));
    writeAll(inModels(QStringLiteral("graph.onnx")), graph);
    writeAll(inModels(QStringLiteral("weights.bin.part")), weights.left(kHave));
    // The route covers both files, but the graph is already complete, so the weights are the one
    // file that meets this reply.
    service.route("GET", kModelsPath + QStringLiteral("*"),
                  [reply = c.reply](const test::StandInRequest&) { return reply; });

    ModelDownloader& d = downloader();
    run(d);
    EXPECT_EQ(d.progress().message, c.message);
    EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin.part"))), weights.left(kHave));

    service.route("GET", kModelsPath + QStringLiteral("*"), fileDownloads(served()));
    ModelDownloader& again = downloader();
    run(again);
    EXPECT_EQ(again.progress().message, kReady);
    EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
    EXPECT_EQ(rangesAsked().last(), "weights.bin bytes=" + QByteArray::number(kHave) + "-");
  }

  // A first download that meets the sign-in page leaves no ".part" file at all.
  ASSERT_TRUE(QDir(models()).removeRecursively());
  // With an empty folder the first file of the pack is now the one that meets the page, which is
  // why graph.onnx.part is checked below.
  service.route("GET", kModelsPath + QStringLiteral("*"),
                [reply = cases[0].reply](const test::StandInRequest&) { return reply; });
  ModelDownloader& d = downloader();
  run(d);
  EXPECT_EQ(d.progress().message, cases[0].message);
  EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("graph.onnx.part"))));
  service.route("GET", kModelsPath + QStringLiteral("*"), fileDownloads(served()));
  ModelDownloader& again = downloader();
  run(again);
  EXPECT_EQ(again.progress().message, kReady);
  EXPECT_EQ(readAll(inModels(QStringLiteral("graph.onnx"))), graph);
}

// A chunked head, `body` in chunks of 64 KiB, and, unless `cut`, the last
// chunk; then the connection closes.
test::StandInReply chunkedRaw(const QByteArray& head, const QByteArray& body, bool cut) {
  QByteArray bytes = head;
  for (qsizetype at = 0; at < body.size(); at += 64 * 1024) {
    // Each chunk is led by its size in hex. The weights make 22 chunks of 65,536 bytes ("10000")
    // and a last one of 58,208 ("e360"). The loop ends at the end of the body and so writes no
    // chunk of size 0, which would mean the end of the reply.
    const QByteArray chunk = body.mid(at, 64 * 1024);
    bytes += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
  }
  // This empty chunk is what tells the client that the body is complete. Left out, the connection
  // closes on a body that looks unfinished, even when all its bytes have arrived.
  if (!cut) bytes += "0\r\n\r\n";
  return test::StandInReply::raw({test::StandInWrite{0, bytes}});
}

// A body packed on the way (by the server or a proxy) is not the file's
// bytes: kept as the start of the file, it would be what the next download
// carries on from, and the pack would fail its digest there. Nothing of it is
// kept, whole or cut, after a ".part" file or without one, and the next start
// against a sound server installs the right file.
TEST_F(ModelDownload, APackedReplyKeepsNothingAndTheNextStartInstallsTheFile) {
  constexpr qint64 kHave = 100'000;
  // Random bytes do not shrink under gzip, so the packed body stays close to 1,500,000 bytes. The
  // cuts at 400,000 and at a third therefore fall well inside it.
  const QByteArray packed = gzipCompress(weights);
  const QByteArray cut = packed.left(packed.size() / 3);
  const QByteArray octets = "application/octet-stream";
  const QByteArray chunkedHead =
      "HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\ntransfer-encoding: gzip, chunked\r\n\r\n";
  // The expected coding shows how the header is read: "GZip" is reported in lower case, "identity"
  // is passed over in favour of "br", and "chunked" does not count as packing. The case named br
  // carries gzip bytes, so the verdict has to come from the header and not from the body.
  const struct {
    const char* name;
    test::StandInReply reply;
    QString coding;
  } cases[] = {
      {"content-encoding gzip, whole",
       test::StandInReply::text(200, packed, octets).withHeader("content-encoding", "gzip"), "gzip"},
      {"content-encoding gzip, cut part-way",
       test::StandInReply::text(200, packed, octets).withHeader("content-encoding", "GZip").closingAfter(400'000),
       "gzip"},
      {"content-encoding identity, then br",
       test::StandInReply::text(200, packed, octets).withHeader("content-encoding", "identity, br"), "br"},
      {"transfer-encoding gzip, cut part-way",
       test::StandInReply::text(200, packed, octets).withHeader("transfer-encoding", "gzip").closingAfter(400'000),
       "gzip"},
      {"transfer-encoding gzip, chunked, cut part-way", chunkedRaw(chunkedHead, cut, true), "gzip"},
  };
  for (const bool withPart : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (withPart ? ", after a part" : ", from the first byte"));
      ASSERT_TRUE(QDir(models()).removeRecursively());
      ASSERT_TRUE(QDir().mkpath(models()));
      writeAll(inModels(QStringLiteral("graph.onnx")), graph);
      if (withPart) writeAll(inModels(QStringLiteral("weights.bin.part")), weights.left(kHave));
      service.route("GET", kModelsPath + QStringLiteral("*"),
                    [reply = c.reply](const test::StandInRequest&) { return reply; });

      ModelDownloader& d = downloader();
      run(d);
      EXPECT_EQ(d.progress().message, QStringLiteral("The download stopped: the server sent the file packed (%1) "
                                                     "instead of as it is stored. What arrived is kept.")
                                          .arg(c.coding));
      if (withPart)
        EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin.part"))), weights.left(kHave));
      else
        EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("weights.bin.part"))));
      // 400,000 with the old part and 300,000 without it; nothing of the packed body is counted in
      // either case.
      EXPECT_EQ(d.progress().done, kGraphSize + (withPart ? kHave : 0));

      service.route("GET", kModelsPath + QStringLiteral("*"), fileDownloads(served()));
      ModelDownloader& again = downloader();
      run(again);
      EXPECT_EQ(again.progress().message, kReady);
      EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
      // The request of the second start shows what was kept: a range from 100,000 after a part,
      // and no range at all when there was none.
      EXPECT_EQ(rangesAsked().last(), "weights.bin " + (withPart ? "bytes=" + QByteArray::number(kHave) + "-" : ""));
    }
  }
}

// The whole file arrived, and then the reply went wrong: the connection
// closed short of the length the head announced, or before the chunked
// body's last chunk. The file is on disk: it is checked and installed.
TEST_F(ModelDownload, AFileWhollyOnDiskBeforeTheConnectionClosesIsCheckedAndInstalled) {
  const QByteArray chunkedHead =
      "HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\ntransfer-encoding: chunked\r\n\r\n";
  QByteArray flipped = weights;
  // Inverting all the bits guarantees a different byte whatever was there, and the length stays
  // right, so only the digest can notice.
  flipped[10] = char(~flipped[10]);
  // In the first case the head announces 3 MiB more than the file and the connection closes right
  // after the file's last byte. In the chunked cases no length is announced and the closing chunk
  // is missing. What decides is whether the file's full size is on disk, not whether the reply
  // ended properly.
  const struct {
    const char* name;
    test::StandInHandler handler;
    QString message;
  } cases[] = {
      {"announced more, closed after the file",
       fileDownloads(served(), StandInDownloadFaults{.closeAfter = kWeightsSize, .extraBytes = 3 * kMiB}), kReady},
      {"chunked, closed before the last chunk",
       [reply = chunkedRaw(chunkedHead, weights, true)](const test::StandInRequest&) { return reply; }, kReady},
      // The digest still has the last word.
      {"chunked, a wrong byte, closed before the last chunk",
       [reply = chunkedRaw(chunkedHead, flipped, true)](const test::StandInRequest&) { return reply; }, kChecksum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(models()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(models()));
    writeAll(inModels(QStringLiteral("graph.onnx")), graph);
    service.route("GET", kModelsPath + QStringLiteral("weights.bin"), c.handler);

    ModelDownloader& d = downloader();
    run(d);
    EXPECT_EQ(d.progress().message, c.message);
    EXPECT_EQ(d.progress().finished, c.message == kReady);
    if (c.message == kReady) {
      EXPECT_EQ(readAll(inModels(QStringLiteral("weights.bin"))), weights);
    }
    // True for all three cases, for different reasons: a file that passes the check gives its part
    // the final name, and one that fails has its part discarded.
    EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("weights.bin.part"))));
  }
}

TEST_F(ModelDownload, AModelsFolderThatCannotBeMadeStopsTheDownloadWithTheReason) {
  // A plain file under the folder's name makes creating the folder fail whatever rights the test
  // runs with.
  writeAll(models(), "a file where the folder should be");
  ModelDownloader& d = downloader();

  run(d);

  EXPECT_EQ(d.progress().message, QStringLiteral("The download stopped: could not create the folder ") +
                                      QDir::toNativeSeparators(models()) + QStringLiteral(". What arrived is kept."));
  EXPECT_FALSE(d.progress().running);
  // The folder is made before anything is asked of the server, so this failure costs no traffic.
  EXPECT_TRUE(service.requests().isEmpty());
}

// The chunks go to the disk off the window's thread; one the disk refuses
// still ends the download with the reason, and nothing is installed.
TEST_F(ModelDownload, ADiskThatRefusesAChunkStopsTheDownloadWithTheReason) {
  ASSERT_TRUE(QDir().mkpath(models()));
  const QString part = inModels(QStringLiteral("graph.onnx.part"));
  // The part is a link to a Linux device that reports a size of 0 and fails each write for lack of
  // space. The downloader thus finds nothing to carry on from, begins the file and meets the error
  // at its first write. This ties the test to Linux, as does the system's wording in the message.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), part));  // takes nothing: "No space left on device"
  ModelDownloader& d = downloader();

  run(d);

  EXPECT_EQ(d.progress().message, QStringLiteral("The download stopped: could not write ") +
                                      QDir::toNativeSeparators(part) +
                                      QStringLiteral(" (No space left on device). What arrived is kept."));
  EXPECT_FALSE(d.progress().running);
  EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("graph.onnx"))));
  EXPECT_FALSE(QFile::exists(inModels(QStringLiteral("weights.bin"))));
}

TEST_F(ModelDownload, ElapsedTimeComesFromTheClock) {
  ModelDownloader& d = downloader();
  // Qt calls slots in the order they were connected, so the recording listener has stored the
  // first progress before this one moves the clock. That is why the first entry shows 0 ms and the
  // second 5000. The flag keeps the clock from moving again on later signals.
  QObject::connect(&d, &ModelDownloader::changed, &d, [&, advanced = false]() mutable {
    if (!advanced && d.progress().running) {
      advanced = true;
      clock.advance(5000);
    }
  });

  run(d);

  EXPECT_EQ(published.first().elapsed, 0ms);
  EXPECT_EQ(published.at(1).elapsed, 5000ms);
  EXPECT_EQ(d.progress().elapsed, 5000ms);
}

TEST_F(ModelDownload, ADownloaderDestroyedMidRunLetsGoOfItsConnection) {
  service.route("GET", kModelsPath + QStringLiteral("model.onnx"),
                fileDownloads(served(), StandInDownloadFaults{.silentAfter = 1000}));
  ModelDownloader& d = downloader();
  QCoro::Task<void> running = d.start(false);
  // Now the run is suspended, waiting for a chunk that will not come, which is the state in which
  // the destruction has to work.
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.progress().done == 1000; }, 60000));

  // The reference d is dangling from here on, while the task of the run is still held by the test.
  m_downloader.reset();

  EXPECT_TRUE(service.waitForClose(service.requests().last().connection));
  // The task has to end even though its downloader is gone; if it stayed suspended, this wait
  // would not come back.
  runTask(std::move(running));
}

TEST(DownloadProgressValues, PercentPaceAndTimeLeft) {
  // A total of 0 gives 0 percent and no division by zero. The time left uses the pace after
  // rounding: in the last row 2000 bytes at 667 a second give 2.998, cut to 2, whereas the exact
  // pace of 666.67 would give 3.
  const struct {
    qint64 done, thisRun, total, elapsedMs;
    int percent;
    std::optional<qint64> pace;
    std::optional<qint64> remaining;
  } cases[] = {
      {0, 0, 0, 0, 0, std::nullopt, std::nullopt},
      {1, 1, 200, 999, 1, std::nullopt, std::nullopt},     // half a percent rounds up; under a second, no pace
      {0, 0, 1000, 5000, 0, std::nullopt, std::nullopt},   // nothing arrived this run
      {600, 500, 1000, 2000, 60, 250, 1},                  // 400 left at 250 a second: 1 s, truncated
      {2491874624, 2000, 2491874624, 1000, 100, 2000, std::nullopt},  // nothing left
      {1000, 1000, 3000, 1500, 33, 667, 2},                // 666.67 rounds to 667
  };
  for (const auto& c : cases) {
    DownloadProgress p;
    p.done = c.done;
    p.thisRun = c.thisRun;
    p.total = c.total;
    p.elapsed = std::chrono::milliseconds(c.elapsedMs);
    // Labels each row with its printed progress, since the rows have no names.
    SCOPED_TRACE(::testing::PrintToString(p));
    EXPECT_EQ(p.percent(), c.percent);
    EXPECT_EQ(p.bytesPerSecond(), c.pace);
    EXPECT_EQ(p.remaining(), c.remaining ? std::optional<std::chrono::seconds>(*c.remaining) : std::nullopt);
  }
}

TEST(ModelPacks, SizesLabelsAndNames) {
  EXPECT_EQ(meaningSearchPack().bytes(), 309'458'498);
  // 309,458,498 bytes are 295.1 MiB, so the label counts in units of 1,048,576 bytes although it
  // says MB.
  EXPECT_EQ(meaningSearchPack().sizeLabel(), QStringLiteral("295 MB"));
  EXPECT_EQ(answerModelPack().id, QStringLiteral("phi4-mini-q4"));
  EXPECT_EQ(answerModelPack().title, QStringLiteral("On-device answers"));
  EXPECT_EQ(answerModelPack().bytes(), 2'491'874'624);
  // The dot separates thousands and is not a decimal point: the pack has 2,376 units of 1,048,576
  // bytes.
  EXPECT_EQ(answerModelPack().sizeLabel(), QStringLiteral("2.376 MB"));
  EXPECT_EQ(megabytesLabel(0), QStringLiteral("0 MB"));
  // Half a unit, 524,288 bytes, rounds up to 1, and one byte less rounds down to 0.
  EXPECT_EQ(megabytesLabel(kMiB / 2), QStringLiteral("1 MB"));
  EXPECT_EQ(megabytesLabel(kMiB / 2 - 1), QStringLiteral("0 MB"));
  EXPECT_EQ(ModelDownloader::defaultBaseAddress(), modelDownloadOrigin() + QStringLiteral("/cartolan/models/"));
}

}  // namespace
}  // namespace cartolan
