// gzip of byte arrays, checked against the gzip program both ways, and the
// refusals of damaged input.
#include <gtest/gtest.h>

#include <QProcess>

#include "data/gzip.h"

namespace cartolan {
namespace {

// Runs gzip with `args`, feeding `input`; the standard output.
QByteArray runGzip(const QStringList& args, const QByteArray& input) {
  QProcess gzip;
  gzip.start(QStringLiteral("gzip"), args);
  EXPECT_TRUE(gzip.waitForStarted());
  gzip.write(input);
  gzip.closeWriteChannel();
  EXPECT_TRUE(gzip.waitForFinished());
  EXPECT_EQ(gzip.exitCode(), 0) << gzip.readAllStandardError().toStdString();
  return gzip.readAllStandardOutput();
}

QByteArray sample() {
  QByteArray bytes = QStringLiteral("Harbour lights 😀 ").toUtf8().repeated(5000);
  for (int i = 0; i < 256; ++i) bytes.append(char(i));
  return bytes;
}

TEST(Gzip, RoundTripsAndSpeaksTheGzipProgramsFormat) {
  for (const QByteArray& data : {QByteArray(), QByteArray("x"), sample()}) {
    SCOPED_TRACE(data.size());
    const QByteArray packed = gzipCompress(data);
    EXPECT_TRUE(packed.startsWith("\x1f\x8b\x08"));
    EXPECT_EQ(gzipDecompress(packed), data);
    EXPECT_EQ(runGzip({"-dc"}, packed), data);
    EXPECT_EQ(gzipDecompress(runGzip({"-c", "-6", "-n"}, data)), data);
  }
  EXPECT_LT(gzipCompress(sample()).size(), sample().size() / 20);
}

TEST(Gzip, DamagedOrForeignInputIsRefused) {
  const QByteArray packed = gzipCompress(sample());
  QByteArray flipped = packed;
  flipped[packed.size() - 6] = char(flipped[packed.size() - 6] ^ 0x01);  // inside the CRC
  const QByteArray cases[] = {
      QByteArray(),
      packed.left(packed.size() - 1),
      packed.left(10),
      flipped,
      packed + "trailing",
      qCompress(sample()),
      QByteArray("plain text, not compressed"),
  };
  for (const QByteArray& input : cases) {
    SCOPED_TRACE(input.left(12).toHex().toStdString());
    EXPECT_THROW(gzipDecompress(input), GzipError);
  }
}

// A few kilobytes that inflate far past the cap are refused while inflating,
// long before the whole output exists; a text at the cap still reads.
TEST(Gzip, InflatedSizeIsCapped) {
  const QByteArray atCap(kGzipMaxInflated, 'a');
  EXPECT_EQ(gzipDecompress(gzipCompress(atCap)).size(), kGzipMaxInflated);

  const QByteArray bomb = gzipCompress(QByteArray(64 * 1024 * 1024, '\0'), 9);
  ASSERT_LT(bomb.size(), 128 * 1024);
  EXPECT_THROW(gzipDecompress(bomb), GzipError);
  EXPECT_THROW(gzipDecompress(gzipCompress(atCap + 'a')), GzipError);
  EXPECT_EQ(gzipDecompress(gzipCompress(QByteArray(100, 'b')), 100).size(), 100);
  EXPECT_THROW(gzipDecompress(gzipCompress(QByteArray(101, 'b')), 100), GzipError);
}

}  // namespace
}  // namespace cartolan
