/*
 * Draws the search mode chips and the notice panel that explains a block. A chip keeps the owner's
 * choice and the block apart, and refresh() derives the label, selection, muting and tooltip from
 * both, so each change of state has to end there.
 */
#include "ui/ask/mode_chip.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/guarded.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace cartolan {

ModeChip::ModeChip(const QString& label, bool selected, const QIcon& icon, std::optional<QString> blockedText,
                   std::optional<QString> note, QWidget* parent)
    : PillChip(label, false, icon, false, parent),
      m_baseLabel(label),
      m_chosen(selected),
      m_blockedText(std::move(blockedText)),
      m_note(std::move(note)) {
  // The block is looked up at the time of the click, so a later setState() changes which signal
  // goes out without a new connection.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (isBlocked()) Q_EMIT blockedTapped();
    else Q_EMIT tapped();
  });
  refresh();
}

QString ModeChip::textFor(const QString& label, const std::optional<QString>& blockedText,
                          const std::optional<QString>& note) {
  if (!blockedText) return label;
  // "Meaning" with the note "needs model" reads "Meaning · needs model".
  return label + QStringLiteral(" · ") + note.value_or(QStringLiteral("not built"));
}

void ModeChip::setState(bool selected, std::optional<QString> blockedText, std::optional<QString> note) {
  m_chosen = selected;
  m_blockedText = std::move(blockedText);
  m_note = std::move(note);
  refresh();
}

void ModeChip::refresh() {
  setLabel(textFor(m_baseLabel, m_blockedText, m_note));
  // m_chosen itself is kept while the chip is blocked, so lifting the block shows the selection
  // again.
  setSelected(m_chosen && !isBlocked());
  setMuted(isBlocked());
  setToolTip(m_blockedText ? plainToolTip(*m_blockedText) : QString());
}

// The panel is given an empty widget, and the text and button are then laid out inside it through
// child().
MeaningNotice::MeaningNotice(const QString& text, std::optional<QString> buttonLabel, std::function<void()> action,
                             QWidget* parent)
    : Panel(new QWidget, QMargins(16, 12, 16, 12), false, false, parent) {
  setObjectName(QStringLiteral("meaning-notice"));
  auto* column = new QVBoxLayout(child());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  m_text = plainLabel(text);
  m_text->setWordWrap(true);
  setTextRole(m_text, TextRole::bodySmall);
  column->addWidget(m_text);
  // With only one of the two given, no button is made and m_button stays null.
  if (buttonLabel && action) {
    m_button = new QPushButton(literalAmpersands(*buttonLabel));
    makeTextButton(m_button);
    m_button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(m_button, &QPushButton::clicked, this, guard(this, std::move(action)));
    column->addWidget(m_button, 0, Qt::AlignLeft);
  }
}

}  // namespace cartolan
