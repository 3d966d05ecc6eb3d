/*
 * Lays out a glyph and a text side by side, with the kind turned into a glyph and two colours by
 * one lookup during construction. Later calls to setText() change the words only; the look stays.
 */
#include "ui/setup/notice_line.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/kit/glyph.h"
#include "ui/kit/page_parts.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kIcon = 18;

struct Look {
  Glyph glyph;
  QRgb iconColour;
  QRgb textColour;
};

Look lookOf(NoticeLine::Kind kind) {
  switch (kind) {
    case NoticeLine::Kind::information: return {Glyph::info, palette::mutedText, palette::bodyText};
    case NoticeLine::Kind::success: return {Glyph::checkCircle, palette::teal, palette::teal};
    case NoticeLine::Kind::problem: return {Glyph::warning, palette::warningText, palette::warningText};
  }
  // Reached only by a value outside the enumerators, which then looks like information. With no
  // default case, compilers can warn when a new kind is left out of the switch.
  return {Glyph::info, palette::mutedText, palette::bodyText};
}

}  // namespace

NoticeLine::NoticeLine(Kind kind, const QString& text, QWidget* parent) : QWidget(parent), m_kind(kind) {
  const Look look = lookOf(kind);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // Aligned to the top so that the glyph stays beside the first line when the text wraps.
  row->addWidget(glyphLabel(look.glyph, look.iconColour, kIcon, this), 0, Qt::AlignTop);
  m_text = textLabel(text, TextRole::bodySmall);
  m_text->setStyleSheet(
      QStringLiteral("color: %1; font-weight: 500;").arg(QColor::fromRgba(look.textColour).name()));
  row->addWidget(m_text, 1);
}

void NoticeLine::setText(const QString& text) { m_text->setText(text); }

QString NoticeLine::text() const { return m_text->text(); }

}  // namespace cartolan
