// What text recognition gives for one page image: its lines with their boxes,
// and the size of the image the boxes refer to. Plain values; the OCR service
// makes them, the text assembly and the quick and deep reads consume them.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace cartolan {

// One recognised line; the box is in pixels of the page image it was read on.
struct OcrLine {
  QString text;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::optional<double> confidence;  // 0 to 1, when the engine gave one
};

// The recognition of one page image. `lines` is in the engine's order and
// empty when nothing usable was recognised.
struct OcrPage {
  QList<OcrLine> lines;
  int width = 0;
  int height = 0;

  // The smallest confidence among the lines that have one; none when no line has one.
  std::optional<double> minConfidence() const;
  // Sum of the lengths (UTF-16 code units) of the lines' texts, trimmed at both ends.
  int charCount() const;
};

}  // namespace cartolan
