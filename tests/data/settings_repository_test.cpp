// The settings store over table meta of a real library database.
#include "data/settings_repository.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <optional>

#include "data/cartolan_database.h"

namespace cartolan {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::sys_time;

// Runs the settings repository on an in-memory library database, made afresh for each test. The
// helpers store and stored go straight to table meta, so a test can plant a value the repository
// would not write itself, or see the exact text it wrote. The repository works on the database's
// connection, so the database must be declared before it. The temporary folder serves the one test
// that needs a file on disk.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

  sqlite::Connection& db() { return m_database.connection(); }
  void store(const QString& key, const QString& value) {
    // Replaces an earlier row with the same key, so a test can call this repeatedly for one
    // setting.
    db().execute("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)", key, value);
  }
  std::optional<QString> stored(const QString& key) {
    auto v = db().queryValue("SELECT value FROM meta WHERE key = ?", key);
    if (!v) return std::nullopt;
    // Throws if the value is not text, so a setting written as a number would fail the test
    // instead of being converted unnoticed.
    return std::get<QString>(*v);
  }

  QTemporaryDir m_dir;
  CartolanDatabase m_database = CartolanDatabase::open(QStringLiteral(":memory:"));
  SettingsRepository m_settings{m_database.connection()};
};

TEST_F(Settings, TextsTellAnAbsentRowFromAnEmptyOneAndAreSeenByEveryRepositoryAtOnce) {
  // A second repository on the same connection. Values written through one are read through the
  // other, which would fail if either kept its own copy.
  SettingsRepository other(db());
  EXPECT_EQ(m_settings.text(QStringLiteral("account_email")), std::nullopt);
  m_settings.setText(QStringLiteral("account_email"), QString());
  // The row exists now, so the answer is an empty text and no longer nullopt.
  EXPECT_EQ(other.text(QStringLiteral("account_email")), QString());
  m_settings.setText(QStringLiteral("account_email"), QStringLiteral("ada@example.org"));
  // Quotes and SQL inside a value must come back unchanged, which holds as long as values are
  // bound and not pasted into the statement.
  other.setText(QStringLiteral("model_folder"), QStringLiteral("/m'; DROP TABLE meta; --"));
  EXPECT_EQ(other.text(QStringLiteral("account_email")), QStringLiteral("ada@example.org"));
  EXPECT_EQ(m_settings.text(QStringLiteral("model_folder")), QStringLiteral("/m'; DROP TABLE meta; --"));
  // The second write to the key replaced the first row and did not add another.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM meta WHERE key = 'account_email'"), 1);
}

TEST_F(Settings, FlagsAreTrueOnlyForAStoredOneAndTakeTheirDefaultWhenAbsent) {
  // Without a row the answer is the default, which is true unless the caller passes another.
  EXPECT_TRUE(m_settings.flag(QStringLiteral("cover_images")));
  EXPECT_FALSE(m_settings.flag(QStringLiteral("cover_images"), false));

  // Just the exact text "1" counts as true. There is no trimming and no reading as a number, so "
  // 1" and "01" are false.
  const QMap<QString, bool> cases{{QStringLiteral("1"), true},     {QStringLiteral("0"), false},
                                  {QString(), false},              {QStringLiteral("true"), false},
                                  {QStringLiteral("yes"), false},  {QStringLiteral(" 1"), false},
                                  {QStringLiteral("01"), false}};
  for (auto it = cases.cbegin(); it != cases.cend(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    store(QStringLiteral("sync_wanted"), it.key());
    EXPECT_EQ(m_settings.flag(QStringLiteral("sync_wanted")), it.value());
    // Asking with both defaults shows that a stored row decides by itself: even an empty or odd
    // text reads as false and does not fall back to the default.
    EXPECT_EQ(m_settings.flag(QStringLiteral("sync_wanted"), false), it.value());
  }

  m_settings.setFlag(QStringLiteral("indexing_wanted"), true);
  EXPECT_EQ(stored(QStringLiteral("indexing_wanted")), QStringLiteral("1"));
  m_settings.setFlag(QStringLiteral("indexing_wanted"), false);
  EXPECT_EQ(stored(QStringLiteral("indexing_wanted")), QStringLiteral("0"));
  EXPECT_FALSE(m_settings.flag(QStringLiteral("indexing_wanted")));
}

TEST_F(Settings, TimestampsAreStoredAsWholeMillisecondsRoundedDown) {
  const QString key = QStringLiteral("indexing_last_finished_at");
  const struct {
    qint64 micros;
    // Negative times tell rounding down from cutting off: -1500 microseconds is -1.5 milliseconds
    // and becomes -2, where a plain duration_cast would give -1. For times after 1970 the rest is
    // simply dropped, so the last case loses its 999 microseconds.
    const char* text;
  } cases[] = {{-1500, "-2"}, {-1000, "-1"}, {-1, "-1"}, {0, "0"}, {1500, "1"}, {1734567890123999, "1734567890123"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.micros);
    m_settings.setTimestamp(key, sys_time<microseconds>(microseconds(c.micros)));
    EXPECT_EQ(stored(key), QString::fromLatin1(c.text));
  }

  const QDateTime time = QDateTime::fromMSecsSinceEpoch(1734567890123, Qt::UTC);
  m_settings.setTimestamp(key, time);
  EXPECT_EQ(stored(key), QStringLiteral("1734567890123"));
  const std::optional<QDateTime> read = m_settings.timestamp(key);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->toMSecsSinceEpoch(), 1734567890123);
  // The time went in as UTC and comes out in local time. The instant is the same; only its
  // presentation differs.
  EXPECT_EQ(read->timeSpec(), Qt::LocalTime);
  // An invalid date has no instant to store, so it is refused with an exception.
  EXPECT_THROW(m_settings.setTimestamp(key, QDateTime()), std::invalid_argument);

  store(key, QStringLiteral("-2"));
  // A minus sign is accepted when reading, so times before 1970 survive the round trip.
  EXPECT_EQ(m_settings.timestamp(key)->toMSecsSinceEpoch(), -2);
}

TEST_F(Settings, ATimestampThatIsNotAWholeNumberReadsAsAbsent) {
  const QString key = QStringLiteral("deep_read_last_finished_at");
  EXPECT_EQ(m_settings.timestamp(key), std::nullopt);
  // The whole text must be a plain integer that fits 64 bits. Spaces, a plus sign, fractions,
  // exponents and hex are refused, and the last text is too large. Each gives nullopt and no
  // exception.
  for (const char* text : {"", "abc", "1.5", "12 ", " 12", "+12", "1e3", "0x10", "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    store(key, QString::fromLatin1(text));
    EXPECT_EQ(m_settings.timestamp(key), std::nullopt);
  }
}

TEST_F(Settings, DeepReadLastRunFallsBackToTheMeaningTimeOnlyWhenTheDeepReadTimeIsAbsent) {
  EXPECT_EQ(m_settings.deepReadLastRun(), std::nullopt);
  // With only the meaning time stored, that one is reported.
  store(QStringLiteral("meaning_last_finished_at"), QStringLiteral("1000"));
  EXPECT_EQ(m_settings.deepReadLastRun()->toMSecsSinceEpoch(), 1000);
  store(QStringLiteral("deep_read_last_finished_at"), QStringLiteral("2000"));
  EXPECT_EQ(m_settings.deepReadLastRun()->toMSecsSinceEpoch(), 2000);
  // The meaning time is now the later of the two, yet 2000 is still the answer: the deep read time
  // wins by being present, not by being newer.
  store(QStringLiteral("meaning_last_finished_at"), QStringLiteral("3000"));
  EXPECT_EQ(m_settings.deepReadLastRun()->toMSecsSinceEpoch(), 2000);
}

TEST_F(Settings, TheInstallIdIsMadeOnceAndAgainWhenItsValueWasEmptied) {
  const QString first = m_settings.installId();
  // The anchors \A and \z cover the whole text; unlike "$", \z does not let a trailing line break
  // pass.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[a-z0-9]{24}\\z")).match(first).hasMatch()) << first.toStdString();
  // The second call must return the stored id, not draw a new one.
  EXPECT_EQ(m_settings.installId(), first);
  EXPECT_EQ(stored(QStringLiteral("install_id")), first);

  // An empty value counts as no id, so the next call draws and stores another one.
  store(QStringLiteral("install_id"), QString());
  const QString second = m_settings.installId();
  EXPECT_EQ(second.size(), 24);
  EXPECT_NE(second, first);
  EXPECT_EQ(stored(QStringLiteral("install_id")), second);

  // An id of another length, left by another build, is kept.
  store(QStringLiteral("install_id"), QStringLiteral("abc123def456"));
  EXPECT_EQ(m_settings.installId(), QStringLiteral("abc123def456"));
}

// Reducing a random byte modulo 36 without drawing again makes "a" to "d" one
// seventh more likely than the rest; over 240000 characters that lifts the
// chi-squared statistic to about 470, far above the bound used here.
TEST_F(Settings, InstallIdCharactersAreUniformOverTheAlphabet) {
  const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
  QMap<QChar, qint64> counts;
  qint64 total = 0;
  for (int i = 0; i < 10000; ++i) {
    // Emptying the row forces a new draw on each round; otherwise the first id would be counted
    // 10000 times.
    store(QStringLiteral("install_id"), QString());
    for (QChar c : m_settings.installId()) {
      ASSERT_TRUE(alphabet.contains(c));
      ++counts[c];
      ++total;
    }
  }
  // 10000 ids of 24 characters make 240000, so each of the 36 characters is expected about 6667
  // times.
  const double expected = static_cast<double>(total) / alphabet.size();
  double chiSquared = 0;
  // Goes over the alphabet and not over the counts, so a character that was never drawn still adds
  // its full share to the statistic.
  for (QChar c : alphabet) {
    const double d = static_cast<double>(counts.value(c)) - expected;
    chiSquared += d * d / expected;
  }
  // 35 degrees of freedom: a uniform source exceeds 100 with a chance below 1e-7.
  EXPECT_LT(chiSquared, 100.0);
}

TEST_F(Settings, ReadingPositionsAreCountedAndForgottenWithTheirTimes) {
  db().exec(
      "INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'file:///d', 'D', 1);"
      "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
      " modified_at, first_seen_at, last_seen_at, read_fraction, read_at) VALUES"
      " (1, 1, 'file:///d/a.txt', 'a.txt', '', 'a', 'a.txt', 'txt', 1, 1, 1, 1, 0.5, 100),"
      " (2, 1, 'file:///d/b.txt', 'b.txt', '', 'b', 'b.txt', 'txt', 1, 1, 1, 1, 0.0, 200),"
      " (3, 1, 'file:///d/c.txt', 'c.txt', '', 'c', 'c.txt', 'txt', 1, 1, 1, 1, NULL, NULL)");
  // The second file counts although its fraction is 0.0: a position at the very start is still a
  // saved one. The third has NULL and does not count.
  EXPECT_EQ(m_settings.savedPositions(), 2);
  m_settings.forgetAllPositions();
  EXPECT_EQ(m_settings.savedPositions(), 0);
  // The reading times must go together with the fractions, while the file rows themselves stay.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file WHERE read_at IS NOT NULL"), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file"), 3);
}

TEST_F(Settings, IndexBytesArePagesInMemoryAndAddTheWriteAheadLogOnDisk) {
  // A database in memory has no log file beside it, so the pages are the whole size.
  const qint64 pages = db().queryInteger("PRAGMA page_count") * db().queryInteger("PRAGMA page_size");
  EXPECT_GT(pages, 0);
  EXPECT_EQ(m_settings.indexBytes(), pages);

  CartolanDatabase onDisk = CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db")));
  sqlite::Connection& file = onDisk.connection();
  SettingsRepository settings(file);
  // A long value gives the write-ahead log something to hold, so that its share of the sum is not
  // zero.
  settings.setText(QStringLiteral("filing_server_knows"), QString(20000, QLatin1Char('x')));
  const QFileInfo wal(m_dir.filePath(QStringLiteral("cartolan-index.db-wal")));
  ASSERT_TRUE(wal.exists());
  ASSERT_GT(wal.size(), 0);
  // Compared while the connection is open and with no write in between. When the last connection
  // closes, SQLite normally moves the log into the database and deletes it.
  EXPECT_EQ(settings.indexBytes(),
            file.queryInteger("PRAGMA page_count") * file.queryInteger("PRAGMA page_size") + wal.size());
  onDisk.close();
}

}  // namespace
}  // namespace cartolan
