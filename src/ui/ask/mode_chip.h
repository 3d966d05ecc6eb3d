// The search mode chips ("Keyword", "Meaning") and the notice that explains
// why meaning search cannot run.
//
// A ModeChip is selected only when its mode is the owner's and it is not
// blocked. Blocked, it is muted, reads "<label> · <note>" ("not built" when
// no note is given), and a press asks the owner to explain the block
// (blockedTapped) instead of choosing the mode (tapped).
#pragma once

#include <QIcon>
#include <QString>
#include <functional>
#include <optional>

#include "ui/kit/panel.h"
#include "ui/kit/pill_chip.h"

class QLabel;
class QPushButton;

namespace cartolan {

class ModeChip : public PillChip {
  Q_OBJECT
 public:
  ModeChip(const QString& label, bool selected, const QIcon& icon,
           std::optional<QString> blockedText = std::nullopt, std::optional<QString> note = std::nullopt,
           QWidget* parent = nullptr);

  // The label, or "<label> · <note>" when blocked.
  static QString textFor(const QString& label, const std::optional<QString>& blockedText,
                         const std::optional<QString>& note);

  bool isBlocked() const { return m_blockedText.has_value(); }
  void setState(bool selected, std::optional<QString> blockedText, std::optional<QString> note);

 Q_SIGNALS:
  void tapped();
  void blockedTapped();

 private:
  void refresh();

  QString m_baseLabel;
  bool m_chosen = false;
  std::optional<QString> m_blockedText;
  std::optional<QString> m_note;
};

// A plain panel with a short text in the small muted style and, only when
// both a label and an action are given, a text button under it.
class MeaningNotice : public Panel {
  Q_OBJECT
 public:
  MeaningNotice(const QString& text, std::optional<QString> buttonLabel = std::nullopt,
                std::function<void()> action = {}, QWidget* parent = nullptr);

  QLabel* textLabel() const { return m_text; }
  // Null without a button.
  QPushButton* button() const { return m_button; }

 private:
  QLabel* m_text = nullptr;
  QPushButton* m_button = nullptr;
};

}  // namespace cartolan
