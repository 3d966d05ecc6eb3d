#include "index/thumbnail_repository.h"

#include <QBuffer>
#include <QHash>
#include <QImageWriter>
#include <QSet>

#include <deque>
#include <exception>

#include "data/file_types.h"
#include "data/settings_repository.h"
#include "data/write_soon.h"
#include "data/sqlite/connection.h"
#include "data/long_work_pool.h"
#include "index/off_thread.h"
#include "index/wakeup.h"

namespace cartolan {

namespace {

constexpr int kCoverEdge = 160;
constexpr int kJpegQuality = 82;
constexpr int kRenderSlots = 2;

// A cached entry: the cover's bytes, or none for a known absence.
using CacheEntry = std::optional<QByteArray>;

bool hasTransparency(const QImage& image) {
  if (!image.hasAlphaChannel()) return false;
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  for (int y = 0; y < rgba.height(); ++y) {
    const uchar* line = rgba.constScanLine(y);
    for (int x = 0; x < rgba.width(); ++x)
      if (line[x * 4 + 3] != 255) return true;
  }
  return false;
}

// The page's BGRA pixels as an RGBA image (blue and red exchanged), encoded.
QByteArray encodePage(const RenderedPage& page) {
  QImage image(page.width, page.height, QImage::Format_RGBA8888);
  const auto* source = reinterpret_cast<const uchar*>(page.bgra.constData());
  for (int y = 0; y < page.height; ++y) {
    const uchar* from = source + qsizetype(y) * page.width * 4;
    uchar* to = image.scanLine(y);
    for (int x = 0; x < page.width; ++x) {
      to[x * 4 + 0] = from[x * 4 + 2];
      to[x * 4 + 1] = from[x * 4 + 1];
      to[x * 4 + 2] = from[x * 4 + 0];
      to[x * 4 + 3] = from[x * 4 + 3];
    }
  }
  return ThumbnailRepository::encodeCover(image);
}

bool isDrawn(const std::optional<RenderedPage>& page) {
  return page && page->width > 0 && page->height > 0 &&
         page->bgra.size() >= qsizetype(page->width) * page->height * 4;
}

}  // namespace

struct ThumbnailRepository::State {
  sqlite::Connection* db = nullptr;
  std::shared_ptr<DocumentSource> documents;
  QHash<qint64, CacheEntry> cache;
  QSet<qint64> inFlight;
  int rendering = 0;
  std::deque<Wakeup> waiters;
  // Set when the repository is destroyed; work still under way then writes
  // nothing and gives none.
  bool gone = false;

  bool enabled() const { return SettingsRepository(*db).flag(QStringLiteral("cover_images")); }

  // Kept at once for this process; stored without waiting for a worker's
  // write lock (write_soon.h).
  void store(qint64 fileId, const QByteArray& cover) {
    cache.insert(fileId, cover);
    writeSoon(*db, [fileId, cover](sqlite::Connection& connection) {
      connection.execute("UPDATE file SET thumb = ? WHERE id = ?", cover, fileId);
    });
  }

  // Takes a render slot, waiting behind earlier callers when both are taken.
  static QCoro::Task<> acquire(std::shared_ptr<State> self) {
    if (self->rendering < kRenderSlots) {
      ++self->rendering;
      co_return;
    }
    const Wakeup turn;
    self->waiters.push_back(turn);
    co_await turn;
  }

  void release() {
    if (waiters.empty()) {
      --rendering;
      return;
    }
    // The slot passes straight to the first waiter; the count stays.
    const Wakeup next = waiters.front();
    waiters.pop_front();
    next.wake();
  }
};

ThumbnailRepository::ThumbnailRepository(sqlite::Connection& connection,
                                         std::shared_ptr<DocumentSource> documents)
    : m_state(std::make_shared<State>()) {
  m_state->db = &connection;
  m_state->documents = documents ? std::move(documents) : std::shared_ptr<DocumentSource>(documentsForPlatform());
}

ThumbnailRepository::~ThumbnailRepository() { m_state->gone = true; }

bool ThumbnailRepository::enabled() const { return m_state->enabled(); }

QByteArray ThumbnailRepository::encodeCover(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (hasTransparency(image)) {
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) throw std::runtime_error("cover: " + writer.errorString().toStdString());
  } else {
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888)))
      throw std::runtime_error("cover: " + writer.errorString().toStdString());
  }
  return bytes;
}

std::optional<QByteArray> ThumbnailRepository::cached(qint64 fileId) {
  const auto known = m_state->cache.constFind(fileId);
  if (known != m_state->cache.constEnd()) return *known;
  const std::optional<sqlite::Value> stored =
      m_state->db->queryCachedValue("SELECT thumb FROM file WHERE id = ?", fileId);
  const QByteArray* bytes = stored ? std::get_if<QByteArray>(&*stored) : nullptr;
  if (!bytes || bytes->isEmpty()) return std::nullopt;
  m_state->cache.insert(fileId, *bytes);
  return *bytes;
}

QCoro::Task<> ThumbnailRepository::storeFrom(qint64 fileId, DocumentHandle& handle) {
  QCoro::Task<std::optional<RenderedPage>> drawing = drawCover(handle);
  QCoro::Task<> storing = storeDrawn(fileId, std::move(drawing));
  co_await std::move(storing);
}

QCoro::Task<std::optional<RenderedPage>> ThumbnailRepository::drawCover(DocumentHandle& handle) {
  const std::shared_ptr<State> state = m_state;
  std::optional<RenderedPage> page;
  try {
    if (!state->enabled()) co_return std::nullopt;
    QCoro::Task<std::optional<RenderedPage>> rendering = handle.renderPage(1, kCoverEdge);
    page = co_await std::move(rendering);
  } catch (...) {
    // A cover is a nicety: the read it belongs to goes on without one.
    page.reset();
  }
  co_return page;
}

QCoro::Task<> ThumbnailRepository::storeDrawn(qint64 fileId, QCoro::Task<std::optional<RenderedPage>> drawing) {
  const std::shared_ptr<State> state = m_state;
  try {
    std::optional<RenderedPage> page = co_await std::move(drawing);
    if (state->gone || !isDrawn(page)) co_return;
    // Encoded on a pool thread: the reader's own thread goes on with other
    // files meanwhile.
    QCoro::Task<std::optional<QByteArray>> encoding =
        runOffThread(longWorkPool(), [page = std::move(*page)]() -> std::optional<QByteArray> {
          try {
            return encodePage(page);
          } catch (const std::exception&) {
            return std::nullopt;
          }
        });
    const std::optional<QByteArray> cover = co_await std::move(encoding);
    if (state->gone || !cover) co_return;
    state->store(fileId, *cover);
  } catch (...) {
    // A cover is a nicety: the read it belongs to goes on without one.
  }
}

namespace {

struct FileFacts {
  QString uri;
  QString ext;
  qint64 size = 0;
};

// Opens, draws and closes the document; the cover, or none when it has none.
// Errors pass on, after the document is closed.
QCoro::Task<std::optional<QByteArray>> renderCover(std::shared_ptr<DocumentSource> documents,
                                                   FileFacts facts) {
  QCoro::Task<std::unique_ptr<DocumentHandle>> opening = documents->open(facts.uri, facts.ext, facts.size);
  const std::unique_ptr<DocumentHandle> handle = co_await std::move(opening);
  if (!handle) co_return std::nullopt;
  QCoro::Task<std::optional<RenderedPage>> rendering = handle->renderPage(1, kCoverEdge);
  QCoro::Task<std::optional<RenderedPage>> renderedAndClosed = closingAfter(*handle, std::move(rendering));
  const std::optional<RenderedPage> page = co_await std::move(renderedAndClosed);
  if (!isDrawn(page)) co_return std::nullopt;
  co_return encodePage(*page);
}

}  // namespace

QCoro::Task<std::optional<QByteArray>> ThumbnailRepository::ensure(qint64 fileId) {
  const std::shared_ptr<State> state = m_state;
  try {
    if (!state->enabled()) co_return std::nullopt;
    if (std::optional<QByteArray> cover = cached(fileId)) co_return cover;
  } catch (...) {
    // An unreadable setting or row: no cover now; a later call asks again.
    co_return std::nullopt;
  }
  if (state->cache.contains(fileId)) co_return std::nullopt;  // a known absence
  // The earlier call's render serves the screen when it is next built.
  if (state->inFlight.contains(fileId)) co_return std::nullopt;
  state->inFlight.insert(fileId);

  std::optional<QByteArray> cover;
  bool failed = false;
  try {
    std::optional<FileFacts> facts;
    {
      sqlite::CachedStatement select = state->db->prepareCached("SELECT uri, ext, size_bytes FROM file WHERE id = ?");
      select->bindAll(fileId);
      if (select->step())
        facts = FileFacts{select->row().text(0), select->row().text(1), select->row().integer(2)};
    }
    if (!facts) {
      state->inFlight.remove(fileId);
      co_return std::nullopt;
    }
    if (!canRenderPages(facts->ext)) {
      state->cache.insert(fileId, std::nullopt);
      state->inFlight.remove(fileId);
      co_return std::nullopt;
    }
    QCoro::Task<> waiting = State::acquire(state);
    co_await std::move(waiting);
    std::exception_ptr renderFailure;
    if (!state->gone) {
      try {
        QCoro::Task<std::optional<QByteArray>> rendering = renderCover(state->documents, *facts);
        cover = co_await std::move(rendering);
      } catch (...) {
        renderFailure = std::current_exception();
      }
    }
    state->release();
    if (renderFailure) std::rethrow_exception(renderFailure);
    if (state->gone) {
      cover.reset();
    } else if (cover) {
      state->store(fileId, *cover);
    } else {
      state->cache.insert(fileId, std::nullopt);
    }
  } catch (...) {
    failed = true;
  }
  if (failed) {
    // Whatever went wrong (reading, opening, drawing, encoding, writing), the
    // file has no cover for this object.
    state->cache.insert(fileId, std::nullopt);
    cover.reset();
  }
  state->inFlight.remove(fileId);
  co_return cover;
}

}  // namespace cartolan
