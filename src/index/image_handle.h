// A picture file (TIFF, PNG, JPEG, HEIC): pages that have an image but no text
// of their own; their text comes only from recognising the rendered pages. A
// TIFF has as many pages as it holds images (a scan of several pages); every
// other picture has one.
#pragma once

#include <QByteArray>
#include <QSize>
#include <memory>

#include "index/document_source.h"
#include "index/tiff_picture.h"

namespace cartolan {

class ImageHandle final : public DocumentHandle {
 public:
  // A TIFF is read a part at a time from its file, as its pages are drawn,
  // its chain of pages followed once here; any other picture is read whole
  // and kept undecoded. An empty file gives none. Throws UserError when the
  // file cannot be read.
  static QCoro::Task<std::unique_ptr<DocumentHandle>> open(std::shared_ptr<const ByteReader> reader, QString path);

  // A picture held in memory.
  explicit ImageHandle(QByteArray bytes, int pageCount = 1) : m_bytes(std::move(bytes)), m_pageCount(pageCount) {}
  // A TIFF of `size` bytes read from `path` through `reader`.
  ImageHandle(std::shared_ptr<const ByteReader> reader, QString path, qint64 size, TiffPages pages);

  int pageCount() const override { return m_pageCount; }
  std::optional<QString> pagesNotReached() const override;
  QCoro::Task<std::optional<QString>> textOfPage(int page) override;
  // Decodes the picture afresh for each call; none when it cannot be decoded.
  // Throws UserError, with the decoder's words, when the picture's data is
  // damaged or past a limit; PageNotRead for such a page of a scan of
  // several.
  QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override;
  QCoro::Task<std::optional<QString>> contentKeyOfLastDrawing() override;
  QCoro::Task<> close() override;

 private:
  QByteArray m_bytes;
  int m_pageCount;
  // A TIFF read from its file.
  std::shared_ptr<const ByteReader> m_reader;
  QString m_path;
  qint64 m_size = 0;
  std::shared_ptr<const TiffPages> m_tiff;
  // The windows of the file the last page drawn was read from.
  TiffWindows m_lastWindows;
  bool m_drawn = false;
};

// The size a w × h picture is drawn at for `edge`: shrunk so that its longer
// side is `edge` (halves rounded away from zero, never below 1), never enlarged.
QSize scaleFor(int w, int h, int edge);

// Decodes the first frame of a picture and draws it at scaleFor(…, edge) by
// nearest-neighbour sampling. None when the bytes are no picture this build can
// decode, the picture is damaged or past a limit, or `edge` is below 1. When
// the picture's data is damaged, `damage` (when given) receives the
// decoder's words for what is wrong (libpng's for a PNG); when it is past the
// limit of pixels drawn or of bytes of rows decoded, `refusal` receives the
// reason, said to the user as it stands; both are left alone otherwise. A
// picture past the limit of decoded rows is refused from its header, unread.
// libpng's messages go to the "cartolan.pictures" log, shown only when asked
// for, never straight to standard error. Thread-safe.
std::optional<RenderedPage> decodePicture(const QByteArray& bytes, int edge, QString* damage = nullptr,
                                          QString* refusal = nullptr);

// The same for page `page` (from 1) of a picture: a TIFF's page-th image
// (read by libtiff, whose messages go to the same log), none for any page
// but the first of other formats.
std::optional<RenderedPage> decodePicturePage(const QByteArray& bytes, int page, int edge, QString* damage = nullptr,
                                              QString* refusal = nullptr);

// How many pages the picture holds: a TIFF's count of images, 1 otherwise.
int picturePageCount(const QByteArray& bytes);

// Nearest-neighbour resampling of sw × sh RGBA pixels (rows `stride` bytes apart)
// into a tw × th page of BGRA pixels.
RenderedPage resampleToBgra(const uchar* rgba, qsizetype stride, int sw, int sh, int tw, int th);

}  // namespace cartolan
