// Between a note's rich-text delta and the QTextDocument the note editor
// edits.
//
// A delta is a JSON list of operations {"insert": <text or embed>,
// "attributes": {...}}. Inline attributes sit on characters; the attributes of
// a "\n" belong to the line it ends. The editor knows bold, italic, underline,
// strike and link inline, and align (center, right, justify) and list
// (ordered, bullet) on a line. Everything else another device wrote (colours,
// headings, embeds such as images) is kept in the document as user properties
// holding its JSON, on its characters or its block, and written back
// unchanged, so editing one word never drops another device's formatting.
//
// The document holds one block per line of the delta; the delta's final "\n"
// ends the last block and has no block of its own.
#pragma once

#include <QString>

class QTextDocument;

namespace cartolan {

// Replaces the document's content with the delta's (its undo history is
// cleared and the document is left unmodified). Throws std::invalid_argument
// when deltaJson is no list of insert operations the editor can build (a
// retain or delete, an insert that is neither text nor an object, a value
// that is not JSON); the document is then left empty.
void fillFromDelta(QTextDocument& document, const QString& deltaJson);

// The document as a delta in normal form: adjacent text inserts with equal
// attributes merged, "insert" before "attributes", "attributes" only when
// there are any, attribute keys in alphabetical order. Every line, the last
// one included, ends with a "\n" insert.
QString deltaOf(const QTextDocument& document);

// The document's text with "\n" between lines, and no final line break; unlike
// toPlainText() it keeps no-break spaces. An embed is U+FFFC.
QString textOf(const QTextDocument& document);

}  // namespace cartolan
