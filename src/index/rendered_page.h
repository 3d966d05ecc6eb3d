// One page drawn as pixels, as the OCR service, thumbnails and page images take it.
#pragma once

#include <QByteArray>

namespace cartolan {

struct RenderedPage {
  // width × height × 4 bytes: blue, green, red, alpha per pixel, rows top to
  // bottom with no gap between them. The receiver owns the bytes.
  QByteArray bgra;
  int width = 0;
  int height = 0;
};

}  // namespace cartolan
