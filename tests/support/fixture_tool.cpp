// Makes fixture files that need a GUI application object (fonts, painting):
//   cartolan_fixture_tool pdf OUT.pdf TEXT...          one page per TEXT; a TEXT
//                                                      beginning "[picture]" is drawn
//                                                      as an image, without a text layer,
//                                                      or with the invisible text layer
//                                                      that follows "[layer]" in it
//   cartolan_fixture_tool image OUT.png W H TEXT       black text on white (OUT.heic: a HEIC photo)
//   cartolan_fixture_tool scanpdf OUT.pdf TEXT...      one page image per TEXT, no text layer
//   cartolan_fixture_tool photo OUT.heic W H TEXT      a HEIC photo of the text, stored sideways
//                                                      with the turn that shows it upright
// Runs on the offscreen platform, so no display is needed.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTransform>
#include <cstdio>
#include <cstring>

#include <libheif/heif.h>

namespace {

// A4 at 72 dots per inch, so that page coordinates are points.
void setUpPdf(QPdfWriter& writer) {
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  writer.setCreator(QStringLiteral("cartolan tests"));
}

QImage textImage(int w, int h, const QString& text) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter painter(&img);
  painter.setPen(Qt::black);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(qMax(12, h / 12));
  painter.setFont(font);
  painter.drawText(img.rect().adjusted(20, 20, -20, -20), Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, text);
  painter.end();
  return img;
}

int writePdf(const QString& path, const QStringList& pages) {
  QPdfWriter writer(path);
  setUpPdf(writer);
  QPainter painter(&writer);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(12);
  painter.setFont(font);
  const QString pictureMark = QStringLiteral("[picture]");
  const QString layerMark = QStringLiteral("[layer]");
  for (int i = 0; i < pages.size(); ++i) {
    if (i > 0) writer.newPage();
    QRect box(40, 40, writer.width() - 80, writer.height() - 80);
    if (pages[i].startsWith(pictureMark)) {
      // A scanned page: the text only as pixels, with no text layer, or with
      // a text layer that says something else (as a broken font encoding
      // does), drawn white on white below the picture so only the layer has it.
      QString shown = pages[i].mid(pictureMark.size());
      QString layer;
      if (const qsizetype at = shown.indexOf(layerMark); at >= 0) {
        layer = shown.mid(at + layerMark.size());
        shown.truncate(at);
      }
      const QRect imageBox(box.topLeft(), QSize(box.width(), box.width() * 1000 / 1600));
      painter.drawImage(imageBox, textImage(1600, 1000, shown));
      if (!layer.isEmpty()) {
        painter.save();
        painter.setPen(Qt::white);
        painter.drawText(QRect(box.left(), imageBox.bottom() + 20, box.width(), box.bottom() - imageBox.bottom() - 20),
                         Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, layer);
        painter.restore();
      }
    } else {
      painter.drawText(box, Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, pages[i]);
    }
  }
  return painter.end() ? 0 : 1;
}

// A HEIC photo, HEVC-coded by libheif. Held `sideways`, it is stored as a
// phone's camera stores a picture taken upright: its pixels turned a quarter
// to the left, with the turn to the right that shows it as taken.
int writeHeic(const QString& path, const QImage& picture, bool sideways) {
  const QImage rgb = (sideways ? picture.transformed(QTransform().rotate(-90)) : picture)
                         .convertToFormat(QImage::Format_RGB888);
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  int rc = 1;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
      heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
          heif_error_Ok &&
      heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code == heif_error_Ok) {
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y)
      std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = sideways ? heif_orientation_rotate_90_cw : heif_orientation_normal;
    const bool encoded = heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok;
    heif_encoding_options_free(options);
    if (encoded && heif_context_write_to_file(context, path.toLocal8Bit().constData()).code == heif_error_Ok) rc = 0;
  } else {
    std::fprintf(stderr, "no HEVC encoder in libheif\n");
  }
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(context);
  return rc;
}

int writeImage(const QString& path, int w, int h, const QString& text) {
  const QImage picture = textImage(w, h, text);
  if (path.endsWith(QLatin1String(".heic"))) return writeHeic(path, picture, false);
  return picture.save(path) ? 0 : 1;
}

// A scanned document: each page is only a picture of its text.
int writeScannedPdf(const QString& path, const QStringList& pages) {
  QPdfWriter writer(path);
  setUpPdf(writer);
  QPainter painter(&writer);
  for (int i = 0; i < pages.size(); ++i) {
    if (i > 0) writer.newPage();
    const QImage page = textImage(1240, 1754, pages[i]);
    painter.drawImage(QRect(0, 0, writer.width(), writer.height()), page);
  }
  return painter.end() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  if (args.size() >= 2 && args[0] == "pdf") return writePdf(args[1], args.mid(2));
  if (args.size() >= 2 && args[0] == "scanpdf") return writeScannedPdf(args[1], args.mid(2));
  if (args.size() == 5 && args[0] == "image") return writeImage(args[1], args[2].toInt(), args[3].toInt(), args[4]);
  if (args.size() == 5 && args[0] == "photo")
    return writeHeic(args[1], textImage(args[2].toInt(), args[3].toInt(), args[4]), true);
  std::fprintf(stderr,
               "usage: cartolan_fixture_tool pdf OUT TEXT... | scanpdf OUT TEXT... | image OUT W H TEXT"
               " | photo OUT.heic W H TEXT\n");
  return 2;
}
