// Mutated fixtures through every office and e-book reader: none may crash or
// read out of bounds (the sanitizer build reports that), and a document that
// comes back is never wholly empty.
//
// A short run is part of every test run. For a longer one:
//   CARTOLAN_FUZZ_SECONDS=60 cartolan_index_tests --gtest_filter='ReaderFuzz*'
// runs each fixture for that long and prints how many inputs ran.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>

#include "index/office_reader.h"
#include "index/zip_archive.h"
#include "index/zip_builder.h"
#include "support/fixtures.h"

using namespace cartolan;

namespace {

QByteArray mutateBytes(QByteArray data, QRandomGenerator& random) {
  static const char kInteresting[] = {'\0', '\xff', '\x80', '\x7f', '{', '}', '\\', '<', '>', '&', '\'', ' '};
  const int steps = 1 + int(random.bounded(8));
  for (int s = 0; s < steps && !data.isEmpty(); ++s) {
    const qsizetype at = qsizetype(random.bounded(quint32(data.size())));
    switch (random.bounded(6)) {
      case 0:
        data[at] = char(data[at] ^ (1 << random.bounded(8)));
        break;
      case 1:
        data[at] = kInteresting[random.bounded(quint32(sizeof kInteresting))];
        break;
      case 2:
        data.remove(at, qsizetype(random.bounded(64)));
        break;
      case 3:
        data.insert(at, data.mid(qsizetype(random.bounded(quint32(data.size()))), qsizetype(random.bounded(64))));
        break;
      case 4:
        data.truncate(at);
        break;
      default: {
        // Big-endian fields of container formats: a random 32-bit value.
        const quint32 value = random.generate();
        for (int k = 0; k < 4 && at + k < data.size(); ++k) data[at + k] = char(value >> (24 - 8 * k));
      }
    }
  }
  return data;
}

// For archives: mostly mutate one member and pack again, so that the XML and
// markup readers see damaged text rather than a failed checksum.
QByteArray mutateArchive(const QByteArray& bytes, QRandomGenerator& random) {
  const auto archive = ZipArchive::open(bytes);
  if (!archive || random.bounded(4) == 0) return mutateBytes(bytes, random);
  QList<cartolan::test::ZipEntry> entries;
  for (const QString& name : archive->fileNames()) entries.append({name, archive->read(name).value_or(QByteArray())});
  if (!entries.isEmpty()) {
    auto& victim = entries[qsizetype(random.bounded(quint32(entries.size())))];
    victim.content = mutateBytes(victim.content, random);
  }
  return cartolan::test::makeZip(entries);
}

}  // namespace

TEST(ReaderFuzz, MutatedFixturesNeverCrash) {
  const int seconds = qEnvironmentVariableIntValue("CARTOLAN_FUZZ_SECONDS");
  const int iterations = seconds > 0 ? std::numeric_limits<int>::max() : 150;
  QRandomGenerator random(20261214);
  qint64 total = 0;
  for (const QString& folder : {QStringLiteral("ebooks"), QStringLiteral("office")}) {
    const QDir dir(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/") + folder);
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files)) {
      const QString ext = file.suffix();
      if (!canExtract(ext)) continue;
      const QByteArray original = cartolan::test::readFile(file.filePath());
      ASSERT_FALSE(original.isEmpty()) << file.fileName().toStdString();
      const bool isArchive = original.startsWith("PK");
      QElapsedTimer timer;
      timer.start();
      int count = 0;
      for (; count < iterations && (seconds <= 0 || timer.elapsed() < seconds * 1000LL); ++count) {
        const QByteArray input = isArchive ? mutateArchive(original, random) : mutateBytes(original, random);
        const auto doc = extractByExtension(input, ext);
        if (doc) { EXPECT_FALSE(doc->text.isEmpty() && doc->metadata.isEmpty()) << file.fileName().toStdString(); }
      }
      total += count;
      if (seconds > 0) std::printf("%s: %d inputs\n", qPrintable(file.fileName()), count);
    }
  }
  if (seconds > 0) std::printf("total: %lld inputs\n", static_cast<long long>(total));
  EXPECT_GT(total, 0);
}
