/*
 * Lays out an icon, a label and a status side by side and restyles them from a state and a text.
 * The constructor gives the icon no picture and the status no text, so a row tells its stage only
 * after the first set(). That method works out the icon, the colours and the status from its
 * arguments alone, so calls may repeat or skip states in any order.
 */
#include "ui/setup/stage_row.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/kit/glyph.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/shown.h"
#include "ui/kit/theme.h"
#include "ui/setup/status_lines.h"

namespace cartolan {

namespace {

constexpr int kIcon = 16;

// Has no default case, so a compiler that checks enum switches can point out a state that is
// missing here.
const char* stateName(StageState state) {
  switch (state) {
    case StageState::waiting: return "waiting";
    case StageState::running: return "running";
    case StageState::done: return "done";
    case StageState::needsModel: return "needsModel";
    case StageState::problem: return "problem";
    case StageState::key: return "key";
  }
  return "";
}

}  // namespace

StageRow::StageRow(const QString& label, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("stage:") + label);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(8);
  m_icon = new QLabel(this);
  m_icon->setFixedSize(kIcon, kIcon);
  row->addWidget(m_icon, 0, Qt::AlignTop);
  m_label = plainLabel(label, this);
  m_label->setObjectName(QStringLiteral("stage-label"));
  setTextRole(m_label, TextRole::bodySmall);
  // The label and the status both stretch by 1 and the icon by 0, so the two texts share the width
  // that the icon leaves.
  row->addWidget(m_label, 1, Qt::AlignTop);
  m_status = statusLine(QColor::fromRgba(palette::mutedText), QString(), this);
  m_status->setObjectName(QStringLiteral("stage-status"));
  m_status->setAlignment(Qt::AlignRight | Qt::AlignTop);
  row->addWidget(m_status, 1, Qt::AlignTop);
}

void StageRow::set(StageState state, const QString& status) {
  setProperty("state", QString::fromLatin1(stateName(state)));
  // Teal is the starting colour, so just the states that depart from it name their own.
  Glyph glyph = Glyph::circle;
  QRgb colour = palette::teal;
  switch (state) {
    case StageState::waiting: glyph = Glyph::circle, colour = palette::faintText; break;
    case StageState::running: glyph = Glyph::timelapse; break;
    case StageState::done: glyph = Glyph::checkCircle; break;
    case StageState::needsModel: glyph = Glyph::download; break;
    case StageState::problem: glyph = Glyph::cloudOff, colour = palette::warningBorder; break;
    case StageState::key: glyph = Glyph::key, colour = palette::warningBorder; break;
  }
  // The pixel ratio is read at each call, so the picture suits the screen the row is on at that
  // time.
  m_icon->setPixmap(glyphPixmap(glyph, QColor::fromRgba(colour), kIcon, devicePixelRatioF()));
  const QRgb labelColour = state == StageState::waiting ? palette::faintText : palette::bodyText;
  m_label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(labelColour).name()));
  m_status->setText(status);
  setShown(m_status, !status.isEmpty());
}

}  // namespace cartolan
