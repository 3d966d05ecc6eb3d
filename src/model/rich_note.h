// The body of a note: the plain text, and the rich-text editor's delta when the
// user applied formatting; and the stored form every device reads.
//
// Stored form: without a delta, the plain text itself, so a plain note is
// stored exactly as typed. With a delta, the compact JSON object
// {"cartolan_note":1,"delta":<delta>,"plain":<plain>} with its keys in that
// order. The delta is kept as the JSON text of its list, exactly as the editor
// or the stored body gave it: it is never decoded and written again, which
// could reorder its keys or turn its integers into reals.
#pragma once

#include <QString>
#include <optional>

namespace cartolan {

class RichNote {
 public:
  // delta, when given, is the JSON text of the editor's list of operations.
  explicit RichNote(QString plain = {}, std::optional<QString> delta = std::nullopt);

  // What the note editor keeps: the delta only when some operation of it is an
  // object with a non-empty "attributes" object (the user applied formatting);
  // otherwise, and when deltaJson is not a JSON list, the plain text alone.
  static RichNote fromEditor(const QString& plain, const QString& deltaJson);

  // Reads a stored body. Never fails: a text that merely looks like JSON but is
  // no valid rich note is read as plain text, whole.
  static RichNote parse(const QString& stored);
  // The stored form.
  QString encode() const;

  const QString& plain() const { return m_plain; }
  const std::optional<QString>& delta() const { return m_delta; }
  // The plain text is empty after trimming.
  bool isEmpty() const { return m_plain.trimmed().isEmpty(); }

  bool operator==(const RichNote&) const = default;

 private:
  QString m_plain;
  std::optional<QString> m_delta;
};

}  // namespace cartolan
