// The category and tag picker: a sheet on the navigator listing the library's
// categories (as a tree, depth first) and tags, where tiles are ticked and
// unticked, and "Search here" gives the ticked choice back. Category and tag
// names are outside text, shown as they stand.
#pragma once

#include <QAbstractButton>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "data/scope_filter.h"
#include "ui/ask/scope_choice.h"
#include "ui/kit/glyph.h"
#include "ui/kit/navigator.h"

class QLabel;

namespace cartolan {

namespace sqlite {
class Connection;
}

// One row of the picker: an icon (a check mark when selected), a title and
// an optional subtitle in small monospace. Selected rows take the accent
// background and an accent, semi-bold title. Indented by `indent` pixels
// beyond the left margin of 16.
class ScopeTile : public QAbstractButton {
  Q_OBJECT
 public:
  ScopeTile(Glyph icon, const QString& title, const std::optional<QString>& subtitle, bool selected, int indent = 0,
            QWidget* parent = nullptr);

  const QString& title() const { return m_title; }
  bool isSelected() const { return m_selected; }
  void setSelected(bool selected);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Selection follows the owner's choice, never the press itself.
  void nextCheckState() override {}

 private:
  void refresh();

  Glyph m_icon;
  QString m_title;
  bool m_selected = false;
  QLabel* m_iconLabel = nullptr;
  QLabel* m_titleLabel = nullptr;
};

// A section heading of the picker and, from 2 chosen, "<n> chosen · any of
// these" in the accent colour under it.
class AxisHeading : public QWidget {
  Q_OBJECT
 public:
  AxisHeading(const QString& title, int chosen, QWidget* parent = nullptr);
  void setChosen(int chosen);
  // The count line, hidden below 2.
  QLabel* countLabel() const { return m_count; }

 private:
  QLabel* m_count = nullptr;
};

// The sheet itself. It reads the categories and tags once, when it is made;
// the working choice it edits is shared with whoever opened it.
class ScopePickerSheet : public Page {
  Q_OBJECT
 public:
  // A category with its depth in the tree (top level 0).
  struct FlatCategory {
    qint64 id = 0;
    QString name;
    int depth = 0;
  };

  ScopePickerSheet(std::shared_ptr<ScopeChoice> working, sqlite::Connection& connection, QWidget* parent = nullptr);

  const ScopeChoice& working() const { return *m_working; }

  // The top-level categories in their sibling order, each followed at once by
  // its own children, recursively.
  static QList<FlatCategory> flatCategories(sqlite::Connection& connection);

 private:
  struct Row {
    ScopeTile* tile;
    ScopeFilter key;  // kind and id, for comparing with the chosen filters
  };

  void setWorking(const ScopeChoice& choice);
  void refresh();

  std::shared_ptr<ScopeChoice> m_working;
  sqlite::Connection& m_connection;
  AxisHeading* m_categoryHeading = nullptr;
  AxisHeading* m_tagHeading = nullptr;
  ScopeTile* m_allCategories = nullptr;
  ScopeTile* m_allTags = nullptr;
  std::vector<Row> m_rows;
};

// Opens the picker on the navigator of `context`'s window, starting from
// `choice`; gives the choice made on "Search here", or none when the sheet was
// closed any other way (a click beside it, Escape, back), whatever was
// ticked. Throws at once when `context` is on no navigator, and what reading
// the categories and tags throws.
QCoro::Task<std::optional<ScopeChoice>> pickScope(QWidget* context, ScopeChoice choice,
                                                  sqlite::Connection& connection);

}  // namespace cartolan
