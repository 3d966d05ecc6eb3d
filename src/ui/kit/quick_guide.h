// The quick guide: a PDF among the program's assets, opened in whatever PDF
// viewer the system has. The viewer is given a copy written to the user's
// own cache folder (a folder no other account can write to), in "guide/Cartolan
// Quick Guide.pdf".
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <stdexcept>

class QWidget;

namespace cartolan {

// What a guide writer throws when the file system refuses the write.
class GuideWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the user is told when no program opened the guide's copy (%1: its path).
inline const QString kGuideNotOpened =
    QStringLiteral("No program on this device opened the Quick Guide. Its copy is at %1 — open it from there.");
// What the user is told when the guide could not be copied out for a viewer.
inline const QString kGuideNotReady =
    QStringLiteral("The Quick Guide could not be copied out of the program, so it was not opened.");

class QuickGuide {
 public:
  // Writes the bytes to the path, replacing what was there; throws
  // GuideWriteError when the file system refuses.
  using Writer = std::function<void(const QString& path, const QByteArray& bytes)>;

  // Where open reads and writes; tests hand in their own.
  struct Places {
    QString asset = assetPath();
    QString folder = cacheFolder();
    Writer write = writeFile;
  };

  // Opens the guide in the system's PDF viewer. When no program opens the
  // copy, or there is no copy to open, says which (kGuideNotOpened with the
  // copy's path, kGuideNotReady) for 4 s in the snack bar of `context`'s
  // window, when it has one; never fails itself.
  static QCoro::Task<> open(QWidget* context);
  static QCoro::Task<> open(QWidget* context, Places places);

  // Writes the bytes to "guide/Cartolan Quick Guide.pdf" in `folder` (made
  // when missing) and gives that file. When the file system refuses, a file
  // already there that holds exactly these bytes is given all the same;
  // otherwise the GuideWriteError passes on, as does any other failure.
  static QString materialise(const QString& folder, const QByteArray& bytes, const Writer& write = writeFile);

  // The standard writer: a new file moved into place once written and
  // flushed to the disk.
  static void writeFile(const QString& path, const QByteArray& bytes);

  // The guide among the program's assets.
  static QString assetPath();
  // The user's own cache folder.
  static QString cacheFolder();
};

}  // namespace cartolan
