// The chosen categories and tags as a wrapping row of removable chips ("In
// Strategy", "Tagged to read"); nothing at all for the empty choice. Removing
// a chip asks the owner, through changed(), for the choice without it. Inert
// when the sources leave the user's files out: the chips are muted and the row
// ends with "not applied here", and they can still be removed.
//
// ScopeBothNote is the line shown when both sources are searched with a
// choice: it narrows the user's own files only.
#pragma once

#include <QMargins>
#include <QWidget>
#include <optional>

#include "ui/ask/scope_choice.h"

class QToolButton;

namespace cartolan {

class FlowLayout;

class ScopeChips : public QWidget {
  Q_OBJECT
 public:
  // Without margins the row takes rowPadding's.
  explicit ScopeChips(const ScopeChoice& choice, bool inert = false, std::optional<QMargins> margins = std::nullopt,
                      QWidget* parent = nullptr);

  const ScopeChoice& choice() const { return m_choice; }
  void setChoice(const ScopeChoice& choice);
  void setInert(bool inert);

  // The delete button of the chip of the filter at `index` of choice().all().
  QToolButton* removeButton(int index) const;

 Q_SIGNALS:
  void changed(const ScopeChoice& choice);

 private:
  void rebuild();

  ScopeChoice m_choice;
  bool m_inert = false;
  FlowLayout* m_flow = nullptr;
  QList<QToolButton*> m_removers;
};

class ScopeBothNote : public QWidget {
  Q_OBJECT
 public:
  explicit ScopeBothNote(QMargins margins = QMargins(), QWidget* parent = nullptr);
};

}  // namespace cartolan
