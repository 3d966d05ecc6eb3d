// Keeps the no-blank-values invariant of DocumentMetadata in one place.
#include "index/extracted_document.h"

#include <utility>

namespace cartolan {

namespace {

std::optional<QString> unlessBlank(std::optional<QString> value) {
  if (!value || value->trimmed().isEmpty()) return std::nullopt;
  return value;
}

}  // namespace

DocumentMetadata::DocumentMetadata(std::optional<QString> title, std::optional<QString> author)
    : m_title(unlessBlank(std::move(title))), m_author(unlessBlank(std::move(author))) {}

const DocumentMetadata& DocumentMetadata::empty() {
  static const DocumentMetadata kEmpty;
  return kEmpty;
}

}  // namespace cartolan
