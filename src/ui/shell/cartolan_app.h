// The application: the main window, and what lives as long as it: the one
// library connection, the index controller over it, the speaker and the
// text scale. The window first shows the waiting page; the library is opened
// once that page can paint, and then the shell takes the window, or the
// failure page when the library could not be opened (it is not tried again).
//
// Ownership: the app owns the window, the database, the index controller and
// the speaker. When it goes, every run is stopped and awaited, then the window
// (with the shell and everything the shell made) goes, then the index
// controller, then the library is closed, and last the speaker is disposed.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "data/index_location.h"
#include "ui/shell/shell.h"

namespace cartolan {

class CartolanDatabase;
class IndexController;
class LibraryScanner;
class MainWindow;
class Speaker;

// What the app is made of; empty fields are the program's own. Tests give
// their own library folder, speaker and places.
struct CartolanAppParts {
  // Where the library is; none: the per-user application-support folder.
  std::optional<IndexLocation> location;
  // The INI file of the window placement; empty: none is read or written.
  QString placementFile;
  // The speaker to try (a TtsSpeaker over the system's engine).
  std::function<std::unique_ptr<Speaker>()> speaker;
  ShellPlaces places;
  ShellParts shell;
  // The walk of granted folders and the folder dialog of "Add folder"; none:
  // the desktop walk with the system's folder dialog over the window.
  std::shared_ptr<LibraryScanner> scanner;
};

class CartolanApp : public QObject {
  Q_OBJECT

 public:
  explicit CartolanApp(CartolanAppParts parts = {}, QObject* parent = nullptr);
  ~CartolanApp() override;

  MainWindow& window() { return *m_window; }
  // None until the library is open.
  CartolanDatabase* database() const { return m_database.get(); }
  IndexController* indexController() const { return m_controller.get(); }
  // Why the library could not be opened; none while all is well.
  const std::optional<QString>& error() const { return m_error; }
  // None until the system is known to have voices, and for good without.
  Speaker* speaker() const { return m_speaker.get(); }
  // The shell, once the library is open.
  Shell* shell() const { return m_shell; }
  qreal textScale() const;
  // The app-wide text-scale setter every page reaches: takes `scale` as it
  // is and stores it as "text_scale" with two decimals; nothing when it is
  // the scale already.
  void setTextScale(qreal scale);

  // Opens the library at once, when the waiting page has not done so yet.
  void openNow();

 Q_SIGNALS:
  // The library opened or failed to open.
  void settled();
  // The speaker was found to be usable, or not.
  void speakerKnown();

 private:
  void open();
  // Cuts the long writes beside the window on the library (the close begins):
  // a file being stored is given back, rolled back whole.
  void cutWritesBeside();
  QCoro::Task<> readySpeaker();

  CartolanAppParts m_parts;
  std::unique_ptr<MainWindow> m_window;
  std::unique_ptr<CartolanDatabase> m_database;
  std::unique_ptr<IndexController> m_controller;
  std::unique_ptr<Speaker> m_speaker;
  std::optional<QString> m_error;
  Shell* m_shell = nullptr;  // a page of the window's navigator
  bool m_opening = false;
};

}  // namespace cartolan
