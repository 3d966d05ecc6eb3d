// "Choose what is read": the folders of one granted folder, ticked when they
// are read. The user stages changes in the tree and confirms them with the
// button, choosing whether what was already read of the folders now skipped is
// set aside or deleted. The page gives back the number of files that left the
// index when it closes after applying, and nothing when left by back.
//
// The tree, the stored rules and their counts are read once, before the page
// is made: beside the window's thread, as they grow with the folder's files
// and folders (readContents). A store that fails shows its text under the button and keeps the
// staged change, so the user can try again.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "data/folder_rules.h"
#include "data/folder_tree.h"
#include "ui/kit/navigator.h"

class QLabel;
class QPushButton;

namespace cartolan {

class CartolanDatabase;
class FolderTreeView;

class FolderTreeScreen : public Page {
  Q_OBJECT
 public:
  // What the page shows of one granted folder: its folders with their file
  // counts, and the rules stored for it.
  struct Contents {
    FolderNode root;
    FolderRuleSet saved;
  };
  // Reads the contents of the grant beside the window's thread, over a
  // connection of its own (on the database's own connection when the
  // library lives in memory only).
  static QCoro::Task<Contents> readContents(CartolanDatabase& database, qint64 grantId, QString grantName);

  FolderTreeScreen(CartolanDatabase& database, qint64 grantId, Contents contents, QWidget* parent = nullptr);
  // Reads the contents on the calling thread first.
  FolderTreeScreen(CartolanDatabase& database, qint64 grantId, QString grantName, QWidget* parent = nullptr);
  ~FolderTreeScreen() override;

  const FolderRuleSet& saved() const { return m_saved; }
  const FolderRuleSet& staged() const { return m_staged; }
  // The staged rules differ from the stored ones.
  bool isChanged() const { return !(m_staged == m_saved); }
  bool isBusy() const { return m_busy; }
  // The files the staged rules skip, worked out at the last redraw (0 when
  // nothing changed).
  qint64 cost() const { return m_cost; }

  // The detail line of a folder: its file count and what its tick means.
  QString subtitle(const FolderNode& folder, Tick tick) const;

  const FolderNode& root() const { return m_root; }
  FolderTreeView* tree() const { return m_tree; }
  QPushButton* applyButton() const { return m_button; }
  QLabel* failureLine() const { return m_failure; }

  // The button's action: asks what to do with what was read, then stores the
  // staged rules and closes with the number of files dropped.
  QCoro::Task<> apply();

 private:
  void redraw();

  CartolanDatabase& m_database;
  qint64 m_grantId;
  FolderRules m_rules;
  FolderNode m_root;
  FolderRuleSet m_saved;
  FolderRuleSet m_staged;
  qint64 m_cost = 0;
  bool m_busy = false;
  FolderTreeView* m_tree = nullptr;
  QPushButton* m_button = nullptr;
  QLabel* m_failure = nullptr;
};

// Reads the grant's contents beside the window's thread, then opens "Choose
// what is read" for the grant on the navigator of `context`'s window; gives the number of files that left the index, or none when the
// user went back. Ends with std::logic_error when `context` is on no navigator.
QCoro::Task<std::optional<int>> chooseWhatIsRead(QWidget* context, CartolanDatabase& database, qint64 grantId,
                                                 QString grantName);

}  // namespace cartolan
