/*
 * Converts notes between a JSON list of insert operations and a QTextDocument, in both directions.
 * fillFromDelta checks the operations first and then builds blocks, character formats and lists
 * from them; deltaOf walks the blocks and writes the operations back through DeltaWriter.
 * Attributes the document has no format for are kept as JSON in custom format properties, so a
 * round trip does not lose them. A line's attributes sit on the newline that ends it, which shapes
 * both directions.
 */
#include "ui/library/note_delta.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <stdexcept>
#include <vector>

#include "data/json_text.h"
#include "ui/kit/theme.h"
#include "ui/library/note_text_format.h"

namespace cartolan {

namespace {

// One such character in the text holds the place of an embed; the embed's JSON is in the
// kNoteEmbed property of its character format.
constexpr QChar kObject = QChar::ObjectReplacementCharacter;

// QJsonObject keeps its keys sorted, so equal objects give equal text. DeltaWriter relies on this
// when it compares attributes as strings.
QString compact(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// An empty string parses to no document and gives an empty object, which is what a format without
// the extra property needs.
QJsonObject objectOf(const QString& json) {
  return QJsonDocument::fromJson(json.toUtf8()).object();
}

// One insert of a delta, checked.
struct Insert {
  std::optional<QString> text;  // else an embed
  QJsonObject embed;
  QJsonObject attributes;
};

// Throws std::invalid_argument on the first operation that does not fit; nothing is skipped or
// repaired.
std::vector<Insert> readInserts(const QString& deltaJson) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(deltaJson.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray())
    throw std::invalid_argument("the delta is not a JSON list");
  std::vector<Insert> inserts;
  for (const QJsonValue& value : document.array()) {
    if (!value.isObject()) throw std::invalid_argument("a delta operation is not an object");
    const QJsonObject operation = value.toObject();
    Insert insert;
    // Every member is looked at, so an operation with another key, such as "retain" or "delete",
    // is refused rather than partly read.
    for (auto member = operation.begin(); member != operation.end(); ++member) {
      if (member.key() == QLatin1String("insert")) {
        if (member->isString()) insert.text = member->toString();
        else if (member->isObject()) insert.embed = member->toObject();
        else throw std::invalid_argument("a delta insert is neither text nor an embed");
      } else if (member.key() == QLatin1String("attributes")) {
        // Null attributes pass and become an empty object, the same as none at all.
        if (!member->isObject() && !member->isNull()) throw std::invalid_argument("delta attributes are not an object");
        insert.attributes = member->toObject();
      } else {
        throw std::invalid_argument("a delta operation is not an insert");
      }
    }
    // An empty object, or one with attributes alone, gets through the loop without an error and is
    // caught here.
    if (!operation.contains(QLatin1String("insert"))) throw std::invalid_argument("a delta operation is not an insert");
    inserts.push_back(std::move(insert));
  }
  return inserts;
}

// Only the exact forms known here become formatting. {"bold":true,"color":"red"} sets the bold
// weight and stores {"color":"red"} as extra; {"bold":false} is stored as extra too.
QTextCharFormat charFormatOf(const QJsonObject& attributes) {
  QTextCharFormat format;
  QJsonObject extra;
  for (auto a = attributes.begin(); a != attributes.end(); ++a) {
    const QString& key = a.key();
    if (a->isBool() && a->toBool() && key == QLatin1String("bold")) format.setFontWeight(QFont::Bold);
    else if (a->isBool() && a->toBool() && key == QLatin1String("italic")) format.setFontItalic(true);
    else if (a->isBool() && a->toBool() && key == QLatin1String("underline")) format.setFontUnderline(true);
    else if (a->isBool() && a->toBool() && key == QLatin1String("strike")) format.setFontStrikeOut(true);
    else if (a->isString() && key == QLatin1String("link")) setNoteLink(format, a->toString());
    else extra.insert(key, *a);
  }
  if (!extra.isEmpty()) format.setProperty(kNoteInlineExtra, compact(extra));
  return format;
}

QJsonObject attributesOf(const QTextCharFormat& format) {
  // The extras come first so that the document's real formatting overwrites them: a stored "bold":
  // false becomes true once the text has been made bold.
  QJsonObject attributes = objectOf(format.stringProperty(kNoteInlineExtra));
  if (format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= QFont::Bold)
    attributes.insert(QStringLiteral("bold"), true);
  if (format.fontItalic()) attributes.insert(QStringLiteral("italic"), true);
  if (format.fontUnderline()) attributes.insert(QStringLiteral("underline"), true);
  if (format.fontStrikeOut()) attributes.insert(QStringLiteral("strike"), true);
  if (format.isAnchor() && !format.anchorHref().isEmpty())
    attributes.insert(QStringLiteral("link"), format.anchorHref());
  return attributes;
}

// The line's own attributes, except the list, which the document keeps apart.
QTextBlockFormat blockFormatOf(const QJsonObject& attributes, std::optional<QTextListFormat::Style>& list) {
  QTextBlockFormat format;
  QJsonObject extra;
  list.reset();
  for (auto a = attributes.begin(); a != attributes.end(); ++a) {
    const QString& key = a.key();
    // A value that is not a string gives an empty string here, matches no case and goes to the
    // extras unchanged. So do "align": "left" and list kinds other than "ordered" and "bullet".
    const QString value = a->toString();
    if (key == QLatin1String("align") && value == QLatin1String("center")) format.setAlignment(Qt::AlignHCenter);
    else if (key == QLatin1String("align") && value == QLatin1String("right")) format.setAlignment(Qt::AlignRight);
    else if (key == QLatin1String("align") && value == QLatin1String("justify")) format.setAlignment(Qt::AlignJustify);
    else if (key == QLatin1String("list") && value == QLatin1String("ordered")) list = QTextListFormat::ListDecimal;
    else if (key == QLatin1String("list") && value == QLatin1String("bullet")) list = QTextListFormat::ListDisc;
    else extra.insert(key, *a);
  }
  if (!extra.isEmpty()) format.setProperty(kNoteLineExtra, compact(extra));
  return format;
}

QJsonObject lineAttributesOf(const QTextBlock& block) {
  const QTextBlockFormat format = block.blockFormat();
  QJsonObject attributes = objectOf(format.stringProperty(kNoteLineExtra));
  // The mask removes the vertical flags. Left alignment writes nothing, so an "align" kept among
  // the extras stays as it was.
  const Qt::Alignment align = format.alignment() & Qt::AlignHorizontal_Mask;
  if (align & Qt::AlignHCenter) attributes.insert(QStringLiteral("align"), QStringLiteral("center"));
  else if (align & Qt::AlignJustify) attributes.insert(QStringLiteral("align"), QStringLiteral("justify"));
  else if (align & Qt::AlignRight) attributes.insert(QStringLiteral("align"), QStringLiteral("right"));
  if (const QTextList* list = block.textList()) {
    const QTextListFormat::Style style = list->format().style();
    if (style == QTextListFormat::ListDecimal) attributes.insert(QStringLiteral("list"), QStringLiteral("ordered"));
    else if (style == QTextListFormat::ListDisc) attributes.insert(QStringLiteral("list"), QStringLiteral("bullet"));
  }
  return attributes;
}

// Writes operations, merging adjacent text inserts of equal attributes.
class DeltaWriter {
 public:
  // Collects one open run and writes it only when the attributes change: bold "ab" followed by
  // bold "c" becomes the single insert "abc".
  void text(const QString& text, const QJsonObject& attributes) {
    // An empty text leaves the open run as it is, so callers may pass one without splitting the
    // output.
    if (text.isEmpty()) return;
    const QString json = attributes.isEmpty() ? QString() : compact(attributes);
    if (m_open && m_attributes == json) {
      m_text += text;
      return;
    }
    flush();
    m_open = true;
    m_text = text;
    m_attributes = json;
  }
  void embed(const QString& embedJson, const QJsonObject& attributes) {
    // The open run goes out first to keep the order. Embeds are written at once and never merged.
    flush();
    m_out << operation(embedJson, attributes.isEmpty() ? QString() : compact(attributes));
  }
  QString finish() {
    flush();
    return QLatin1Char('[') + m_out.join(QLatin1Char(',')) + QLatin1Char(']');
  }

 private:
  // Both arguments must already be JSON, since they are joined in unescaped: flush quotes its text
  // with jsonString, and embeds come as compact objects.
  static QString operation(const QString& insert, const QString& attributes) {
    QString op = QStringLiteral("{\"insert\":") + insert;
    if (!attributes.isEmpty()) op += QStringLiteral(",\"attributes\":") + attributes;
    return op + QLatin1Char('}');
  }
  void flush() {
    if (m_open) m_out << operation(jsonString(m_text), m_attributes);
    m_open = false;
  }

  QStringList m_out;
  bool m_open = false;
  QString m_text;
  QString m_attributes;
};

}  // namespace

void fillFromDelta(QTextDocument& document, const QString& deltaJson) {
  document.setUndoRedoEnabled(false);
  document.clear();
  const std::vector<Insert> inserts = readInserts(deltaJson);

  QTextCursor cursor(&document);
  // A cleared document already has one block, so a newline only notes that a block is due.
  // "a\nb\n" thus gives two blocks, not a third empty one.
  bool pendingBlock = false;  // a line ended; the next content starts a block
  QTextList* lastList = nullptr;
  auto startContent = [&] {
    if (!pendingBlock) return;
    // Default formats are passed so that the new line does not take over the alignment, list or
    // character style of the one before.
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    pendingBlock = false;
  };
  auto endLine = [&](const QJsonObject& attributes) {
    // A newline right after another has no content to open its block, so it is opened here; this
    // keeps the empty line in "a\n\nb".
    startContent();
    std::optional<QTextListFormat::Style> list;
    // The attributes arrive with the newline, after the line's text, so they are applied to the
    // block just filled. This comes before the list step because it replaces the whole block
    // format, list membership included.
    cursor.setBlockFormat(blockFormatOf(attributes, list));
    const QTextBlock block = cursor.block();
    if (list) {
      const QTextBlock previous = block.previous();
      // A line joins the last list only if it directly follows a line of that list and has the
      // same style. Two ordered lines with a plain one between them make two lists, each numbered
      // from 1.
      if (lastList && lastList->format().style() == *list && previous.isValid() && previous.textList() == lastList) {
        lastList->add(block);
      } else {
        QTextListFormat format;
        format.setStyle(*list);
        lastList = cursor.createList(format);
      }
    }
    pendingBlock = true;
  };

  for (const Insert& insert : inserts) {
    if (!insert.text) {
      startContent();
      QTextCharFormat format = charFormatOf(insert.attributes);
      format.setProperty(kNoteEmbed, compact(insert.embed));
      cursor.insertText(QString(kObject), format);
      continue;
    }
    // Splitting gives one piece more than there are newlines, so each piece after the first stands
    // for one line end. "a\nb" inserts "a", ends that line, then inserts "b".
    const QStringList lines = insert.text->split(QLatin1Char('\n'));
    const QTextCharFormat format = charFormatOf(insert.attributes);
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) endLine(insert.attributes);
      if (lines[i].isEmpty()) continue;
      startContent();
      QString piece = lines[i];
      piece.remove(kObject);  // a stray object character is no embed
      // Left in, either separator would break the line inside the document and come back from
      // deltaOf as a newline.
      piece.replace(QChar::LineSeparator, QLatin1Char(' '));
      piece.replace(QChar::ParagraphSeparator, QLatin1Char(' '));
      cursor.insertText(piece, format);
    }
  }
  // Undo was off during the filling, so the user cannot undo back to an empty note.
  document.setUndoRedoEnabled(true);
  document.setModified(false);
}

QString deltaOf(const QTextDocument& document) {
  DeltaWriter writer;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QJsonObject line = lineAttributesOf(block);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const QTextCharFormat format = fragment.charFormat();
      const QJsonObject attributes = attributesOf(format);
      const QString embed = format.stringProperty(kNoteEmbed);
      QString run;
      // Neighbouring embeds with equal formats share one fragment, so the text is scanned by
      // character and each object character writes its own embed.
      for (const QChar c : fragment.text()) {
        if (c == kObject) {
          writer.text(run, attributes);
          run.clear();
          // An object character whose format carries no embed is dropped.
          if (!embed.isEmpty()) writer.embed(embed, attributes);
        } else if (c == QChar::LineSeparator) {
          writer.text(run, attributes);
          run.clear();
          // A soft break inside a block becomes a full line end with the block's attributes, so
          // reading the delta back gives two blocks.
          writer.text(QStringLiteral("\n"), line);
        } else {
          run += c;
        }
      }
      writer.text(run, attributes);
    }
    // Each block ends with a newline, the last one too: an empty document gives [{"insert":"\n"}],
    // and a delta "a" comes back as "a\n". A plain line's newline merges into its plain text.
    writer.text(QStringLiteral("\n"), line);
  }
  return writer.finish();
}

QString textOf(const QTextDocument& document) {
  // The raw text keeps no-break spaces, which toPlainText would turn into ordinary ones. Embeds
  // remain as object characters, and no newline follows the last block.
  QString text = document.toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return text;
}

}  // namespace cartolan
