// Screen states of files in trouble, as the reads leave them: the folder
// list, the reader and the file page of a PDF that needs a password, a file
// waiting for its retry, a file gone from its folder and a file read in part
// say the same of each.
#include <QDateTime>

#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "support/troubled_library.h"
#include "ui/kit/navigator.h"
#include "ui/library/file_detail_screen.h"
#include "ui/library/folder_screen.h"
#include "ui/library/reader_screen.h"
#include "ui/shell/main_window.h"

namespace cartolan::test {
namespace {

const QSize kWindow(560, 620);

// The troubled files as the reads leave them; the retry of busy.txt an hour
// from the real now, which the screens read the time by.
TroubledFiles settledFiles(ScreenContext& c) {
  const TroubledFiles files = addTroubledFiles(c.library(), QDateTime::currentMSecsSinceEpoch() + 3600 * 1000);
  settleAsRead(c.library(), files);
  return files;
}

std::unique_ptr<QWidget> pageWindow(ScreenContext&, const QString& name, std::function<Page*()> make) {
  auto window = std::make_unique<MainWindow>();
  window->navigator()->open(Route::page(name, std::move(make)));
  window->resize(kWindow);
  window->show();
  return window;
}

std::unique_ptr<QWidget> readerWindow(ScreenContext& c, qint64 file) {
  CartolanDatabase* database = &c.library().database();
  auto window = pageWindow(c, QStringLiteral("reader"), [database, file] {
    return new ReaderScreen(*database, file, std::nullopt, QStringLiteral("Back to file"));
  });
  auto* reader = qobject_cast<ReaderScreen*>(static_cast<MainWindow*>(window.get())->navigator()->topPage());
  c.waitUntil([&] { return reader->isPlaced(); });
  return window;
}

std::unique_ptr<QWidget> detailWindow(ScreenContext& c, qint64 file) {
  CartolanDatabase* database = &c.library().database();
  return pageWindow(c, QStringLiteral("file"), [database, file] { return new FileDetailScreen(*database, file, nullptr); });
}

const ScreenState kFolder{"troubled/folder-list", [](ScreenContext& c) {
  settledFiles(c);
  CartolanDatabase* database = &c.library().database();
  return pageWindow(c, QStringLiteral("folder"), [database] {
    return new FolderScreen(*database, QString(), std::nullopt, nullptr);
  });
}, kWindow};

const ScreenState kReaderLocked{"troubled/reader-needs-a-password", [](ScreenContext& c) {
  return readerWindow(c, settledFiles(c).locked);
}, kWindow};

const ScreenState kReaderDamaged{"troubled/reader-damaged", [](ScreenContext& c) {
  return readerWindow(c, settledFiles(c).damaged);
}, kWindow};

const ScreenState kReaderGone{"troubled/reader-not-in-its-folder", [](ScreenContext& c) {
  return readerWindow(c, settledFiles(c).vanished);
}, kWindow};

const ScreenState kReaderInPart{"troubled/reader-read-in-part", [](ScreenContext& c) {
  return readerWindow(c, settledFiles(c).tooLong);
}, kWindow};

const ScreenState kFileLocked{"troubled/file-needs-a-password", [](ScreenContext& c) {
  return detailWindow(c, settledFiles(c).locked);
}, kWindow};

const ScreenState kFileWaiting{"troubled/file-waiting-for-retry", [](ScreenContext& c) {
  return detailWindow(c, settledFiles(c).waiting);
}, kWindow};

const ScreenState kFileGone{"troubled/file-not-in-its-folder", [](ScreenContext& c) {
  return detailWindow(c, settledFiles(c).vanished);
}, kWindow};

}  // namespace
}  // namespace cartolan::test
