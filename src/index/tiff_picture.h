// TIFF pictures, read by libtiff straight from the file's bytes: a page at a
// time (a scan of several pages is one TIFF of several images), each drawn
// from its rows or tiles as they are decoded, so that any page costs its
// drawn size and one strip's or tile's buffer, however large the scan.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "index/rendered_page.h"

namespace cartolan {

// Whether the bytes begin as a TIFF does (classic or BigTIFF, either byte
// order).
bool isTiff(const QByteArray& bytes);

// How many pages (images) the TIFF holds, as far as its chain of images can
// be followed; at least 1, so that a TIFF too damaged to count says why when
// its first page is drawn. Thread-safe.
int tiffPageCount(const QByteArray& bytes);

// Draws page `page` (from 1) at the fitted size for `edge` by
// nearest-neighbour sampling, honouring the page's orientation. None when
// there is no such page, when the page is damaged (`damage` receives
// libtiff's words), or when it is past a limit or stored in a form not read
// here (`refusal` receives the reason, said to the user as it stands).
// libtiff's messages go to the "cartolan.pictures" log, never to standard
// error. Thread-safe.
std::optional<RenderedPage> decodeTiff(const QByteArray& bytes, int page, int edge, QString* damage, QString* refusal);

}  // namespace cartolan
