/*
 * Supplies the default stoppable recognition built on an engine's plain recognize, and the wrapper
 * that puts one run's recognitions under a single switch. A page file is decoded to BGRA on the
 * long-work pool, then takes the same path as pixels already in memory. The switch is polled
 * between steps here, so these defaults notice a stop only once the current step has ended.
 */
#include "index/ocr_service.h"

#include <QCoroFuture>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include "data/long_work_pool.h"

#include <cstring>

namespace cartolan {

RecognitionStopped::RecognitionStopped()
    : UserError(QStringLiteral("Text recognition was stopped before it finished this page.")) {}

RecognitionOverran::RecognitionOverran()
    : UserError(QStringLiteral("Tesseract did not finish in time and was stopped.")) {}

void RecognitionStop::stop() {
  // The flag is set before the signal, so a slot that asks isStopped() already sees true; repeated
  // calls emit nothing until reset().
  if (m_stopped) return;
  m_stopped = true;
  Q_EMIT stopped();
}

QCoro::Task<OcrPage> OcrService::recognizeUnlessStopped(QPointer<RecognitionStop> stop, QByteArray bgra, int width,
                                                        int height, std::optional<std::chrono::milliseconds> limit) {
  if (stop && stop->isStopped()) throw RecognitionStopped();
  QCoro::Task<OcrPage> recognising = recognize(std::move(bgra), width, height, limit);
  OcrPage page = co_await std::move(recognising);
  // A stop during the await discards the finished page. If recognize itself throws, that error
  // passes through and this check is not reached.
  if (stop && stop->isStopped()) throw RecognitionStopped();
  co_return page;
}

QString writePagePng(const QByteArray& bgra, int width, int height, const QString& path) {
  // Widening to qint64 comes before the multiplication: 30000 × 30000 × 4 is 3.6 billion, past the
  // range of int.
  if (width <= 0 || height <= 0 || bgra.size() != qint64(width) * height * 4)
    return QStringLiteral("the page image is empty or incomplete");
  QImage image(width, height, QImage::Format_RGBA8888);
  if (image.isNull()) return QStringLiteral("not enough memory for the page image");
  const auto* source = reinterpret_cast<const uchar*>(bgra.constData());
  const qsizetype rowBytes = qsizetype(width) * 4;
  for (int y = 0; y < height; ++y) {
    const uchar* from = source + y * rowBytes;
    uchar* to = image.scanLine(y);
    for (qsizetype x = 0; x < rowBytes; x += 4) {
      // Swaps blue and red for RGBA8888: bytes 10, 20, 30, 255 become 30, 20, 10, 255.
      to[x] = from[x + 2];
      to[x + 1] = from[x + 1];
      to[x + 2] = from[x];
      to[x + 3] = from[x + 3];
    }
  }
  QImageWriter writer(path, "png");
  if (!writer.write(image)) return writer.errorString();
  return {};
}

namespace {

// The pixels of a PNG file as BGRA bytes; empty when it cannot be read or is
// not `width` × `height`.
QByteArray readPagePng(const QString& path, int width, int height) {
  QImageReader reader(path, "png");
  QImage image = reader.read();
  if (image.isNull() || image.width() != width || image.height() != height) return {};
  image.convertTo(QImage::Format_ARGB32);  // BGRA in memory on little-endian machines
  QByteArray bgra(qsizetype(width) * height * 4, Qt::Uninitialized);
  for (int y = 0; y < height; ++y)
    std::memcpy(bgra.data() + qsizetype(y) * width * 4, image.constScanLine(y), size_t(width) * 4);
  return bgra;
}

}  // namespace

QCoro::Task<OcrPage> OcrService::recognizeFileUnlessStopped(QPointer<RecognitionStop> stop, QString path, int width,
                                                            int height,
                                                            std::optional<std::chrono::milliseconds> limit) {
  if (stop && stop->isStopped()) throw RecognitionStopped();
  QByteArray bgra = co_await QtConcurrent::run(longWorkPool(), readPagePng, path, width, height);
  // Empty also covers a PNG whose size differs from the width and height given.
  if (bgra.isEmpty()) throw UserError(QStringLiteral("The page image to recognise could not be read."));
  // A stop thrown during decoding is caught by the first check in this call, before the engine
  // starts.
  QCoro::Task<OcrPage> recognising = recognizeUnlessStopped(stop, std::move(bgra), width, height, limit);
  co_return co_await std::move(recognising);
}

QCoro::Task<OcrPage> StoppableOcr::recognizeFileUnlessStopped(QPointer<RecognitionStop>, QString path, int width,
                                                              int height,
                                                              std::optional<std::chrono::milliseconds> limit) {
  // The caller's switch is dropped and m_stop is passed instead, so stop() on this object reaches
  // the inner service.
  return m_inner.recognizeFileUnlessStopped(QPointer<RecognitionStop>(&m_stop), std::move(path), width, height,
                                            limit);
}

QCoro::Task<OcrPage> StoppableOcr::recognize(QByteArray bgra, int width, int height,
                                             std::optional<std::chrono::milliseconds> limit) {
  // The inherited recognizeUnlessStopped calls this override, so it too runs under m_stop.
  return m_inner.recognizeUnlessStopped(QPointer<RecognitionStop>(&m_stop), std::move(bgra), width, height, limit);
}

}  // namespace cartolan
