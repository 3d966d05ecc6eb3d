// The Filter button: a chip with a funnel that names the chosen categories
// and tags ("Filter", the one filter's label, "3 filters") and asks the owner
// to open the picker. Inert (muted) when the sources leave the user's files
// out; a press then asks the owner to explain why instead.
#pragma once

#include "ui/ask/scope_choice.h"
#include "ui/kit/pill_chip.h"

namespace cartolan {

class ScopeButton : public PillChip {
  Q_OBJECT
 public:
  explicit ScopeButton(const ScopeChoice& choice, bool inert = false, QWidget* parent = nullptr);

  // "Filter" for no filter, the filter's label for one, "<n> filters" for more.
  static QString labelFor(const ScopeChoice& choice);

  const ScopeChoice& choice() const { return m_choice; }
  void setChoice(const ScopeChoice& choice);
  bool isInert() const { return m_inert; }
  void setInert(bool inert);

 Q_SIGNALS:
  // Pressed while not inert: the owner opens the picker.
  void pick();
  // Pressed while inert: the owner shows why categories and tags do not apply.
  void inertTapped();

 private:
  void refresh();

  ScopeChoice m_choice;
  bool m_inert = false;
};

}  // namespace cartolan
