// The text an office or e-book reader takes out of a file, with the title and
// author it found. The extracted-document handle offers the text as the file's
// only page; the quick read stores title and author on the file.
#pragma once

#include <QString>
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

// One document's whole text and its metadata. The readers give none rather than
// a document whose text is empty and whose metadata is empty too.
struct ExtractedDocument {
  QString text;
  DocumentMetadata metadata;

  friend bool operator==(const ExtractedDocument&, const ExtractedDocument&) = default;
};

}  // namespace cartolan
