// Meaning vectors: quantisation, the files still waiting for one, and the
// nearest-files search, over a real library file.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <optional>
#include <vector>

#include "data/cartolan_database.h"
#include "data/vector_repository.h"
#include "library_rows.h"

namespace cartolan {
namespace {

using test::addFile;

// Checks how float vectors become signed bytes with a scale, then how stored vectors are ranked
// and which files still need one. The fixture writes rows straight into the vector table instead
// of going through quantise, so a test can choose the bytes, the stated dimension and the model
// separately, even when they disagree. The search and the pending list then read those rows along
// with the state of each file.
QByteArray bytesOf(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(static_cast<signed char>(v)));
  return out;
}

TEST(Quantise, ScalesToTheLargestComponentAndRoundsHalvesAwayFromZero) {
  const std::vector<float> zeros(4, 0.0f);
  QuantisedVector q = VectorRepository::quantise(zeros);
  // A zero vector has no largest component to divide by, so the scale falls back to 1.
  EXPECT_EQ(q.scale, 1.0);
  EXPECT_EQ(q.bytes, QByteArray(4, '\0'));

  const std::vector<float> mixed{0.5f, -1.0f, 0.25f};
  q = VectorRepository::quantise(mixed);
  // The scale is the largest magnitude divided by 127, and each byte is the component divided by
  // the scale: 0.5 gives 63.5, rounded to 64, and 0.25 gives 31.75, rounded to 32.
  EXPECT_DOUBLE_EQ(q.scale, 1.0 / 127.0);
  EXPECT_EQ(q.bytes, bytesOf({64, -127, 32}));

  // With 127 as the largest component the scale is exactly 1, so the halves are exact.
  const std::vector<float> halves{-2.5f, 127.0f, 0.5f, -0.5f, -127.0f, 126.49f};
  q = VectorRepository::quantise(halves);
  EXPECT_EQ(q.scale, 1.0);
  // Rounding halves to even would give -2 and 0 where -3 and 1 are expected.
  EXPECT_EQ(q.bytes, bytesOf({-3, 127, 1, -1, -127, 126}));
}

class Vectors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db"))));
  }
  sqlite::Connection& db() { return m_database->connection(); }
  // The dimension defaults to the number of bytes; passing another one makes a row whose blob does
  // not fit it. The scale is the same for each row, as cosine does not depend on a vector's
  // length.
  void store(qint64 fileId, const QByteArray& bytes, std::optional<qint64> dim = std::nullopt,
             const QString& model = VectorRepository::kModelId) {
    db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, ?, ?, 0.01, ?)", fileId, model,
                 dim.value_or(bytes.size()), bytes);
  }
  QList<qint64> idsOf(const QList<VectorHit>& hits) {
    QList<qint64> ids;
    for (const VectorHit& h : hits) ids << h.fileId;
    return ids;
  }

  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
};

TEST_F(Vectors, NearestGivesTheBest36ByCosine) {
  // File k points at angle k degrees from the question (1, 0) in two dimensions.
  QList<qint64> files;
  for (int k = 0; k < 40; ++k) {
    const qint64 f = addFile(db());
    files << f;
    // The first file lies at 39 degrees and the last at 0, so the best match has the highest id
    // and insertion order cannot pass for ranking.
    const double a = (39 - k) * M_PI / 180.0;  // inserted worst first
    store(f, bytesOf({int(std::lround(std::cos(a) * 100)), int(std::lround(std::sin(a) * 100))}));
  }
  VectorRepository repo(db());
  // Twice the unit length, yet the best similarity is still 1: only direction counts.
  const std::vector<float> question{2.0f, 0.0f};
  const QList<VectorHit> hits = repo.nearest(question);
  ASSERT_EQ(hits.size(), 36);
  EXPECT_EQ(hits.front().fileId, files.back());
  EXPECT_NEAR(hits.front().similarity, 1.0, 1e-9);
  for (int i = 1; i < hits.size(); ++i) EXPECT_GT(hits[i - 1].similarity, hits[i].similarity);
  // The files at 36 to 39 degrees are cut, so the last hit lies at 35. The tolerance is wider here
  // because the stored components were rounded to whole hundredths.
  EXPECT_NEAR(hits.back().similarity, std::cos(35 * M_PI / 180.0), 5e-3);
  EXPECT_EQ(repo.countFor(), 40);

  // A zero question has no direction and so no cosine with anything; the result is empty, not an
  // error.
  EXPECT_TRUE(repo.nearest(std::vector<float>{0.0f, 0.0f}).isEmpty());
  EXPECT_TRUE(repo.nearest(std::vector<float>{}).isEmpty());
  EXPECT_TRUE(repo.nearest(std::vector<float>(768, 1.0f)).isEmpty());  // another length than the stored 2
}

TEST_F(Vectors, NearestSkipsFilesOutOfPlayAndBrokenRowsAndHonoursTheScope) {
  const qint64 plain = addFile(db());
  const qint64 aside = addFile(db(), {.searchable = 0});
  const qint64 absent = addFile(db(), {.present = 0});
  const qint64 duplicate = addFile(db(), {.primary = plain});
  const qint64 wrongDim = addFile(db());
  const qint64 shortBlob = addFile(db());
  const qint64 zero = addFile(db());
  const qint64 opposite = addFile(db());
  const qint64 tagged = addFile(db());
  const qint64 otherModel = addFile(db());
  for (qint64 f : {plain, aside, absent, duplicate, tagged}) store(f, bytesOf({10, 20, 30}));
  // Two ways for blob and dimension to disagree: four bytes stated as 3 here, two bytes stated as
  // 3 below. Both rows are skipped.
  store(wrongDim, bytesOf({10, 20, 30, 40}), 3);
  store(shortBlob, bytesOf({10, 20}), 3);
  store(zero, bytesOf({0, 0, 0}));
  // Pointing the other way gives the lowest cosine, -1, and the file is still returned: the search
  // has no lower limit.
  store(opposite, bytesOf({-10, -20, -30}));
  // The search ranks this row despite its model, just below the exact matches because of the 31.
  // The count below does leave it out: ten vectors are stored and nine counted.
  store(otherModel, bytesOf({10, 20, 31}), std::nullopt, QStringLiteral("older-model/128"));

  VectorRepository repo(db());
  const std::vector<float> question{1.0f, 2.0f, 3.0f};
  const QList<VectorHit> hits = repo.nearest(question);
  EXPECT_EQ(idsOf(hits), QList<qint64>({plain, tagged, otherModel, opposite}));  // equal scores: lower id first
  EXPECT_NEAR(hits.back().similarity, -1.0, 1e-12);
  EXPECT_EQ(repo.countFor(), 9);  // set-aside, absent and duplicate vectors stay stored and counted

  db().exec("INSERT INTO tag (id, tag_group, name) VALUES (3, 'free', 'Urgent')");
  // The set-aside file gets the tag too, so the scoped search shows that a scope narrows the usual
  // rules and does not replace them.
  db().execute("INSERT INTO file_tag VALUES (?, 3), (?, 3)", tagged, aside);
  const Scope urgent = std::make_shared<const ScopeFilter>(
      QStringLiteral("Urgent"),
      [](const QString& a) {
        return SqlFragment{a + QStringLiteral(".id IN (SELECT file_id FROM file_tag WHERE tag_id = ?)"), {qint64(3)}};
      },
      ScopeKind::tag, 3);
  EXPECT_EQ(idsOf(repo.nearest(question, urgent)), QList<qint64>({tagged}));
}

TEST_F(Vectors, PendingFilesAreReadFilesWithPassagesButNoCurrentVector) {
  struct Case {
    const char* name;
    test::FileRow row;
    bool passage;
    const char* vectorModel;  // nullptr: none
    const char* passC;        // state of the pass-C job, nullptr: none
    bool pending;
  };
  // Each case that is not pending misses by one condition. Those files were also read at 5,
  // earlier than any pending one, so one let in by mistake would come first and show even with a
  // limit of 1.
  const Case cases[] = {
      {"read, no vector", {.status = "indexed", .indexedAt = 30}, true, nullptr, nullptr, true},
      {"quick read only, read earlier", {.status = "passA", .indexedAt = 10}, true, nullptr, "failed", true},
      {"vector of an older model", {.status = "indexed", .indexedAt = 20}, true, "older-model/128", "queued", true},
      {"current vector", {.status = "indexed", .indexedAt = 5}, true, "embeddinggemma-300m-q4/256", nullptr, false},
      {"given up by the meaning pass", {.status = "indexed", .indexedAt = 5}, true, nullptr, "done", false},
      {"no passage", {.status = "indexed", .indexedAt = 5}, false, nullptr, nullptr, false},
      {"not read yet", {.status = "pending", .indexedAt = 5}, true, nullptr, nullptr, false},
      {"set aside", {.status = "indexed", .searchable = 0, .indexedAt = 5}, true, nullptr, nullptr, false},
      {"absent", {.status = "indexed", .present = 0, .indexedAt = 5}, true, nullptr, nullptr, false},
      {"duplicate", {.status = "indexed", .primary = 1, .indexedAt = 5}, true, nullptr, nullptr, false},
  };
  QList<qint64> expected;
  QMap<qint64, qint64> readAt;
  for (const Case& c : cases) {
    const qint64 f = addFile(db(), c.row);
    if (c.passage) test::addChunk(db(), f);
    if (c.vectorModel) store(f, bytesOf({1, 2}), std::nullopt, QString::fromLatin1(c.vectorModel));
    // Only a finished job without a vector counts as given up; a queued or failed one leaves the
    // file pending.
    if (c.passC)
      db().execute("INSERT INTO index_job (file_id, pass, state, updated_at) VALUES (?, 'C', ?, 1)", f, c.passC);
    if (c.pending) {
      expected << f;
      readAt.insert(f, *c.row.indexedAt);
    }
  }
  // The earliest read comes first: the pending cases were read at 30, 10 and 20, so the expected
  // order is the second, the third, then the first.
  std::sort(expected.begin(), expected.end(), [&](qint64 x, qint64 y) { return readAt[x] < readAt[y]; });
  VectorRepository repo(db());
  EXPECT_EQ(repo.pendingFiles(1'073'741'824), expected);
  // The limit applies after the ordering, so the one file returned is the one read at 10, not the
  // first added.
  EXPECT_EQ(repo.pendingFiles(1), expected.mid(0, 1));
}

}  // namespace
}  // namespace cartolan
