/*
 * Summarises a page's recognised lines: confidences 0.9, none and 0.4 give a minimum of 0.4, and
 * no lines give none and 0.
 */
#include "index/ocr_page.h"

namespace cartolan {

std::optional<double> OcrPage::minConfidence() const {
  std::optional<double> least;
  for (const OcrLine& line : lines) {
    if (line.confidence && (!least || *line.confidence < *least)) least = line.confidence;
  }
  return least;
}

int OcrPage::charCount() const {
  qsizetype count = 0;
  for (const OcrLine& line : lines) count += line.text.trimmed().size();
  return int(count);
}

}  // namespace cartolan
