// Text recognition of page images: the service interface that the quick read,
// the deep read and the failure judge's self-test call. TesseractOcrService is
// the only implementation.
#pragma once

#include <QByteArray>
#include <QCoroTask>

#include <chrono>
#include <optional>

#include "index/ocr_page.h"

namespace cartolan {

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
