// Cover thumbnails over real documents: the sizes and formats of covers from a
// real PDF and from pictures, the two render slots, what is cached and
// stored, and the absences that are not tried again.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>

#include "index/thumbnail_repository.h"
#include "index/wakeup.h"
#include "passage_store_fixture.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::PassageStoreTest;
using test::runTask;

const QString kLetterPdf = QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/pdf/letter.pdf");

// The forward declaration lets the handle hold a pointer to its source. The bodies of renderPage
// and close touch the source's members, so they stand below RecordingSource, where that type is
// complete.
class RecordingSource;

// A real handle that reports to its source, and whose drawing can be held at
// a gate until the test lets it go.
class RecordingHandle final : public DocumentHandle {
 public:
  // The handle owns the real handle but only borrows the source, so the source must outlive it,
  // including a drawing still suspended at a gate. The fixture's shared pointer ensures this.
  RecordingHandle(RecordingSource* source, QString name, std::unique_ptr<DocumentHandle> real)
      : m_source(source), m_name(std::move(name)), m_real(std::move(real)) {}
  int pageCount() const override { return m_real->pageCount(); }
  QCoro::Task<std::optional<QString>> textOfPage(int page) override { return m_real->textOfPage(page); }
  QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override;
  QCoro::Task<> close() override;

 private:
  RecordingSource* m_source;
  QString m_name;
  std::unique_ptr<DocumentHandle> m_real;
};

// The platform's document source, counting what is opened and how many
// documents are open at once.
class RecordingSource final : public DocumentSource {
 public:
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    // The last part of the path is the key for gates and events, so "/some/folder/a.pdf" is
    // recorded as "a.pdf".
    const QString name = uri.section(QLatin1Char('/'), -1);
    // Attempts are counted before the outcome is known. A failed opening therefore raises opens
    // and leaves an "open" event, but never touches openNow, since no handle comes back to be
    // closed.
    ++opens;
    events << QStringLiteral("open ") + name;
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = m_real->open(uri, ext, size);
    std::unique_ptr<DocumentHandle> real = co_await std::move(opening);
    if (!real) co_return std::unique_ptr<DocumentHandle>();
    ++openNow;
    mostOpen = std::max(mostOpen, openNow);
    co_return std::make_unique<RecordingHandle>(this, name, std::move(real));
  }

  // The gate a gated drawing of `name` waits at.
  Wakeup gate(const QString& name) { return m_gates.try_emplace(name).first->second; }

  // Read when a drawing starts, so a test must set it before it calls ensure.
  bool gated = false;
  int opens = 0;
  int openNow = 0;
  int mostOpen = 0;
  // Drawings suspended at a gate at this moment, not a running total: it falls again as soon as
  // one is let go.
  int atGate = 0;
  QStringList events;

 private:
  std::unique_ptr<DocumentSource> m_real = documentsForPlatform();
  // An entry appears on first use, whether the drawing or the test asks first. gate() returns a
  // copy of it, so the tests rely on copies of a Wakeup reaching the same waiters.
  std::map<QString, Wakeup> m_gates;
};

QCoro::Task<std::optional<RenderedPage>> RecordingHandle::renderPage(int page, int edge) {
  if (m_source->gated) {
    ++m_source->atGate;
    co_await m_source->gate(m_name);
    --m_source->atGate;
  }
  QCoro::Task<std::optional<RenderedPage>> drawing = m_real->renderPage(page, edge);
  co_return co_await std::move(drawing);
}

QCoro::Task<> RecordingHandle::close() {
  // Counted and recorded before the real close is awaited, so an event "close a.pdf" marks the
  // start of the closing. A second close of one handle would push openNow below the true count.
  --m_source->openNow;
  m_source->events << QStringLiteral("close ") + m_name;
  QCoro::Task<> closing = m_real->close();
  co_await std::move(closing);
}

// A handle whose page never draws.
class BlankHandle final : public DocumentHandle {
 public:
  int pageCount() const override { return 1; }
  QCoro::Task<std::optional<QString>> textOfPage(int) override { co_return std::nullopt; }
  // The optional holds a page, but one with no pixels and a side of 0. The caller has to notice
  // the empty picture itself, as testing the optional is not enough.
  QCoro::Task<std::optional<RenderedPage>> renderPage(int, int) override { co_return RenderedPage{{}, 0, 160}; }
  QCoro::Task<> close() override { co_return; }
};

// Tells the format from the leading signature bytes rather than from what Qt reports, and writes
// it through `format`. Bytes that do not decode give a null image, whose size then fails the
// callers' size checks.
QImage decoded(const QByteArray& cover, QByteArray* format) {
  *format = cover.startsWith("\x89PNG") ? "png" : cover.startsWith("\xff\xd8\xff") ? "jpeg" : "?";
  return QImage::fromData(cover);
}

class ThumbnailRepositoryTest : public PassageStoreTest {
 protected:
  void SetUp() override {
    PassageStoreTest::SetUp();
    // A new source for each test starts the counters, events and gates afresh.
    m_source = std::make_shared<RecordingSource>();
  }

  // A copy of the four-page US Letter PDF under `name`, with its file row.
  qint64 addPdf(const QString& name) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_TRUE(QFile::copy(kLetterPdf, path(name)));
    return addFile(name);
  }

  // A picture of w × h with a red square on a background of the given alpha.
  qint64 addPicture(const QString& name, int w, int h, int backgroundAlpha) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(255, 255, 255, backgroundAlpha));
    // The square runs from a quarter to half of each side. At 320 × 200 it covers x 80 to 159 and
    // y 50 to 99; in a cover of half that size it covers x 40 to 79 and y 25 to 49, so (60, 35) is
    // red and (5, 5) is background.
    for (int y = h / 4; y < h / 2; ++y)
      for (int x = w / 4; x < w / 2; ++x) image.setPixelColor(x, y, Qt::red);
    EXPECT_TRUE(image.save(path(name), "png"));
    return addFile(name);
  }

  // Gives the text "NULL" when there is no row or the column holds no blob, which keeps a missing
  // cover distinct from an empty blob.
  QByteArray storedThumb(qint64 fileId) {
    const std::optional<sqlite::Value> value = db().queryValue("SELECT thumb FROM file WHERE id = ?", fileId);
    const QByteArray* bytes = value ? std::get_if<QByteArray>(&*value) : nullptr;
    return bytes ? *bytes : QByteArray("NULL");
  }

  std::shared_ptr<RecordingSource> m_source;
};

TEST_F(ThumbnailRepositoryTest, RealPdfCoverIsASmallJpegStoredAndCached) {
  const qint64 file = addPdf(QStringLiteral("letter.pdf"));
  {
    // The platform's own source when none is given.
    ThumbnailRepository repo(db());
    EXPECT_TRUE(repo.enabled());
    EXPECT_EQ(repo.cached(file), std::nullopt);
    const std::optional<QByteArray> cover = runTask(repo.ensure(file));
    ASSERT_TRUE(cover);
    QByteArray format;
    const QImage image = decoded(*cover, &format);
    EXPECT_EQ(format, "jpeg");
    // US Letter is 8.5 × 11 inches, so a height of 160 gives a width of 160 × 8.5 / 11 = 123.6,
    // rounded to 124.
    EXPECT_EQ(image.size(), QSize(124, 160));
    EXPECT_EQ(storedThumb(file), *cover);
    EXPECT_EQ(repo.cached(file), cover);
  }
  // Another screen finds the stored cover without drawing again.
  ThumbnailRepository repo(db(), m_source);
  EXPECT_EQ(runTask(repo.ensure(file)), storedThumb(file));
  // This repository is new and has nothing in memory, so with no opening the cover can only have
  // come from the database.
  EXPECT_EQ(m_source->opens, 0);
}

TEST_F(ThumbnailRepositoryTest, PicturesWithTransparencyGivePngAndOpaqueOnesJpeg) {
  const qint64 clear = addPicture(QStringLiteral("clear.png"), 320, 200, 0);
  const qint64 solid = addPicture(QStringLiteral("solid.png"), 200, 320, 255);
  ThumbnailRepository repo(db(), m_source);
  QByteArray format;

  const std::optional<QByteArray> clearCover = runTask(repo.ensure(clear));
  ASSERT_TRUE(clearCover);
  QImage image = decoded(*clearCover, &format);
  EXPECT_EQ(format, "png");
  EXPECT_EQ(image.size(), QSize(160, 100));
  // Colours and alpha survive the exchange of blue and red.
  EXPECT_EQ(image.pixelColor(60, 35), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);

  const std::optional<QByteArray> solidCover = runTask(repo.ensure(solid));
  ASSERT_TRUE(solidCover);
  image = decoded(*solidCover, &format);
  EXPECT_EQ(format, "jpeg");
  EXPECT_EQ(image.size(), QSize(100, 160));
  // JPEG is lossy, so the colour is checked within bounds. They still catch an exchange of red and
  // blue, which would make this pixel blue.
  const QColor red = image.pixelColor(35, 60);
  EXPECT_GT(red.red(), 200);
  EXPECT_LT(red.blue(), 60);
}

TEST_F(ThumbnailRepositoryTest, EncodeCoverChoosesByTheAlphaOfEveryPixel) {
  QImage opaque(8, 8, QImage::Format_RGBA8888);
  opaque.fill(QColor(10, 20, 30, 255));
  QImage onePixel = opaque;
  // One pixel, in the last corner and a single step below opaque, must be enough for PNG. A check
  // that sampled pixels or allowed a tolerance would miss it.
  onePixel.setPixelColor(7, 7, QColor(10, 20, 30, 254));
  QImage threeChannels(8, 8, QImage::Format_RGB888);
  threeChannels.fill(Qt::white);
  for (auto [image, expected] : {std::pair{opaque, "jpeg"}, {onePixel, "png"}, {threeChannels, "jpeg"}}) {
    QByteArray format;
    EXPECT_EQ(decoded(ThumbnailRepository::encodeCover(image), &format).size(), QSize(8, 8));
    EXPECT_EQ(format, expected);
  }
}

TEST_F(ThumbnailRepositoryTest, ThreeCoversAtOnceRenderTwoAtATime) {
  const qint64 a = addPdf(QStringLiteral("a.pdf"));
  const qint64 b = addPdf(QStringLiteral("b.pdf"));
  const qint64 c = addPdf(QStringLiteral("c.pdf"));
  m_source->gated = true;
  ThumbnailRepository repo(db(), m_source);

  QCoro::Task<std::optional<QByteArray>> first = repo.ensure(a);
  QCoro::Task<std::optional<QByteArray>> second = repo.ensure(b);
  QCoro::Task<std::optional<QByteArray>> third = repo.ensure(c);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_source->atGate == 2; }));
  // That the third call does not open can't be waited for as a condition, so the event loop runs a
  // little longer to give a wrong opening time to show up in the events.
  QTest::qWait(100);
  EXPECT_EQ(m_source->events, (QStringList{"open a.pdf", "open b.pdf"}));

  m_source->gate(QStringLiteral("a.pdf")).wake();
  // atGate alone could still be 2 from before the woken drawing resumed. Asking for the third
  // opening as well makes sure that c.pdf has taken the slot.
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_source->atGate == 2 && m_source->opens == 3; }));
  // a.pdf is closed before c.pdf is opened: a slot is held until its document is closed, not just
  // until its page is drawn.
  EXPECT_EQ(m_source->events, (QStringList{"open a.pdf", "open b.pdf", "close a.pdf", "open c.pdf"}));

  m_source->gate(QStringLiteral("b.pdf")).wake();
  m_source->gate(QStringLiteral("c.pdf")).wake();
  // The list holds pointers because a QCoro task can be moved but not copied.
  for (QCoro::Task<std::optional<QByteArray>>* task : {&first, &second, &third}) {
    const std::optional<QByteArray> cover = runTask(std::move(*task));
    ASSERT_TRUE(cover);
    EXPECT_EQ(QImage::fromData(*cover).size(), QSize(124, 160));
  }
  EXPECT_EQ(m_source->mostOpen, 2);
  EXPECT_EQ(m_source->openNow, 0);
}

TEST_F(ThumbnailRepositoryTest, ASecondCallForTheSameFileDoesNotWait) {
  const qint64 file = addPdf(QStringLiteral("a.pdf"));
  ThumbnailRepository repo(db(), m_source);
  QCoro::Task<std::optional<QByteArray>> first = repo.ensure(file);
  QCoro::Task<std::optional<QByteArray>> second = repo.ensure(file);
  // Checked before the event loop runs again. The second call answers at once with no cover while
  // the first is still at work, so an empty answer here does not mean that the file has none.
  EXPECT_TRUE(second.isReady());
  EXPECT_EQ(runTask(std::move(second)), std::nullopt);
  EXPECT_TRUE(runTask(std::move(first)));
  EXPECT_EQ(m_source->opens, 1);
}

TEST_F(ThumbnailRepositoryTest, AbsencesAreKnownOnceAndTriedAgainOnlyByANewObject) {
  const qint64 text = addFile(QStringLiteral("notes.txt"));
  const qint64 office = addFile(QStringLiteral("report.docx"));
  QFile broken(path(QStringLiteral("broken.pdf")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("%PDF-1.7\nthis is no PDF body at all\n");
  broken.close();
  const qint64 damaged = addFile(QStringLiteral("broken.pdf"));
  const qint64 missing = addFile(QStringLiteral("gone.pdf"));

  ThumbnailRepository repo(db(), m_source);
  EXPECT_EQ(runTask(repo.ensure(text)), std::nullopt);
  EXPECT_EQ(runTask(repo.ensure(office)), std::nullopt);
  EXPECT_EQ(m_source->opens, 0) << "formats without pages are never opened";
  EXPECT_EQ(runTask(repo.ensure(12345)), std::nullopt);

  for (qint64 file : {damaged, missing}) {
    EXPECT_EQ(runTask(repo.ensure(file)), std::nullopt);
    EXPECT_EQ(runTask(repo.ensure(file)), std::nullopt);
  }
  // Two files asked for twice give two openings, so the second answer for each came from memory.
  // The unknown id 12345 added none.
  EXPECT_EQ(m_source->opens, 2);
  EXPECT_EQ(storedThumb(damaged), "NULL");

  ThumbnailRepository again(db(), m_source);
  EXPECT_EQ(runTask(again.ensure(damaged)), std::nullopt);
  // The new repository opens the damaged file again, from 2 openings to 3: a failure is remembered
  // by the object and not written to the database.
  EXPECT_EQ(m_source->opens, 3);
}

TEST_F(ThumbnailRepositoryTest, CoversOffDrawsNothingButStoredCoversStillShow) {
  const qint64 fresh = addPdf(QStringLiteral("a.pdf"));
  const qint64 stored = addPdf(QStringLiteral("b.pdf"));
  // These bytes are no picture, so the check on cached() below also shows that stored bytes are
  // handed back without being decoded.
  db().execute("UPDATE file SET thumb = ? WHERE id = ?", QByteArray("earlier cover"), stored);
  db().exec("INSERT INTO meta (key, value) VALUES ('cover_images', '0')");
  ThumbnailRepository repo(db(), m_source);
  EXPECT_FALSE(repo.enabled());
  EXPECT_EQ(runTask(repo.ensure(fresh)), std::nullopt);
  EXPECT_EQ(m_source->opens, 0);
  EXPECT_EQ(repo.cached(stored), QByteArray("earlier cover"));

  QCoro::Task<std::unique_ptr<DocumentHandle>> opening = m_source->open(path("a.pdf"), "pdf", std::nullopt);
  const std::unique_ptr<DocumentHandle> handle = runTask(std::move(opening));
  ASSERT_TRUE(handle);
  // The switch also governs storeFrom: even with a document already open, nothing is stored while
  // covers are off.
  runTask(repo.storeFrom(fresh, *handle));
  runTask(handle->close());
  EXPECT_EQ(storedThumb(fresh), "NULL");

  db().exec("UPDATE meta SET value = 'yes' WHERE key = 'cover_images'");
  // Only '1' of the values tried here turns covers on. The same repository follows both updates,
  // so the setting is not fixed when it is constructed.
  EXPECT_FALSE(repo.enabled());
  db().exec("UPDATE meta SET value = '1' WHERE key = 'cover_images'");
  EXPECT_TRUE(repo.enabled());
}

TEST_F(ThumbnailRepositoryTest, StoreFromDrawsFromTheCallersOpenHandle) {
  const qint64 file = addPdf(QStringLiteral("a.pdf"));
  const qint64 empty = addFile(QStringLiteral("empty.pdf"));
  db().execute("UPDATE file SET thumb = x'' WHERE id = ?", empty);
  ThumbnailRepository repo(db(), m_source);
  EXPECT_EQ(repo.cached(empty), std::nullopt) << "an empty stored cover is no cover";

  QCoro::Task<std::unique_ptr<DocumentHandle>> opening = m_source->open(path("a.pdf"), "pdf", std::nullopt);
  const std::unique_ptr<DocumentHandle> handle = runTask(std::move(opening));
  ASSERT_TRUE(handle);
  runTask(repo.storeFrom(file, *handle));
  // Still open for the caller.
  EXPECT_EQ(m_source->openNow, 1);
  // Drawing another page shows that the handle still works after storeFrom, beyond merely being
  // counted as open.
  EXPECT_TRUE(runTask(handle->renderPage(2, 50)));
  runTask(handle->close());
  ASSERT_NE(storedThumb(file), "NULL");
  EXPECT_EQ(QImage::fromData(storedThumb(file)).size(), QSize(124, 160));
  EXPECT_EQ(repo.cached(file), storedThumb(file));

  // A page that does not draw leaves the stored cover alone.
  const QByteArray before = storedThumb(file);
  BlankHandle blank;
  runTask(repo.storeFrom(file, blank));
  EXPECT_EQ(storedThumb(file), before);
}

TEST_F(ThumbnailRepositoryTest, RepositoryGoneBeforeTheDrawingEndsWritesNothing) {
  const qint64 a = addPdf(QStringLiteral("a.pdf"));
  const qint64 b = addPdf(QStringLiteral("b.pdf"));
  const qint64 c = addPdf(QStringLiteral("c.pdf"));
  m_source->gated = true;
  auto repo = std::make_unique<ThumbnailRepository>(db(), m_source);
  QCoro::Task<std::optional<QByteArray>> first = repo->ensure(a);
  QCoro::Task<std::optional<QByteArray>> second = repo->ensure(b);
  QCoro::Task<std::optional<QByteArray>> waiting = repo->ensure(c);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_source->atGate == 2; }));
  // Two calls are suspended at their gates and the third is waiting for a slot. Their tasks
  // outlive the repository, so once resumed they must find out that it is gone before using its
  // members or the database.
  repo.reset();
  // Nobody waits at the gate of c.pdf, as it was never opened. Waking it too keeps a wrongly
  // started drawing from hanging the test, so that the count of openings below can report it.
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) m_source->gate(QString::fromLatin1(name)).wake();
  for (QCoro::Task<std::optional<QByteArray>>* task : {&first, &second, &waiting})
    EXPECT_EQ(runTask(std::move(*task)), std::nullopt);
  EXPECT_EQ(m_source->opens, 2) << "the waiting call gives up without opening";
  // The two open documents are closed even though the repository that opened them no longer
  // exists.
  EXPECT_EQ(m_source->openNow, 0);
  for (qint64 file : {a, b, c}) EXPECT_EQ(storedThumb(file), "NULL");
}

}  // namespace
}  // namespace cartolan
