// Text recognition of page images: the service interface that the quick read,
// the deep read and the failure judge's self-test call. TesseractOcrService is
// the only implementation; StoppableOcr is the service as one run sees it,
// ended at once when the run is paused or stopped.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

#include "data/user_error.h"
#include "index/ocr_page.h"

namespace cartolan {

// A recognition ended by a pause or a stop before it gave its page. No fault
// of the page, the file or the engine: the page was not read, and is read
// again later.
class RecognitionStopped : public UserError {
 public:
  RecognitionStopped();
};

// A recognition stopped because the page ran past its time limit: the engine
// works, this page took it too long.
class RecognitionOverran : public UserError {
 public:
  RecognitionOverran();
};

// The switch that ends recognitions: once thrown, those running under it end
// at once and new ones fail before they start, until it is reset.
class RecognitionStop : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Signals stopped() the first time after a reset.
  void stop();
  void reset() { m_stopped = false; }
  bool isStopped() const { return m_stopped; }

 Q_SIGNALS:
  void stopped();

 private:
  bool m_stopped = false;
};

// Encodes a page image given as BGRA bytes (as OcrService::recognize takes
// them) as a PNG file at `path`; the error text, or empty on success. Slow
// for a full page: run it off the user-interface thread.
QString writePagePng(const QByteArray& bgra, int width, int height, const QString& path);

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

  // The same, failing with RecognitionStopped when `stop` is thrown before or
  // while it runs (a null `stop` never is). This default waits for recognize
  // and then throws: an engine that can be ended early ends it at once.
  virtual QCoro::Task<OcrPage> recognizeUnlessStopped(QPointer<RecognitionStop> stop, QByteArray bgra, int width,
                                                      int height,
                                                      std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // The same for a page image already written as a PNG file at `path`
  // (width × height pixels); the file is only read. This default decodes it
  // and recognises its pixels; an engine that reads image files takes it as
  // it is.
  virtual QCoro::Task<OcrPage> recognizeFileUnlessStopped(
      QPointer<RecognitionStop> stop, QString path, int width, int height,
      std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // The switch that ends this service's recognitions early; none when
  // nothing does. Readers stop drawing pages for recognition once it is thrown.
  virtual RecognitionStop* stopSwitch() { return nullptr; }
  // The language pages are recognised in: part of the way a page was read.
  virtual QString recognitionLanguage() const { return QString(); }
};

// The OCR service as one run uses it: stop() ends every recognition started
// through it and fails every later one, until reset() (the run's next start).
// The inner service must outlive it; user-interface thread only.
class StoppableOcr final : public OcrService {
 public:
  explicit StoppableOcr(OcrService& inner) : m_inner(inner) {}

  QCoro::Task<OcrPage> recognize(QByteArray bgra, int width, int height,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt) override;

  // Under this service's own switch, whatever `stop` is given.
  QCoro::Task<OcrPage> recognizeFileUnlessStopped(QPointer<RecognitionStop> stop, QString path, int width,
                                                  int height,
                                                  std::optional<std::chrono::milliseconds> limit = std::nullopt) override;
  RecognitionStop* stopSwitch() override { return &m_stop; }
  QString recognitionLanguage() const override { return m_inner.recognitionLanguage(); }

  void stop() { m_stop.stop(); }
  void reset() { m_stop.reset(); }
  bool isStopped() const { return m_stop.isStopped(); }

 private:
  OcrService& m_inner;
  RecognitionStop m_stop;
};

}  // namespace cartolan
