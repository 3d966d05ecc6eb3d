// The Markdown export as the user runs it: the save dialog, the file written,
// and the snack bar that says how it went; failures keep a file already there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "data/markdown_export.h"
#include "data/user_error.h"
#include "support/library_fixture.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/statement_log.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/setup/export_everything.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::LibraryFixture;
using test::runTask;
using test::showScreen;
using test::waitUntil;

const QString kSuggested = QStringLiteral("cartolan-notes-and-saved-items.md");

QByteArray bytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A window over the standard library, with a page to export from.
struct Exporting {
  LibraryFixture library;
  MainWindow window;
  Page* from = nullptr;
  QTemporaryDir out;
  QStringList suggested;  // what the dialog was asked to suggest

  Exporting() {
    library.fill();
    window.navigator()->open(Route::page(QStringLiteral("settings"), [] { return new Page; }));
    from = window.navigator()->topPage();
    showScreen(&window);
  }

  // The dialog, answered with `path` (none: cancelled).
  AskWhereToSave answer(std::optional<QString> path) {
    return [this, path = std::move(path)](QWidget*, QString name) -> QCoro::Task<std::optional<QString>> {
      suggested << name;
      co_return path;
    };
  }
  // The dialog, cancelled.
  AskWhereToSave cancelled() {
    return [this](QWidget*, QString name) -> QCoro::Task<std::optional<QString>> {
      suggested << name;
      co_return std::nullopt;
    };
  }
  std::optional<QString> snack() const { return window.snackBars()->currentText(); }
};

TEST(ExportEverything, WritesTheExportToTheChosenPathReplacingAFileThereAndSaysWhere) {
  Exporting e;
  const QString path = e.out.filePath(kSuggested);
  writeBytes(path, QByteArray(100000, 'x'));  // longer than the export: nothing of it may stay
  {
    // Read over the whole library and written out beside the window's
    // thread: nothing of it on the window's connection.
    const test::StatementLog log(e.library.db());
    runTask(exportEverything(e.from, e.library.database(), e.answer(path)));
    EXPECT_EQ(log.statements(), QStringList());
  }
  EXPECT_EQ(e.suggested, QStringList{kSuggested});
  const QByteArray written = bytesOf(path);
  EXPECT_EQ(written, exportMarkdown(e.library.db()).toUtf8());
  EXPECT_TRUE(written.contains(LibraryFixture::kOutsideText.toUtf8()));
  EXPECT_EQ(e.snack(), QStringLiteral("Saved to ") + path);
  EXPECT_EQ(QDir(e.out.path()).entryList(QDir::Files), QStringList{kSuggested});  // no temporary file left
}

TEST(ExportEverything, CancellingTheDialogWritesAndSaysNothing) {
  Exporting e;
  runTask(exportEverything(e.from, e.library.database(), e.cancelled()));
  EXPECT_EQ(e.suggested, QStringList{kSuggested});
  EXPECT_EQ(e.snack(), std::nullopt);
  EXPECT_TRUE(QDir(e.out.path()).isEmpty());
}

// A folder in which no new file can be made: without write permission and,
// for a user whom permissions do not stop (root), with the immutable flag.
// A file already in it stays writable in place, as a plain write would do.
class LockedFolder {
 public:
  explicit LockedFolder(const QString& path) : m_path(path) {
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (!canCreate()) return;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      m_immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
  }
  ~LockedFolder() {
    if (m_immutable) {
      const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    }
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  bool canCreate() const {
    QFile probe(QDir(m_path).filePath(QStringLiteral("probe")));
    if (!probe.open(QIODevice::WriteOnly)) return false;
    probe.remove();
    return true;
  }

 private:
  QString m_path;
  bool m_immutable = false;
};

TEST(ExportEverything, AFolderThatCannotBeWrittenShowsTheErrorAndKeepsTheFileThere) {
  Exporting e;
  const QString folder = e.out.filePath(QStringLiteral("locked"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = QDir(folder).filePath(kSuggested);
  writeBytes(path, QByteArrayLiteral("the export of last year"));
  {
    LockedFolder locked(folder);
    if (locked.canCreate()) GTEST_SKIP() << "this file system lets every file be made here";
    runTask(exportEverything(e.from, e.library.database(), e.answer(path)));
  }
  ASSERT_TRUE(e.snack().has_value());
  EXPECT_TRUE(e.snack()->startsWith(QStringLiteral("The export could not be written: "))) << e.snack()->toStdString();
  EXPECT_GT(e.snack()->size(), QStringLiteral("The export could not be written: ").size());
  EXPECT_EQ(bytesOf(path), QByteArrayLiteral("the export of last year"));
}

TEST(ExportEverything, AFailingDialogOrAFolderInPlaceOfTheFileShowsTheError) {
  Exporting e;
  const QString folderPath = e.out.filePath(QStringLiteral("a folder.md"));
  ASSERT_TRUE(QDir().mkpath(folderPath));
  runTask(exportEverything(e.from, e.library.database(), e.answer(folderPath)));
  ASSERT_TRUE(e.snack().has_value());
  EXPECT_TRUE(e.snack()->startsWith(QStringLiteral("The export could not be written: ")));
  EXPECT_TRUE(QFileInfo(folderPath).isDir());

  const AskWhereToSave broken = [](QWidget*, QString) -> QCoro::Task<std::optional<QString>> {
    throw UserError(QStringLiteral("No dialog could be shown."));
    co_return std::nullopt;
  };
  runTask(exportEverything(e.from, e.library.database(), broken));
  EXPECT_EQ(e.snack(), QStringLiteral("The export could not be written: No dialog could be shown."));
}

TEST(ExportEverything, WithoutASnackBarBothOutcomesAreSilent) {
  Exporting e;
  QWidget alone;
  const QString path = e.out.filePath(kSuggested);
  runTask(exportEverything(&alone, e.library.database(), e.answer(path)));
  EXPECT_EQ(bytesOf(path), exportMarkdown(e.library.db()).toUtf8());
  EXPECT_EQ(e.snack(), std::nullopt);
}

TEST(AskWhereToSave, ShowsTheSaveDialogWithOnlyTheSuggestedName) {
  Exporting e;
  const QString chosen = e.out.filePath(QStringLiteral("my notes.md"));
  QString offered;
  // The dialog blocks in its own event loop: it is answered from a timer.
  QTimer answering;
  answering.setInterval(10);
  QObject::connect(&answering, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (!dialog || !dialog->isVisible()) continue;
      answering.stop();
      offered = QFileInfo(dialog->selectedFiles().value(0)).fileName();
      EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
      dialog->setDirectory(e.out.path());
      dialog->selectFile(chosen);
      static_cast<QDialog*>(dialog)->accept();
      return;
    }
  });
  answering.start();
  runTask(exportEverything(e.from, e.library.database()));
  EXPECT_EQ(offered, kSuggested);
  EXPECT_EQ(bytesOf(chosen), exportMarkdown(e.library.db()).toUtf8());
  EXPECT_EQ(e.snack(), QStringLiteral("Saved to ") + chosen);
}

}  // namespace
}  // namespace cartolan
