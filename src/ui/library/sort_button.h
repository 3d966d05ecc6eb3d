// The sort menu of every sortable list: an outlined chip with a swap icon and
// the current order's label, tooltip "Sort". A click opens a menu that lists
// every choice ascending and then descending, in the order of the choices,
// the current one checked. Picking an entry calls the change action with that
// choice and direction, also when it is the current one; dismissing the menu
// calls nothing. The action runs from the event loop just after the menu has
// closed (guarded), so it may replace the button.
//
// The button never changes by itself: its owner rebuilds it with the new order.
#pragma once

#include <QList>
#include <QString>
#include <QToolButton>
#include <functional>

#include "data/file_sort.h"
#include "data/group_sort.h"

class QMenu;

namespace cartolan {

class SortButton : public QToolButton {
  Q_OBJECT
 public:
  template <class Choice>
  using Label = std::function<QString(Choice, bool)>;
  template <class Choice>
  using Change = std::function<void(Choice, bool)>;

  template <class Choice>
  SortButton(const QList<Choice>& choices, Choice current, bool descending, Label<Choice> label,
             Change<Choice> onChange, QWidget* parent = nullptr)
      : SortButton(entriesOf(choices, current, descending, label, onChange), label(current, descending), parent) {}

  // The label of the current order in its direction.
  const QString& currentLabel() const { return m_current; }
  // The menu the button opens.
  QMenu* sortMenu() const { return m_menu; }

 protected:
  struct Entry {
    QString label;
    bool checked = false;
    std::function<void()> pick;
  };
  SortButton(const QList<Entry>& entries, const QString& current, QWidget* parent);

  void changeEvent(QEvent* event) override;

 private:
  template <class Choice>
  static QList<Entry> entriesOf(const QList<Choice>& choices, Choice current, bool descending,
                                const Label<Choice>& label, const Change<Choice>& onChange) {
    QList<Entry> entries;
    for (Choice choice : choices) {
      for (bool down : {false, true}) {
        entries.append({label(choice, down), choice == current && down == descending,
                        [onChange, choice, down] { onChange(choice, down); }});
      }
    }
    return entries;
  }

  void restyle();

  QString m_current;
  QMenu* m_menu = nullptr;
};

// The label of a file order in a direction: "Name · A to Z", "Size · largest",
// "Date · newest", "Length · shortest", ….
QString fileSortLabel(FileSort sort, bool descending);

// The sort menu of a file list: name, size, date and length, eight entries.
class FileSortButton : public SortButton {
  Q_OBJECT
 public:
  FileSortButton(FileSort current, bool descending, Change<FileSort> onChange, QWidget* parent = nullptr);
};

// The sort menu of a grouped list: name and files, four entries.
class GroupSortButton : public SortButton {
  Q_OBJECT
 public:
  GroupSortButton(GroupSort current, bool descending, Change<GroupSort> onChange, QWidget* parent = nullptr);
};

}  // namespace cartolan
