#include "index/heif_image_reader.h"

#include <libheif/heif.h>

#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <cstring>
#include <memory>

namespace cartolan {

namespace {

// The main brands of HEVC pictures, and the generic HEIF still image ("mif1")
// that many cameras write as their main brand with "heic" among the others.
constexpr const char* kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};

// libheif sets up its decoders once per process; later calls only count.
void initialiseLibheifOnce() {
  static const bool kReady = [] {
    heif_init(nullptr);
    return true;
  }();
  Q_UNUSED(kReady);
}

// Decodes the primary picture of a HEIF file into 8-bit RGBA, with the file's
// rotation and mirroring applied. A null image when the bytes are no picture
// libheif can decode, or when the picture is larger than Qt's allocation limit
// for decoded images allows.
QImage decodeHeif(const QByteArray& bytes) {
  initialiseLibheifOnce();
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) return {};
  if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()), nullptr)
          .code != heif_error_Ok)
    return {};
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
  std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);

  // Refused before decoding: a hostile file may claim enormous dimensions.
  QImage probe;
  const QSize claimed(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
  if (claimed.isEmpty() || !QImageIOHandler::allocateImage(claimed, QImage::Format_RGBA8888, &probe)) return {};
  probe = QImage();

  heif_image* rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
      heif_error_Ok)
    return {};
  std::unique_ptr<heif_image, ImageFree> image(rawImage);
  if (heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) return {};
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  QImage out;
  if (plane == nullptr || width <= 0 || height <= 0 ||
      !QImageIOHandler::allocateImage(QSize(width, height), QImage::Format_RGBA8888, &out))
    return {};
  for (int y = 0; y < height; ++y) std::memcpy(out.scanLine(y), plane + qsizetype(y) * stride, size_t(width) * 4);
  return out;
}

}  // namespace

bool looksLikeHeic(QByteArrayView head) {
  if (head.size() < 12 || head.sliced(4, 4) != QByteArrayView("ftyp")) return false;
  const QByteArrayView brand = head.sliced(8, 4);
  for (const char* known : kBrands)
    if (brand == QByteArrayView(known)) return true;
  return false;
}

class HeifImageHandler final : public QImageIOHandler {
 public:
  static bool canReadFrom(QIODevice* device) { return device != nullptr && looksLikeHeic(device->peek(12)); }

  bool canRead() const override {
    if (!canReadFrom(device())) return false;
    setFormat("heic");
    return true;
  }

  bool read(QImage* image) override {
    if (!canReadFrom(device())) return false;
    const QImage decoded = decodeHeif(device()->readAll());
    if (decoded.isNull()) return false;
    *image = decoded;
    return true;
  }
};

// Qt finds image readers through plugins; this one is linked in statically.
class HeifImagePlugin final : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "heif_image_reader.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (format == "heic" || format == "heif") return CanRead;
    if (!format.isEmpty()) return {};
    return device != nullptr && device->isReadable() && HeifImageHandler::canReadFrom(device) ? CanRead
                                                                                              : Capabilities();
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto* handler = new HeifImageHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("heic") : format);
    return handler;
  }
};

}  // namespace cartolan

#include "heif_image_reader.moc"
