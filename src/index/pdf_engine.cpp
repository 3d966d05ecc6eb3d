// All QtPdf use of the process lives here. A QThreadPool limited to one thread
// that never expires is the engine's dedicated thread (a lane): QPdfDocument
// objects are made, used and destroyed only there, and the lane's documents
// are touched only there, so they need no lock. A request that outruns its
// time leaves its lane behind; the next ones start a fresh lane.
#include "index/pdf_engine.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QImage>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QScopeGuard>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "data/user_error.h"
#include "data/shared_outcome.h"
#include "index/pdf_text.h"
#include "index/process_end.h"

namespace cartolan {

namespace {

// Feeds the engine the byte ranges it asks for, each with one ranged read, so
// that a large file is never read whole. Unbuffered, so every engine request is
// one read and nothing is read ahead.
class RangeDevice final : public QIODevice {
 public:
  RangeDevice(std::shared_ptr<const ByteReader> reader, QString path, qint64 size)
      : m_reader(std::move(reader)), m_path(std::move(path)), m_size(size) {}

  bool isSequential() const override { return false; }
  qint64 size() const override { return m_size; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    // Called from inside PDFium: nothing may be thrown through it.
    try {
      const QByteArray bytes = m_reader->read(m_path, pos(), std::min(maxSize, m_size - pos()));
      std::memcpy(data, bytes.constData(), size_t(bytes.size()));
      return bytes.size();
    } catch (...) {
      return -1;
    }
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::shared_ptr<const ByteReader> m_reader;
  QString m_path;
  qint64 m_size;
};

QString openFailure(QPdfDocument::Error error) {
  switch (error) {
    case QPdfDocument::Error::IncorrectPassword:
      return QStringLiteral("This PDF is protected by a password and cannot be read.");
    case QPdfDocument::Error::UnsupportedSecurityScheme:
      return QStringLiteral("This PDF is protected in a way that cannot be read.");
    case QPdfDocument::Error::FileNotFound:
      return QStringLiteral("The PDF could not be read from its file.");
    default:
      return QStringLiteral("This PDF is damaged or is not a PDF, and cannot be read.");
  }
}

// The engine draws on transparent; OCR and covers need the page on white.
RenderedPage opaqueBgra(const QImage& rendered) {
  const QImage image = rendered.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  RenderedPage page;
  page.width = image.width();
  page.height = image.height();
  page.bgra.resize(qsizetype(page.width) * page.height * 4);
  auto* out = reinterpret_cast<uchar*>(page.bgra.data());
  for (int y = 0; y < page.height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < page.width; ++x, out += 4) {
      // Premultiplied colour over white: c + (255 - alpha), never above 255.
      const int white = 255 - qAlpha(line[x]);
      out[0] = uchar(qBlue(line[x]) + white);
      out[1] = uchar(qGreen(line[x]) + white);
      out[2] = uchar(qRed(line[x]) + white);
      out[3] = 255;
    }
  }
  return page;
}

}  // namespace

// Destroyed in reverse order: the engine's document first, then what it reads from.
struct PdfEngine::Document {
  QByteArray bytes;
  QBuffer buffer;
  std::unique_ptr<RangeDevice> range;
  QPdfDocument pdf;
};

// One engine thread and the documents opened on it. Tasks reach their lane by
// a plain pointer: the engine keeps every lane, abandoned ones included, until
// it is destroyed itself, so a lane never ends on its own thread.
struct PdfEngine::Lane {
  QThreadPool thread;  // at most one thread, which never expires
  std::map<int, std::unique_ptr<Document>> documents;  // touched only on `thread`
  std::atomic<bool> abandoned{false};
  std::atomic<int> running{0};  // requests inside the engine on `thread`

  Lane() {
    thread.setMaxThreadCount(1);
    thread.setExpiryTimeout(-1);
  }
  ~Lane() {
    thread.start([this] { documents.clear(); });
    thread.waitForDone();
  }
  Document* find(int document) {
    const auto it = documents.find(document);
    return it == documents.end() ? nullptr : it->second.get();
  }
};

namespace {

// The most characters of one page the engine gives.
constexpr qint64 kMostPageChars = 0xFFFF;

QString limitText(std::chrono::milliseconds limit) {
  const qint64 ms = limit.count();
  if (ms % 1000 == 0) return QString::number(ms / 1000) + (ms == 1000 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
  return QString::number(ms) + QStringLiteral(" ms");
}

UserError tooSlow(std::chrono::milliseconds limit) {
  return UserError(QStringLiteral("This PDF took longer than %1 to read and was given up.").arg(limitText(limit)));
}

// The same words for every file, so that a run's failure judge sees one
// failure repeat instead of a fault of each file.
UserError stuckOnEarlierPdf() {
  return UserError(QStringLiteral(
      "PDFs cannot be read now: the PDF reader is stuck on an earlier PDF. Start Cartolan again to read them."));
}

}  // namespace

PdfEngine::PdfEngine(std::chrono::milliseconds requestLimit)
    : m_requestLimit(requestLimit), m_lane(std::make_shared<Lane>()) {}

PdfEngine::~PdfEngine() {
  // The current lane first: its thread is free. Abandoned lanes wait for the
  // request that outran its time.
  m_lane.reset();
  m_abandoned.clear();
}

namespace {

std::atomic<PdfEngine*> g_sharedEngine{nullptr};

}  // namespace

PdfEngine& PdfEngine::shared() {
  // Never destroyed: handles may still be released while the process winds down.
  static PdfEngine* const kEngine = [] {
    auto* engine = new PdfEngine;
    g_sharedEngine = engine;
    // The program winds the engine down itself once its library is closed
    // (finishBlockingWork) and knows its exit code; this is for any other
    // process that used the engine.
    qAddPostRoutine([] {
      if (!g_sharedEngine.load()->windDown(kBlockingWorkEndWait)) endProcessNow(EXIT_FAILURE);
    });
    return engine;
  }();
  return *kEngine;
}

PdfEngine* PdfEngine::sharedIfMade() { return g_sharedEngine; }

bool PdfEngine::windDown(std::chrono::milliseconds wait) {
  std::vector<std::shared_ptr<Lane>> lanes;
  {
    const std::lock_guard lock(m_mutex);
    m_woundDown = true;
    lanes = m_abandoned;
    lanes.push_back(m_lane);
  }
  // Requests still queued never start: whoever awaited them is gone with the
  // application, and each could hold the exit for a whole request limit.
  for (const auto& lane : lanes) lane->thread.clear();
  const QDeadlineTimer deadline(wait);
  bool quiet = true;
  for (const auto& lane : lanes) {
    if (!lane->thread.waitForDone(int(std::max<qint64>(0, deadline.remainingTime())))) quiet = false;
  }
  return quiet;
}

std::shared_ptr<PdfEngine::Lane> PdfEngine::currentLane() const {
  const std::lock_guard lock(m_mutex);
  return m_lane;
}

std::shared_ptr<PdfEngine::Lane> PdfEngine::laneOf(int document) const {
  const std::lock_guard lock(m_mutex);
  const auto it = m_laneOf.find(document);
  return it == m_laneOf.end() ? nullptr : it->second.lock();
}

int PdfEngine::abandonedThreads() const {
  const std::lock_guard lock(m_mutex);
  return int(m_abandoned.size());
}

bool PdfEngine::woundDown() const {
  const std::lock_guard lock(m_mutex);
  return m_woundDown;
}

bool PdfEngine::isStuck() const {
  const std::lock_guard lock(m_mutex);
  return std::any_of(m_abandoned.begin(), m_abandoned.end(),
                     [](const std::shared_ptr<Lane>& lane) { return lane->running > 0; });
}

void PdfEngine::abandon(const std::shared_ptr<Lane>& lane) {
  const std::lock_guard lock(m_mutex);
  if (lane->abandoned.exchange(true)) return;
  m_abandoned.push_back(lane);
  if (m_lane == lane) m_lane = std::make_shared<Lane>();
}

template <typename Fn>
auto PdfEngine::request(std::shared_ptr<Lane> lane, Fn fn) -> QCoro::Task<std::invoke_result_t<Fn&, Lane&>> {
  using Result = std::invoke_result_t<Fn&, Lane&>;
  using Outcome = std::variant<Result, UserError>;
  // The engine cannot be interrupted, and while an abandoned request is
  // still inside it every other request may wait behind it: each would cost
  // a whole time-out.
  if (isStuck()) throw stuckOnEarlierPdf();
  if (woundDown()) throw UserError(QStringLiteral("PDFs cannot be read while Cartolan closes."));
  Lane* raw = lane.get();
  std::optional<Outcome> outcome;  // none: no answer in time
  {
    // The watcher, the answer and the time-out end with this block, so that
    // once the answer is in nothing but `outcome` holds it: a page image must
    // not outlive its caller's use of it.
    QFutureWatcher<Outcome> watcher;
    SharedOutcome<std::optional<Outcome>> answer;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &watcher,
                     [&watcher, &answer] { answer.setValue(watcher.result()); });
    ++raw->running;
    watcher.setFuture(QtConcurrent::run(&raw->thread, [raw, fn = std::move(fn)]() mutable -> Outcome {
      const auto done = qScopeGuard([raw] { --raw->running; });
      try {
        return Outcome(std::in_place_index<0>, fn(*raw));
      } catch (const UserError& error) {
        return Outcome(std::in_place_index<1>, error);
      }
    }));
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.callOnTimeout(&deadline, [&answer] { answer.setValue(std::nullopt); });
    deadline.start(m_requestLimit);
    auto waiting = answer.wait();
    outcome = co_await std::move(waiting);
  }
  if (!outcome) {
    abandon(lane);
    throw tooSlow(m_requestLimit);
  }
  if (outcome->index() == 1) throw std::get<1>(*outcome);
  co_return std::get<0>(std::move(*outcome));
}

QCoro::Task<PdfEngine::Opened> PdfEngine::open(std::shared_ptr<const ByteReader> reader, QString path,
                                               qint64 size) {
  const int number = m_nextDocument.fetch_add(1);
  std::shared_ptr<Lane> lane = currentLane();
  auto work = request(lane, [reader = std::move(reader), path = std::move(path), size, number](Lane& on) -> Opened {
    auto doc = std::make_unique<Document>();
    QIODevice* device = nullptr;
    if (size <= kInMemoryLimit) {
      doc->bytes = reader->read(path, 0, size);
      doc->buffer.setBuffer(&doc->bytes);
      doc->buffer.open(QIODevice::ReadOnly);
      device = &doc->buffer;
    } else {
      doc->range = std::make_unique<RangeDevice>(reader, path, size);
      doc->range->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
      device = doc->range.get();
    }
    doc->pdf.load(device);
    if (doc->pdf.status() != QPdfDocument::Status::Ready) throw UserError(openFailure(doc->pdf.error()));
    const Opened opened{number, doc->pdf.pageCount()};
    on.documents.emplace(number, std::move(doc));
    return opened;
  });
  const Opened opened = co_await std::move(work);
  {
    const std::lock_guard lock(m_mutex);
    m_laneOf[number] = lane;
  }
  co_return opened;
}

QCoro::Task<PageText> PdfEngine::textOfPage(int document, int page) {
  std::shared_ptr<Lane> lane = laneOf(document);
  if (!lane) co_return PageText{};
  if (lane->abandoned) throw tooSlow(m_requestLimit);
  auto work = request(lane, [document, page](Lane& on) -> PageText {
    Document* doc = on.find(document);
    if (!doc || page < 1 || page > doc->pdf.pageCount()) return {};
    const QPdfSelection all = doc->pdf.getAllText(page - 1);
    // The selection ends at the page's full count of characters; its text is
    // what the engine gave, which is short by 65,536 or a multiple of it when
    // the count took more than 16 bits. (A character beyond the basic plane
    // takes two units, so the text can be longer than the count.)
    const qint64 held = all.endIndex();
    const qint64 given = all.text().size();
    const bool cut = held > kMostPageChars && given < held;
    if (!all.isValid() && !cut) return {};
    return PageText{tidyPdfPageText(all.text()), cut ? held : 0};
  });
  co_return co_await std::move(work);
}

QCoro::Task<std::optional<RenderedPage>> PdfEngine::renderPage(int document, int page, int edge) {
  std::shared_ptr<Lane> lane = laneOf(document);
  if (!lane) co_return std::nullopt;
  if (lane->abandoned) throw tooSlow(m_requestLimit);
  auto work = request(lane, [document, page, edge](Lane& on) -> std::optional<RenderedPage> {
    Document* doc = on.find(document);
    if (!doc || page < 1 || page > doc->pdf.pageCount()) return std::nullopt;
    const QSizeF points = doc->pdf.pagePointSize(page - 1);
    const std::optional<QSize> pixels = pdfRenderSize(points.width(), points.height(), edge);
    if (!pixels) return std::nullopt;
    const QImage image = doc->pdf.render(page - 1, *pixels);
    if (image.isNull()) return std::nullopt;
    return opaqueBgra(image);
  });
  co_return co_await std::move(work);
}

std::shared_ptr<PdfEngine::Lane> PdfEngine::forget(int document) {
  const std::lock_guard lock(m_mutex);
  const auto it = m_laneOf.find(document);
  if (it == m_laneOf.end()) return nullptr;
  std::shared_ptr<Lane> lane = it->second.lock();
  m_laneOf.erase(it);
  // An abandoned thread keeps its documents: it may still be inside one.
  return lane && !lane->abandoned ? lane : nullptr;
}

QCoro::Task<> PdfEngine::close(int document) {
  // Not waited for while the engine is stuck or wound down: a close must not fail.
  if (isStuck() || woundDown()) {
    release(document);
    co_return;
  }
  std::shared_ptr<Lane> lane = forget(document);
  if (!lane) co_return;
  auto work = request(lane, [document](Lane& on) { return on.documents.erase(document); });
  co_await std::move(work);
}

void PdfEngine::release(int document) {
  std::shared_ptr<Lane> lane = forget(document);
  // Once wound down, the document goes with the process.
  if (!lane || woundDown()) return;
  Lane* raw = lane.get();
  raw->thread.start([raw, document] { raw->documents.erase(document); });
}

std::optional<QSize> pdfRenderSize(double w, double h, int edge) {
  // A page box of no area would divide by zero below.
  if (!(w > 0) || !(h > 0) || edge < 1) return std::nullopt;
  const double longer = w > h ? w : h;
  const double scale = edge / longer;
  const int width = int(std::max(1.0, std::round(w * scale)));
  const int height = int(std::max(1.0, std::round(scale * h)));
  return QSize(width, height);
}

}  // namespace cartolan
