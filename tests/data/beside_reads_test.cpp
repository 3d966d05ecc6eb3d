// The gate tests set on the reads beside the window: a held read has run but
// brings nothing, nor its failure, until the gate opens; the gate counts the
// reads as they start; and one taken away lets go what it held.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTest>
#include <optional>
#include <stdexcept>
#include <utility>

#include "data/read_beside.h"
#include "support/beside_reads.h"
#include "support/library_fixture.h"

namespace cartolan {
namespace {

// What a read of the library's files brought: its count, or its failure.
struct Outcome {
  std::optional<qint64> files;
  QString failure;
  bool ended = false;
};

QCoro::Task<> countFiles(sqlite::Connection& connection, Outcome& outcome, bool fail = false) {
  try {
    QCoro::Task<qint64> reading = readBeside(connection, [fail](sqlite::Connection& own) -> qint64 {
      if (fail) throw std::runtime_error("the disk went");
      return own.queryInteger("SELECT count(*) FROM file");
    });
    outcome.files = co_await std::move(reading);
  } catch (const std::exception& e) {
    outcome.failure = QString::fromUtf8(e.what());
  }
  outcome.ended = true;
}

TEST(BesideReads, AHeldReadBringsNothingUntilTheGateOpens) {
  test::LibraryFixture library;
  library.addFile({.name = QStringLiteral("a.txt")});
  library.addFile({.name = QStringLiteral("b.txt")});
  Outcome counted;
  Outcome failed;
  test::BesideReads reads(test::BesideReads::holding);
  QCoro::Task<> counting = countFiles(library.db(), counted);
  QCoro::Task<> failing = countFiles(library.db(), failed, true);
  EXPECT_EQ(reads.started(), 2) << "counted as they start";
  ASSERT_TRUE(QTest::qWaitFor([&] { return reads.allAtGate(); }, 60000));
  EXPECT_EQ(reads.held(), 2);
  EXPECT_FALSE(counted.ended || failed.ended) << "neither the value nor the failure went on";
  // Whatever the files are now, the read has been made.
  library.addFile({.name = QStringLiteral("c.txt")});

  reads.open();
  EXPECT_TRUE(counted.ended && failed.ended) << "both go on as the gate opens";
  EXPECT_EQ(counted.files, 2);
  EXPECT_EQ(failed.failure, QStringLiteral("the disk went"));
  EXPECT_EQ(reads.underWay(), 0);

  // Open, it counts and lets every read through.
  Outcome later;
  QCoro::Task<> again = countFiles(library.db(), later);
  EXPECT_EQ(reads.started(), 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return later.ended; }, 60000));
  EXPECT_EQ(later.files, 3);
  EXPECT_EQ(reads.held(), 0);
}

TEST(BesideReads, AGateTakenAwayLetsGoWhatItHeld) {
  test::LibraryFixture library;
  library.addFile({.name = QStringLiteral("a.txt")});
  Outcome held;
  Outcome unheld;
  QCoro::Task<> holding;
  QCoro::Task<> under;
  {
    test::BesideReads reads(test::BesideReads::holding);
    holding = countFiles(library.db(), held);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads.allAtGate(); }, 60000));
    under = countFiles(library.db(), unheld);  // still being read as the gate goes
    EXPECT_FALSE(held.ended);
  }
  EXPECT_TRUE(held.ended);
  EXPECT_EQ(held.files, 1);
  EXPECT_EQ(besideReadGate(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return unheld.ended; }, 60000)) << "it passes the gate that has gone";
  EXPECT_EQ(unheld.files, 1);
}

}  // namespace
}  // namespace cartolan
