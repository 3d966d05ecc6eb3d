// The screen test kit itself: the fixture library, finding and driving
// widgets, waiting, and recording what the program opens.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "data/sqlite/connection.h"
#include "data/text_folding.h"
#include "index/platform_host.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/screen_kit.h"

namespace cartolan {
namespace {

using namespace test;

// Reads the filled library back through SQL, the note and saved repositories and the disk, so the
// ids in the returned struct are tied to rows that really have the state their name promises.
TEST(LibraryFixture, TheStandardLibraryHasAFileInEveryState) {
  LibraryFixture library;
  const LibraryFixture::Standard& ids = library.fill();
  // Compares addresses, not contents: a second fill() must hand back the same object, so `ids`,
  // held by reference, stays good for the rest of the test and no second set of rows appears.
  EXPECT_EQ(&library.fill(), &ids);  // once

  // The result is dereferenced without a check and std::get throws for a value that is not text,
  // so the id has to name an existing row with a status.
  auto status = [&](qint64 id) {
    return std::get<QString>(*library.db().queryValue("SELECT index_status FROM file WHERE id = ?", id));
  };
  EXPECT_EQ(status(ids.artOfWar), "indexed");
  EXPECT_EQ(status(ids.quickRead), "passA");
  EXPECT_EQ(status(ids.pending), "pending");
  EXPECT_EQ(status(ids.failed), "failed");
  EXPECT_EQ(status(ids.skipped), "skipped");
  EXPECT_EQ(library.db().queryInteger("SELECT present FROM file WHERE id = ?", ids.absent), 0);
  EXPECT_EQ(library.db().queryInteger("SELECT searchable FROM file WHERE id = ?", ids.setAside), 0);
  // A failed file is recorded in two places: its own index_status and an index_job row that
  // carries the message. Both must be there, and exactly one job.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE file_id = ? AND state = 'failed'"
                                      " AND last_error = 'The file is damaged.'",
                                      ids.failed),
            1);

  // Real files where they are present, none where the file left its folder.
  EXPECT_TRUE(QFileInfo::exists(library.pathOf(ids.artOfWar)));
  // Only the end of the folder's path is compared, because what stands above it is the fixture's
  // own root.
  EXPECT_TRUE(QFileInfo(library.pathOf(ids.fieldNotes)).path().endsWith("/Documents/Travel"));
  EXPECT_TRUE(QFileInfo::exists(library.pathOf(ids.outsideText)));
  // A name on disk cannot contain the slash of `</b>`, so the display name is read from the
  // database and not taken from the path.
  EXPECT_EQ(std::get<QString>(*library.db().queryValue("SELECT display_name FROM file WHERE id = ?", ids.outsideText)),
            "<b>x</b> & y.pdf");
  EXPECT_FALSE(QFileInfo::exists(library.pathOf(ids.absent)));

  // The passages are searchable by keyword.
  EXPECT_EQ(library.db().queryInteger(
                "SELECT c.file_id FROM chunk_fts JOIN chunk c ON c.id = chunk_fts.rowid WHERE chunk_fts MATCH ?",
                foldForIndex(QStringLiteral("deception"))),
            ids.artOfWar);

  EXPECT_EQ(library.notes().onFileId(ids.artOfWar).size(), 1);
  EXPECT_EQ(library.notes().onCategoryId(ids.strategy).size(), 1);
  EXPECT_TRUE(library.saved().isSaved(ids.savedAnswer));
  EXPECT_TRUE(library.saved().isSaved(ids.savedSource));
  EXPECT_EQ(library.saved().historyCount(), 2);
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM file_tag WHERE tag_id = ?", ids.toRead), 2);
  EXPECT_EQ(library.db().queryInteger("SELECT parent_id FROM category WHERE id = ?", ids.outsideCategory),
            ids.strategy);
}

TEST(LibraryFixture, TimesComeFromItsClock) {
  LibraryFixture library;
  library.clock.set(SettableClock::kStart + SettableClock::kDay);
  // The clock is moved a day on before the file is added, since the row is stamped when it is
  // written. With the clock left at kStart, a fixture that ignored later changes would pass too.
  const qint64 id = library.addFile({.name = QStringLiteral("Atlas.pdf"), .passages = {QStringLiteral("North")}});
  EXPECT_EQ(library.db().queryInteger("SELECT modified_at FROM file WHERE id = ?", id),
            SettableClock::kStart + SettableClock::kDay);
  const qint64 note = library.notes().onFile(id, QStringLiteral("n"));
  EXPECT_EQ(library.db().queryInteger("SELECT created_at FROM note WHERE id = ?", note),
            SettableClock::kStart + SettableClock::kDay);
}

TEST(ScreenKit, FindsWidgetsByNameTextAndAccessibleName) {
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  // In a button's text Qt reads `&&` as one literal ampersand and a single `&` as a shortcut mark.
  // The searches below therefore use the text as seen, "Save & close".
  auto* button = new QPushButton(QStringLiteral("Save && close"));
  button->setObjectName(QStringLiteral("save"));
  auto* label = new QLabel(QStringLiteral("3 results"));
  auto* hidden = new QLineEdit;
  hidden->setAccessibleName(QStringLiteral("Search"));
  layout->addWidget(button);
  layout->addWidget(label);
  layout->addWidget(hidden);
  showScreen(&page);

  EXPECT_EQ(findByName<QPushButton>(&page, QStringLiteral("save")), button);
  // The type is part of the match: the name exists, but on a QPushButton.
  EXPECT_EQ(findByName<QLabel>(&page, QStringLiteral("save")), nullptr);
  EXPECT_EQ(findByText(&page, QStringLiteral("Save & close")), button);
  EXPECT_EQ(findByText<QLabel>(&page, QStringLiteral("3 results")), label);
  EXPECT_EQ(findByAccessibleName<QLineEdit>(&page, QStringLiteral("Search")), hidden);
  // The line edit adds nothing here: it is empty, and its accessible name is not text on the
  // screen.
  EXPECT_EQ(visibleTexts(&page), (QStringList{"Save & close", "3 results"}));

  int clicks = 0;
  // `clicked` comes only after a press and a release on the button, so click() has to deliver
  // both.
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  click(button);
  EXPECT_EQ(clicks, 1);
  typeText(hidden, QStringLiteral("maps"));
  pressKey(hidden, Qt::Key_Backspace);
  EXPECT_EQ(hidden->text(), QStringLiteral("map"));
}

TEST(ScreenKit, WaitingEndsWhenTheConditionHoldsOrAtTheDeadline) {
  bool ready = false;
  // A single-shot timer fires only while events are processed, so waitUntil() must run the event
  // loop between its checks; merely sleeping would never see `ready` change.
  QTimer::singleShot(10, [&] { ready = true; });
  EXPECT_TRUE(waitUntil([&] { return ready; }));
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(waitUntil([] { return false; }, 50));
  EXPECT_GE(timer.elapsed(), 50);
}

TEST(ScreenKit, OpenerRecorderGetsWhatThePlatformHostOpens) {
  // No handler: nothing opens offscreen and every open answers false.
  EXPECT_FALSE(runTask(PlatformHost::openUri(QStringLiteral("https://example.org/"))));
  {
    // The recorder works for as long as it lives. Inside this block opens answer true and are
    // kept; the check after the block shows that its destructor puts the refusing state back.
    OpenerRecorder opener;
    EXPECT_TRUE(runTask(PlatformHost::openUri(QStringLiteral("https://example.org/page"))));
    EXPECT_TRUE(runTask(PlatformHost::openUri(QStringLiteral("mailto:someone@example.org"))));
    EXPECT_TRUE(runTask(PlatformHost::openFile(QStringLiteral("/tmp/a & b.pdf"), QStringLiteral("application/pdf"))));
    // Refused even with a recorder present, and absent from the list below, so the scheme is
    // judged before anything is handed over.
    EXPECT_FALSE(runTask(PlatformHost::openUri(QStringLiteral("javascript:alert(1)"))));
    // Three of the four calls are recorded, in call order. The file arrives as a file URL, built
    // with fromLocalFile so that the space and the ampersand in its path are not parsed as URL
    // syntax.
    EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/page")),
                                          QUrl(QStringLiteral("mailto:someone@example.org")),
                                          QUrl::fromLocalFile(QStringLiteral("/tmp/a & b.pdf"))}));
  }
  EXPECT_FALSE(runTask(PlatformHost::openUri(QStringLiteral("https://example.org/"))));
}

}  // namespace
}  // namespace cartolan
