// The Saved tab of the library: the search history, the saved answers and the
// saved sources, as three sub-tabs. From here the user reads a saved answer or
// passage, removes it, deletes a search from the history, and opens a past
// search again: as a replay of its saved answer when it has one, else as a
// new search.
//
// The lists are read whenever the view draws itself anew for a reason of its
// own (it is made or shown again, an action, a tab, an order), never on a
// plain repaint. Each sub-tab keeps its own scroll position and order, and
// the open cards stay open across redraws while the view lives. Every action
// is guarded: its failure shows in a snack bar and changes nothing else.
//
// User-interface thread only; the database must outlive the view.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "data/saved_repository.h"
#include "data/sort_memory.h"

class QScrollArea;
class QStackedWidget;
class QTabBar;

namespace cartolan {

class CartolanDatabase;
class SavedSync;
class SortedListPane;

class SavedView : public QWidget {
  Q_OBJECT
 public:
  // Runs a search for a question: the home screen's search, which trims it,
  // ignores an empty one and opens the search screen.
  using Search = std::function<void(const QString& question)>;

  enum class Tab { history, answers, sources };

  // `sync` is the shell's saved-items sync; the view never calls it (saved
  // items reach the service with the sync run) and it may be null.
  SavedView(CartolanDatabase& database, SavedSync* sync, Search search, QWidget* parent = nullptr);
  ~SavedView() override;

  Tab tab() const { return m_tab; }
  void showTab(Tab tab);
  // The order of a sub-tab: remembered, or by date, newest first.
  SortOrder<SavedSort> sortOrder(Tab tab);
  // The label of an order on a sub-tab: "Date asked · newest", "Question · A
  // to Z", "Document · Z to A", ….
  static QString sortLabel(Tab tab, SavedSort sort, bool descending);

  // What the current sub-tab lists, as last read.
  const QList<SavedSearch>& history() const { return m_history; }
  const QList<SavedItem>& items() const { return m_items; }
  // The dedup keys of the open cards.
  const QSet<QString>& openCards() const { return m_open; }
  QTabBar* tabBar() const { return m_tabs; }
  QScrollArea* list(Tab tab) const;

  // Reads the lists again and draws the current sub-tab.
  void redraw();

  // The view's actions, as its controls start them.
  void chooseSort(Tab tab, SavedSort sort, bool descending);
  void toggleCard(const QString& dedup);
  void remove(const QString& dedup);
  void deleteHistory(const SavedSearch& entry);
  // Opens the newest history entry of the trimmed query again: its replay
  // when it can be replayed, else a new search for the query.
  void openSearch(const QString& query);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  static int index(Tab tab) { return int(tab); }

  void drawCounts();
  void drawPane();
  QWidget* historyRow(const SavedSearch& entry);
  QWidget* itemCard(const SavedItem& item, int number);

  CartolanDatabase& m_database;
  SavedRepository m_saved;
  Search m_search;
  Tab m_tab = Tab::history;
  std::array<std::optional<SortOrder<SavedSort>>, 3> m_sorts;
  QList<SavedSearch> m_history;
  QList<SavedItem> m_items;
  QSet<QString> m_open;
  bool m_everShown = false;

  QTabBar* m_tabs = nullptr;
  QStackedWidget* m_stack = nullptr;
  std::array<SortedListPane*, 3> m_panes{};
};

}  // namespace cartolan
