// TIFF pictures, read by libtiff from the file's bytes as it asks for them: a
// page at a time (a scan of several pages is one TIFF of several images),
// each drawn from its rows or tiles as they are decoded, so that any page
// costs its drawn size and one strip's or tile's buffer, however large the
// scan. The chain of pages is followed once, up to kMostTiffPages, and a
// chain that breaks off is told from one that ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "index/rendered_page.h"

namespace cartolan {

// Whether the bytes begin as a TIFF does (classic or BigTIFF, either byte
// order).
bool isTiff(const QByteArray& bytes);

// The most pages read of one TIFF; the pages past it are named, not read.
constexpr int kMostTiffPages = 1000;

// Where a TIFF's bytes come from: the whole file in memory, or a file read
// a window of kWindowBytes at a time, as libtiff asks for its parts, so that
// a picture costs what is drawn of it, not its size.
struct TiffBytes {
  static constexpr qint64 kWindowBytes = 64 * 1024;
  // `read(start, count)` gives the bytes from `start`, fewer at the file's
  // end; it may throw, which reads as the file ending there.
  using Read = std::function<QByteArray(qint64 start, qint64 count)>;

  explicit TiffBytes(const QByteArray& bytes) : memory(&bytes), size(bytes.size()) {}
  TiffBytes(qint64 fileSize, Read reader) : size(fileSize), read(std::move(reader)) {}

  const QByteArray* memory = nullptr;
  qint64 size = 0;
  Read read;
};

// The windows of a file read while a page was drawn: their index (offset ÷
// kWindowBytes) and a digest of the bytes each held.
using TiffWindows = std::vector<std::pair<qint64, size_t>>;

// The digest TiffWindows keeps of a window's bytes.
size_t tiffWindowDigest(const char* bytes, qsizetype size);

// A TIFF's pages as its chain of pages reaches them, followed once.
struct TiffPages {
  // Where each page's directory begins, page 1 first; at most kMostTiffPages.
  std::vector<quint64> directories;
  // The words for pages the file holds that are not among these: the chain
  // breaks off after the last of them, or goes on past kMostTiffPages.
  // None when there are none.
  std::optional<QString> notReached;

  // At least 1, so that a TIFF too damaged to count says why when its first
  // page is drawn.
  int count() const { return std::max(1, int(directories.size())); }
};
TiffPages tiffPages(const TiffBytes& bytes);

// How many pages (images) the TIFF holds, as far as its chain of images can
// be followed, and at most kMostTiffPages; at least 1. Thread-safe.
int tiffPageCount(const QByteArray& bytes);

// Draws page `page` (from 1) at the fitted size for `edge` by
// nearest-neighbour sampling, honouring the page's orientation. None when
// there is no such page, when the page is damaged (`damage` receives
// libtiff's words), or when it is past a limit or stored in a form not read
// here (`refusal` receives the reason, said to the user as it stands).
// libtiff's messages go to the "cartolan.pictures" log, never to standard
// error. Thread-safe.
std::optional<RenderedPage> decodeTiff(const QByteArray& bytes, int page, int edge, QString* damage, QString* refusal);
// The same for a TIFF whose pages `pages` has found: the page's directory
// is read where it begins, without following the chain to it. The windows
// of a file read for it are added to `windows`, when given.
std::optional<RenderedPage> decodeTiffPage(const TiffBytes& bytes, const TiffPages& pages, int page, int edge,
                                           QString* damage, QString* refusal, TiffWindows* windows = nullptr);

}  // namespace cartolan
