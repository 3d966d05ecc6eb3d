// Cover thumbnails: page 1 of a file drawn with its longer side 160 pixels and
// kept as PNG (when any pixel is not fully opaque) or JPEG, in the file's row
// (file.thumb) and in a memory cache. The quick read stores covers from the
// document it has open; screens ask cached() and then ensure(), which opens
// the document itself, at most two documents at a time per repository.
//
// Each screen and each quick-read run makes its own repository: the cache, the
// files being rendered and the two render slots belong to that one object. A
// known absence of a cover is never retried by the same object. No failure
// reaches a caller. User-interface thread only; several ensure() calls may be
// under way at once. The object may be destroyed while they are: they then
// finish without writing anything and give none.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QtGlobal>

#include <memory>
#include <optional>

#include "index/document_source.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

class ThumbnailRepository {
 public:
  // `documents` opens files for ensure(); none means the platform's own source.
  explicit ThumbnailRepository(sqlite::Connection& connection,
                               std::shared_ptr<DocumentSource> documents = nullptr);
  ~ThumbnailRepository();
  ThumbnailRepository(const ThumbnailRepository&) = delete;
  ThumbnailRepository& operator=(const ThumbnailRepository&) = delete;

  // The "cover_images" setting, read on every call: on unless stored other than "1".
  bool enabled() const;

  // For the quick read: when covers are enabled, draws page 1 of the open
  // `handle` (left open for the caller to close), and caches and stores the
  // cover. A page that does not draw leaves everything as it was. Swallows
  // every error; takes no render slot. `handle` must outlive the call.
  QCoro::Task<> storeFrom(qint64 fileId, DocumentHandle& handle);
  // storeFrom in two halves, for a reader that asks for the cover before it
  // reads the pages: drawCover asks `handle` for page 1 at once (none when
  // covers are off or the page fails), storeDrawn caches and stores what it
  // drew. Neither fails; `handle` must outlive the drawing.
  QCoro::Task<std::optional<RenderedPage>> drawCover(DocumentHandle& handle);
  QCoro::Task<> storeDrawn(qint64 fileId, QCoro::Task<std::optional<RenderedPage>> drawing);

  // The cover this object knows (none for a known absence), else the stored
  // non-empty file.thumb, which is then cached; else none.
  std::optional<QByteArray> cached(qint64 fileId);

  // The file's cover, made when needed: none when covers are off, the file is
  // gone, its format draws no pages, it is being made by an earlier call
  // (which does not wait), or it has no cover. A cover made here is cached and
  // stored; a failure becomes a known absence for the life of this object.
  QCoro::Task<std::optional<QByteArray>> ensure(qint64 fileId);

  // PNG when any pixel of the four-channel image is not fully opaque, else
  // JPEG at quality 82.
  static QByteArray encodeCover(const QImage& image);

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace cartolan
