/*
 * Derives a chip's label, selection, muting and tooltip from two fields, the choice and the inert
 * flag. The setters store their value and then run refresh(), which sets all four again. The click
 * handler leaves both fields alone and emits one of two signals, picked by the inert flag at the
 * moment of the press.
 */
#include "ui/ask/scope_button.h"

#include "ui/kit/glyph.h"
#include "ui/kit/plain_text.h"

namespace cartolan {

ScopeButton::ScopeButton(const ScopeChoice& choice, bool inert, QWidget* parent)
    : PillChip(QString(), false, glyphIcon(Glyph::filter, Qt::black, 13), false, parent),
      m_choice(choice),
      m_inert(inert) {
  setObjectName(QStringLiteral("scope-button"));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (m_inert) Q_EMIT inertTapped();
    else Q_EMIT pick();
  });
  refresh();
}

QString ScopeButton::labelFor(const ScopeChoice& choice) {
  if (choice.isEmpty()) return QStringLiteral("Filter");
  if (choice.length() == 1) return choice.all().front()->label();
  return QString::number(choice.length()) + QStringLiteral(" filters");
}

void ScopeButton::setChoice(const ScopeChoice& choice) {
  m_choice = choice;
  refresh();
}

void ScopeButton::setInert(bool inert) {
  m_inert = inert;
  refresh();
}

void ScopeButton::refresh() {
  setLabel(labelFor(m_choice));
  // While inert the chip is not shown as selected even with filters chosen, though its label still
  // names them.
  setSelected(!m_inert && !m_choice.isEmpty());
  setMuted(m_inert);
  setToolTip(m_inert ? kScopeIsLocalOnly : QStringLiteral("Search inside categories or tags"));
}

}  // namespace cartolan
