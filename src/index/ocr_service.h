// Text recognition of page images: the recognised lines of one page and the
// service interface that the quick read, the deep read and the failure judge's
// self-test call. TesseractOcrService is the only implementation.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QCoroTask>

#include <chrono>
#include <optional>

namespace cartolan {

// One recognised line; the box is in pixels of the page image it came from.
struct OcrLine {
  QString text;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  // From 0 to 1; none when the engine gave no usable confidence for any word.
  std::optional<double> confidence;
};

// The result of recognising one page image. `width` and `height` are always
// those of the image (the pixel space of every box), also without lines.
struct OcrPage {
  QList<OcrLine> lines;  // in the engine's order; empty when nothing usable was read
  int width = 0;
  int height = 0;

  // The smallest confidence among the lines that have one; none when no line has one.
  std::optional<double> minConfidence() const;
  // Sum of the lengths (UTF-16 code units) of the lines' texts, trimmed at both ends.
  int charCount() const;
};

class OcrService {
 public:
  virtual ~OcrService() = default;

  // Recognises the text of a page image given as BGRA bytes (width × height × 4,
  // rows top to bottom, no padding). Fails with a UserError when the engine is
  // missing or fails. With a time limit, an engine still running when it passes
  // is stopped and the call fails; without one, the call waits as long as it takes.
  // The service must outlive the returned task.
  virtual QCoro::Task<OcrPage> recognize(QByteArray bgra, int width, int height,
                                         std::optional<std::chrono::milliseconds> limit = std::nullopt) = 0;
};

}  // namespace cartolan
