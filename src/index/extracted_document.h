// The text an office or e-book reader takes out of a file, with the title and
// author it found. The extracted-document handle offers the text as the file's
// only page; the quick read stores title and author on the file.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace cartolan {

// Title and author of a document. Invariant: neither is ever the empty or a
// blank text; such a value is held as none.
class DocumentMetadata {
 public:
  DocumentMetadata() = default;
  // Blank values (empty or white space only) become none; others are kept as given.
  DocumentMetadata(std::optional<QString> title, std::optional<QString> author);

  const std::optional<QString>& title() const noexcept { return m_title; }
  const std::optional<QString>& author() const noexcept { return m_author; }
  // True when both title and author are none.
  bool isEmpty() const noexcept { return !m_title && !m_author; }

  // The shared metadata with neither title nor author.
  static const DocumentMetadata& empty();

  friend bool operator==(const DocumentMetadata&, const DocumentMetadata&) = default;

 private:
  std::optional<QString> m_title;
  std::optional<QString> m_author;
};

// The most text one document gives, in UTF-16 units: about 8 MiB, or some
// 2,500 pages of prose. A file is read up to this and keeps what was read, so
// a small hostile file (a spreadsheet naming one long string in every cell,
// an e-book repeating one chapter) cannot make the reader build gigabytes.
inline constexpr qsizetype kExtractedTextBudget = 4 * 1024 * 1024;

// Appends `block` after a blank line unless `text` is empty; nothing once the
// text has reached the budget, and a block that would pass it is cut there
// (never inside a surrogate pair). False once the budget is spent.
bool appendBlockWithinBudget(QString& text, QStringView block);

// The text cut to the budget, never inside a surrogate pair.
QString cutToBudget(QString text);

// One document's whole text and its metadata. The readers give none rather than
// a document whose text is empty and whose metadata is empty too.
struct ExtractedDocument {
  QString text;
  DocumentMetadata metadata;

  friend bool operator==(const ExtractedDocument&, const ExtractedDocument&) = default;
};

}  // namespace cartolan
