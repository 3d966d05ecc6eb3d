// Opening things in other programs (a web or mail address, a local file in the
// program the system associates with it, the quick guide) and the few facts
// the host program can tell (a name for this device, free disk space,
// notification permission, why the app was ended last time).
//
// Opening goes through the system's URL opener; the facts are asked on the
// "app.cartolan/platform" host channel, which nothing answers on the desktop,
// so there they are the fallbacks: "This device", no free-space figure,
// notifications permitted, no exit record. No operation fails its caller on
// the desktop. User-interface thread; no time limits of their own.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace cartolan {

// Why the operating system ended the app last time, as a phone host reports it.
struct ExitRecord {
  qint64 reason = 0;
  qint64 timestamp = 0;
};

class PlatformHost {
 public:
  // Opens the address with the system's opener: the opener's answer, false on
  // any error. Only http, https and mailto addresses and local files are
  // opened; any other scheme could start a program, so it answers false.
  static QCoro::Task<bool> openUri(QString address);
  // The same for a page meant for the browser (the sign-in page).
  static QCoro::Task<bool> openBrowser(QString address);
  // Opens the local file at `path` in the program the system gives its type;
  // the MIME type is not used on the desktop. False when it cannot: on Linux
  // when xdg-open is missing or answers that nothing opened the file (what it
  // prints goes to the log, category "cartolan.opener").
  static QCoro::Task<bool> openFile(QString path, QString mimeType);
  // What became of a local file handed to another program.
  enum class FileOpening {
    opened,         // a program took it
    noApplication,  // no program on this computer is set to open its kind
    notThisFile,    // the program set for its kind did not open this one
  };
  // As openFile, telling why a file was not opened.
  static QCoro::Task<FileOpening> openFileTelling(QString path, QString mimeType);
  // Who opens local files instead of the platform's opener (tests); an empty
  // function puts the platform's back. User-interface thread.
  using FileOpener = std::function<QCoro::Task<FileOpening>(QString path)>;
  static void setFileOpener(FileOpener opener);
  // The platform's opener on Linux desktops: xdg-open, awaited for its answer
  // (at most 10 s; one still running then has handed the file over). When it
  // fails, xdg-mime tells whether a program is set for the file's kind.
  static QCoro::Task<FileOpening> openWithXdgOpen(QString path);
  // openFile(path, "application/pdf"): the quick guide that ships with the app.
  static QCoro::Task<bool> openAppFile(QString path);
  // The MIME type of a file extension, any case; "*/*" for unknown ones.
  static QString mimeForExtension(const QString& extension);

  // The host's name for this device, trimmed; "This device" when it gives no
  // usable name or cannot be asked.
  static QCoro::Task<QString> deviceName();
  // Free bytes on the volume of `path`; none when unknown (no handler, a host
  // error, a missing or negative reply). Other failures pass on.
  static QCoro::Task<std::optional<qint64>> freeBytes(QString path);
  // True when no handler answers or the reply is missing. Host errors pass on.
  static QCoro::Task<bool> hasNotificationPermission();
  // True when no handler answers; false for a missing reply. Host errors pass on.
  static QCoro::Task<bool> requestNotificationPermission();
  // Always none on the desktop, without asking the host.
  static QCoro::Task<std::optional<ExitRecord>> lastExitReason();
};

}  // namespace cartolan
