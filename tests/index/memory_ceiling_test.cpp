// The memory ceiling: figures read from the real /proc and from stand-in files,
// and the two reasons for cutting a batch.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "index/memory_ceiling.h"

namespace cartolan {
namespace {

// The result is true only when every byte was accepted, so a short write fails the ASSERT at the
// call. WriteOnly truncates, which lets one path serve case after case, and the QFile destructor
// closes the file before a reader opens it.
bool writeText(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

TEST(ProcMemoryReader, ReadsTheRealProcessFiles) {
  const ProcMemoryReader reader;
  const auto available = reader.availableKiB();
  const auto resident = reader.residentKiB();
  ASSERT_TRUE(available.has_value());
  ASSERT_TRUE(resident.has_value());
  EXPECT_GT(*available, 0);
  EXPECT_GT(*resident, 1000);  // this test binary alone takes more than a megabyte
}

TEST(ProcMemoryReader, ReadsTheFirstMatchingLineOrNothing) {
  QTemporaryDir dir;
  const QString meminfo = dir.filePath("meminfo");
  const QString status = dir.filePath("status");
  struct Case {
    const char* name;
    QByteArray meminfo, status;
    std::optional<qint64> available, resident;
  };
  // A value is wanted only from a line that begins with the label. In the usual case MemFree and
  // VmPeak come earlier and must not match, and the last VmRSS line of the second case has no
  // newline at its end.
  const QList<Case> cases = {
      {"usual", "MemTotal:       16314132 kB\nMemFree:  1 kB\nMemAvailable:    9876543 kB\n",
       "Name:\tcartolan\nVmPeak:\t  900 kB\nVmRSS:\t  123456 kB\nRssAnon: 5 kB\n", 9876543, 123456},
      {"first of two lines", "MemAvailable: 5 kB\nMemAvailable: 7 kB\n", "VmRSS: 8 kB\nVmRSS: 9 kB", 5, 8},
      {"label not at the start", " MemAvailable: 5 kB\n", "x VmRSS: 8 kB\n", std::nullopt, std::nullopt},
      {"no digits", "MemAvailable: unknown\n", "VmRSS:\n", std::nullopt, std::nullopt},
      {"empty files", "", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeText(meminfo, c.meminfo));
    ASSERT_TRUE(writeText(status, c.status));
    const ProcMemoryReader reader(meminfo, status);
    EXPECT_EQ(reader.availableKiB(), c.available);
    EXPECT_EQ(reader.residentKiB(), c.resident);
  }
  // Neither path is ever created in the temporary folder. A file that cannot be opened gives
  // nullopt, not 0, because 0 would read as a device with no free memory.
  const ProcMemoryReader missing(dir.filePath("none"), dir.filePath("none either"));
  EXPECT_EQ(missing.availableKiB(), std::nullopt);
  EXPECT_EQ(missing.residentKiB(), std::nullopt);
}

// An empty optional means the figure is unknown, which the ceiling treats differently from 0: no
// available figure cuts nothing, while an available figure of 0 does cut.
struct Figures {
  std::optional<qint64> available;
  std::optional<qint64> resident;
};

// Figures set by the test, read by the ceiling.
class SetFigures : public MemoryReader {
 public:
  explicit SetFigures(const Figures& figures) : m_figures(figures) {}
  std::optional<qint64> availableKiB() const override { return m_figures.available; }
  std::optional<qint64> residentKiB() const override { return m_figures.resident; }

 private:
  // Held by reference so that a test can change the figures after the ceiling has taken ownership
  // of the reader. The Figures object must outlive the ceiling, which the tests ensure by
  // declaring it first.
  const Figures& m_figures;
};

TEST(MemoryCeiling, CutsWhenFreeMemoryIsLowOrTheDocumentGrewTooMuch) {
  Figures figures{4'000'000, 500'000};
  MemoryCeiling ceiling(std::make_unique<SetFigures>(figures));
  ceiling.begin();
  EXPECT_EQ(ceiling.baselineKiB(), 500'000);
  EXPECT_EQ(ceiling.exceeded(), std::nullopt);

  struct Case {
    Figures now;
    std::optional<QString> reason;
  };
  // Both limits are exclusive. Exactly 1'048'576 KiB (1 GB) free passes, and so does growth of
  // exactly 1'572'864 KiB (1.5 GB), while one KiB more cuts. Amounts are KiB divided by 1'048'576
  // with one decimal, a decimal comma and grouping points: 2'202'010 gives 2,1 and 1'100'000'000
  // gives 1.049,0.
  const QList<Case> cases = {
      {{1'048'576, 500'000}, std::nullopt},
      {{838'861, 500'000}, QString("the device was down to 0,8 GB of free memory")},
      {{0, 500'000}, QString("the device was down to 0,0 GB of free memory")},
      {{4'000'000, 500'000 + 1'572'864}, std::nullopt},
      {{4'000'000, 500'000 + 1'572'865}, QString("reading it had already cost 1,5 GB of memory")},
      {{4'000'000, 500'000 + 2'202'010}, QString("reading it had already cost 2,1 GB of memory")},
      {{4'000'000, 500'000 + 1'100'000'000}, QString("reading it had already cost 1.049,0 GB of memory")},
      // Low free memory is named first.
      {{900'000, 500'000 + 2'202'010}, QString("the device was down to 0,9 GB of free memory")},
      {{std::nullopt, std::nullopt}, std::nullopt},
      {{std::nullopt, 500'000 + 2'202'010}, QString("reading it had already cost 2,1 GB of memory")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.value_or("none").toStdString());
    // This changes what the ceiling's reader returns. begin() is not called again inside the loop,
    // so each case is measured against the first baseline of 500'000.
    figures = c.now;
    EXPECT_EQ(ceiling.exceeded(), c.reason);
  }

  // A new document takes a new baseline.
  figures = {4'000'000, 3'000'000};
  // Against the old baseline the growth would be 2'500'000 KiB and would cut. Taken afresh, the
  // baseline is 3'000'000 and the growth 0.
  ceiling.begin();
  EXPECT_EQ(ceiling.exceeded(), std::nullopt);
}

TEST(MemoryCeiling, UnknownFiguresNeverCut) {
  Figures figures{std::nullopt, std::nullopt};
  MemoryCeiling ceiling(std::make_unique<SetFigures>(figures));
  ceiling.begin();
  EXPECT_EQ(ceiling.baselineKiB(), std::nullopt);
  // The baseline was unknown at begin(), so even a large resident figure cannot be turned into
  // growth, and it must not be counted from 0.
  figures.resident = 9'000'000;
  EXPECT_EQ(ceiling.exceeded(), std::nullopt);
}

TEST(MemoryCeiling, TakesItsBaselineFromTheRealProcess) {
  MemoryCeiling ceiling;
  ceiling.begin();
  // value_or(0) makes a missing baseline fail the comparison.
  EXPECT_GT(ceiling.baselineKiB().value_or(0), 1000);
}

}  // namespace
}  // namespace cartolan
