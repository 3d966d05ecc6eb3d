/*
 * Switches link properties on and off in a character format; clearing removes the foreground
 * property itself, so the text falls back to its inherited colour.
 */
#include "ui/library/note_text_format.h"

#include <QColor>

#include "ui/kit/theme.h"

namespace cartolan {

void setNoteLink(QTextCharFormat& format, const QString& href) {
  format.setAnchor(true);
  format.setAnchorHref(href);
  format.setForeground(QColor::fromRgba(palette::teal));
}

void clearNoteLink(QTextCharFormat& format) {
  format.clearProperty(QTextFormat::IsAnchor);
  format.clearProperty(QTextFormat::AnchorHref);
  format.clearProperty(QTextFormat::AnchorName);
  format.clearForeground();
}

}  // namespace cartolan
