#include "index/ocr_service.h"

namespace cartolan {

RecognitionStopped::RecognitionStopped()
    : UserError(QStringLiteral("Text recognition was stopped before it finished this page.")) {}

void RecognitionStop::stop() {
  if (m_stopped) return;
  m_stopped = true;
  Q_EMIT stopped();
}

QCoro::Task<OcrPage> OcrService::recognizeUnlessStopped(QPointer<RecognitionStop> stop, QByteArray bgra, int width,
                                                        int height, std::optional<std::chrono::milliseconds> limit) {
  if (stop && stop->isStopped()) throw RecognitionStopped();
  QCoro::Task<OcrPage> recognising = recognize(std::move(bgra), width, height, limit);
  OcrPage page = co_await std::move(recognising);
  if (stop && stop->isStopped()) throw RecognitionStopped();
  co_return page;
}

QCoro::Task<OcrPage> StoppableOcr::recognize(QByteArray bgra, int width, int height,
                                             std::optional<std::chrono::milliseconds> limit) {
  return m_inner.recognizeUnlessStopped(QPointer<RecognitionStop>(&m_stop), std::move(bgra), width, height, limit);
}

}  // namespace cartolan
