// The "Settings" view of the shell: the Vantorel account, the quick guide,
// the text size and remembered reading positions, the way to File handling,
// the folder of the AI model files, the version with a manual update check,
// the index's figures, the Markdown export and the legal pages. Everything it
// shows is read on this device, except what the update check fetches when
// the user asks for it.
//
// The figures of the index are read when the screen is made and again each
// time a deep read or a meaning pass ends while it is shown; the screen
// follows the shell's runners as the shell makes new ones.
//
// User-interface thread only. The shell and the database outlive the screen.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "data/settings_repository.h"
#include "model/update_check.h"
#include "ui/shell/shell.h"

class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace cartolan {

class AppBar;
class PassBRunner;
class PassCRunner;
class RowButton;
class SwitchButton;
class TextScaleScope;

// What the screen reaches outside the program; empty fields are the
// program's own. Tests give their own.
struct SettingsScreenParts {
  // The folder dialog of "Choose folder": the chosen folder, or none.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* parent)> pickFolder;
  // Where the update check fetches the manifest (the build's when empty).
  UpdateCheckOptions updates;
  // Opens the account page over `context`; completes once it has closed.
  std::function<QCoro::Task<>(QWidget* context)> openAccount;
};

// The figures of "This index".
struct IndexStats {
  qint64 files = 0;
  qint64 passages = 0;
  qint64 bytes = 0;
  // The files by what became of them; together they are `files`. The first
  // three are LibraryCounts' own, the figures the Ask tab shows.
  qint64 indexed = 0;     // searchable, read at least quickly
  qint64 waiting = 0;     // searchable, waiting for their quick read
  qint64 unreadable = 0;  // searchable, whose quick read failed for good
  qint64 duplicates = 0;  // other formats of a title indexed as another file
  qint64 setAside = 0;    // in folders taken out of the search
  qint64 missing = 0;     // gone from their folders at the last look
  // Of the passages, those of the indexed files: the Ask tab's figure.
  qint64 searchablePassages = 0;

  // Counts the rows of file and chunk, and the bytes the library takes.
  static IndexStats read(sqlite::Connection& connection);
  // "<n> in all: <i> indexed · ..." with the parts that are not 0; empty
  // when every file is indexed.
  QString breakdown() const;
  // "<n> in all: <s> of the files indexed · <k> kept of files not searched
  // (…)"; empty when every passage is one a search finds.
  QString passagesBreakdown() const;
};

class SettingsScreen : public QWidget {
  Q_OBJECT
 public:
  SettingsScreen(const SettingsArguments& arguments, SettingsScreenParts parts = {}, QWidget* parent = nullptr);
  ~SettingsScreen() override;

  // "1,5 MB": bytes in mebibytes with one decimal.
  static QString megabytes(qint64 bytes);
  // The text-size percentage of a scale: scale × 100, halves away from zero.
  static int percentOf(qreal scale);

  const IndexStats& stats() const { return m_stats; }
  // The figures have been counted once; before, the screen shows none.
  bool statsKnown() const { return m_statsKnown; }
  // A count of the figures beside the window's thread is under way.
  bool countingStats() const { return m_statsUnderWay > 0; }
  // Completes once the account has been read (the account row then says it).
  bool accountRead() const { return m_accountRead; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void redraw();
  void redrawTextSize();
  void attachTextScale();
  void followRunners();
  void onPass();
  // Counts the figures of "This index" beside the window's thread, and
  // redraws once they come.
  void readStats();
  bool anyPassRunning() const;
  QCoro::Task<> readAccount();
  QCoro::Task<> openAccount();
  void setRemember(bool on);
  QCoro::Task<> forgetPositions();
  QCoro::Task<> chooseFolder();
  void forgetFolder();
  QCoro::Task<> checkForUpdates();

  SettingsArguments m_arguments;
  SettingsScreenParts m_parts;
  SettingsRepository m_settings;
  IndexStats m_stats;
  qint64 m_savedPositions = 0;  // files with a reading position, counted with the figures
  bool m_statsKnown = false;
  int m_statsAsked = 0;     // counts beside the window asked for
  int m_statsShown = 0;     // the latest of them shown
  int m_statsUnderWay = 0;  // counts not ended yet
  std::optional<QString> m_modelFolder;
  bool m_lastPassRunning = false;
  std::optional<QString> m_accountEmail;  // none: signed out
  bool m_accountRead = false;
  std::optional<QString> m_updateStatus;
  bool m_checking = false;
  QPointer<PassBRunner> m_deepRunner;
  QPointer<PassCRunner> m_meaningRunner;
  QPointer<TextScaleScope> m_textScale;

  AppBar* m_appBar = nullptr;
  RowButton* m_account = nullptr;
  QWidget* m_textSize = nullptr;
  QLabel* m_textSizeLabel = nullptr;
  QPushButton* m_textSizeReset = nullptr;
  QSlider* m_textSizeSlider = nullptr;
  SwitchButton* m_remember = nullptr;
  QWidget* m_forgetBlock = nullptr;
  RowButton* m_forget = nullptr;
  QLabel* m_modelFolderLabel = nullptr;
  QPushButton* m_forgetFolder = nullptr;
  QPushButton* m_checkUpdates = nullptr;
  QLabel* m_updateLine = nullptr;
  QLabel* m_files = nullptr;
  QLabel* m_filesBreakdown = nullptr;
  QLabel* m_passages = nullptr;
  QLabel* m_passagesBreakdown = nullptr;
  QLabel* m_size = nullptr;
};

}  // namespace cartolan
