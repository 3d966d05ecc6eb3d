// Keeps the no-blank-values invariant of DocumentMetadata in one place.
#include "index/extracted_document.h"

#include <algorithm>
#include <utility>

#include "data/text_cut.h"

namespace cartolan {

namespace {

std::optional<QString> unlessBlank(std::optional<QString> value) {
  if (!value || value->trimmed().isEmpty()) return std::nullopt;
  return value;
}

}  // namespace

DocumentMetadata::DocumentMetadata(std::optional<QString> title, std::optional<QString> author)
    : m_title(unlessBlank(std::move(title))), m_author(unlessBlank(std::move(author))) {}

bool appendBlockWithinBudget(QString& text, QStringView block) {
  if (text.size() >= kExtractedTextBudget) return false;
  if (!text.isEmpty()) text += QStringLiteral("\n\n");
  // This can be negative: with the text one unit short of the budget, the two line breaks carry it
  // one past and leave room of -1. No block fits then, and the clamp below makes the cut 0.
  const qsizetype room = kExtractedTextBudget - text.size();
  if (block.size() <= room) {
    text += block;
    // A block that fits exactly is kept whole, yet gives false, as nothing more can follow.
    return text.size() < kExtractedTextBudget;
  }
  qsizetype cut = std::max<qsizetype>(room, 0);
  // A high surrogate as the last unit kept would lose its other half, so the cut moves back by
  // one.
  if (cut > 0 && block.at(cut - 1).isHighSurrogate()) --cut;
  text += block.left(cut);
  return false;
}

QString cutToBudget(QString text) {
  if (text.size() <= kExtractedTextBudget) return text;
  return leftWhole(text, kExtractedTextBudget);
}

const DocumentMetadata& DocumentMetadata::empty() {
  static const DocumentMetadata kEmpty;
  return kEmpty;
}

}  // namespace cartolan
