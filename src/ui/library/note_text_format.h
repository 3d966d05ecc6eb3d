// The text formats of a note in the note editor's document: the user
// properties that keep what other devices wrote, and the look of a link.
#pragma once

#include <QString>
#include <QTextFormat>

namespace cartolan {

// JSON object texts of attributes the editor does not know, kept for writing
// back: on characters (kNoteInlineExtra) and on a line's block
// (kNoteLineExtra). kNoteEmbed holds the JSON of an embed on its U+FFFC.
inline constexpr int kNoteInlineExtra = QTextFormat::UserProperty + 0x511;
inline constexpr int kNoteEmbed = QTextFormat::UserProperty + 0x512;
inline constexpr int kNoteLineExtra = QTextFormat::UserProperty + 0x513;

// Makes the format a link to href, drawn in the accent colour.
void setNoteLink(QTextCharFormat& format, const QString& href);
// Takes the link off the format, with its colour.
void clearNoteLink(QTextCharFormat& format);

}  // namespace cartolan
