// PNG pictures of 16 bits a sample, read a row at a time: every kind gives
// the page a whole decode would, a damaged one gives its reason and writes
// nothing on the terminal, and the text of a large, interlaced one is still
// recognised on its page.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <string>

#include <unistd.h>

#include "index/document_source.h"
#include "index/image_handle.h"
#include "index/pass_a_indexer.h"
#include "index/passage_store_fixture.h"
#include "index/tesseract_ocr_service.h"
#include "support/fixtures.h"
#include "support/png_header.h"
#include "support/run_task.h"
#include "support/standard_error_capture.h"

namespace cartolan {
namespace {

using test::StandardErrorCapture;

using test::pngOfRows;
using test::png_detail::chunk;

// The page Qt's own whole decode gives, sampled as every picture is.
std::optional<RenderedPage> wholeDecode(const QByteArray& png, int edge) {
  QImage image = QImage::fromData(png, "PNG");
  if (image.isNull()) return std::nullopt;
  image = image.convertToFormat(QImage::Format_RGBA8888);
  const QSize fitted = scaleFor(image.width(), image.height(), edge);
  return resampleToBgra(image.constBits(), image.bytesPerLine(), image.width(), image.height(), fitted.width(),
                        fitted.height());
}

// Where two pages first differ, or "" when they are the same. A pixel that
// is wholly clear in both has no colour to differ in (Qt's decode of a grey
// picture with a clear shade, at 8 bits or fewer, makes it black; libpng's
// expansion keeps its shade).
std::string difference(const RenderedPage& got, const RenderedPage& wanted) {
  if (got.width != wanted.width || got.height != wanted.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", wanted " +
           std::to_string(wanted.width) + "x" + std::to_string(wanted.height);
  for (qsizetype i = 0; i < got.bgra.size(); ++i)
    if (got.bgra[i] != wanted.bgra[i] && (got.bgra[i | 3] != 0 || wanted.bgra[i | 3] != 0))
      return "pixel " + std::to_string(i / 4) + " byte " + std::to_string(i % 4) + ": " +
             std::to_string(uchar(got.bgra[i])) + ", wanted " + std::to_string(uchar(wanted.bgra[i]));
  return {};
}

// Samples that differ from row to row and column to column in every bit.
void mixedSamples(quint32 y, QByteArray& samples) {
  for (qsizetype i = 0; i < samples.size(); ++i) samples[i] = char((y * 131 + i * 29 + (i * i) % 251) & 0xFF);
}

// 256 colours, each unlike its neighbours.
QByteArray palette() {
  QByteArray colours;
  for (int i = 0; i < 256; ++i) { colours += char(i * 7); colours += char(255 - i); colours += char(i * 13 + 5); }
  return colours;
}

// Alphas for the first `count` colours of a palette, none of them opaque.
QByteArray clearing(int count) {
  QByteArray alphas;
  for (int i = 0; i < count; ++i) alphas += char((i * 53) % 255);
  return alphas;
}

// Samples the same over each square of 8 x 8 pixels, `w` pixels a row, and
// different from square to square: an interlaced picture drawn smaller is
// read only as far as the passes its page needs, whose pixels stand for the
// squares they begin.
std::function<void(quint32, QByteArray&)> squareSamples(quint32 w) {
  return [w](quint32 y, QByteArray& samples) {
    const qsizetype bytesPerPixel = samples.size() / w;
    for (qsizetype i = 0; i < samples.size(); ++i) {
      const qsizetype x = i / bytesPerPixel;
      samples[i] = char(((y / 8) * 97 + (x / 8) * 61 + (i % bytesPerPixel) * 43) & 0xFF);
    }
  };
}

// (Not an RGB colour key: Qt's own decode of one at 16 bits turns opaque
// pixels partly transparent, so it is no reference there.)
TEST(PngPicture, EveryKindGivesThePageOfAWholeDecode) {
  const struct {
    const char* name;
    int depth;
    int colourType;
    QByteArray extra;
  } kinds[] = {
      {"grey", 16, 0, {}},
      {"grey, one shade transparent", 16, 0, chunk("tRNS", QByteArray("\x1d\x3a", 2))},
      {"grey and alpha", 16, 4, {}},
      {"RGB", 16, 2, {}},
      {"RGBA", 16, 6, {}},
      {"grey, 8 bits", 8, 0, {}},
      {"RGB, 8 bits", 8, 2, {}},
      {"RGBA, 8 bits", 8, 6, {}},
      {"palette of 256 colours", 8, 3, chunk("PLTE", palette())},
      // Under 8 bits and with transparency, each pixel picked is spread and
      // looked up as libpng's own expansion would.
      {"palette, the first 100 colours partly clear", 8, 3,
       chunk("PLTE", palette()) + chunk("tRNS", clearing(100))},
      {"palette of 16 colours at 4 bits, 5 of them partly clear", 4, 3,
       chunk("PLTE", palette().left(16 * 3)) + chunk("tRNS", clearing(5))},
      {"palette of 2 colours at 1 bit", 1, 3, chunk("PLTE", palette().left(2 * 3))},
      {"grey, 1 bit", 1, 0, {}},
      {"grey, 2 bits", 2, 0, {}},
      {"grey, 4 bits", 4, 0, {}},
      {"grey, 4 bits, one shade transparent", 4, 0, chunk("tRNS", QByteArray("\x00\x0d", 2))},
      {"grey, 8 bits, one shade transparent", 8, 0, chunk("tRNS", QByteArray("\x00\x1d", 2))},
      {"RGB, 8 bits, one colour transparent", 8, 2, chunk("tRNS", QByteArray("\x00\x00\x00\x1e\x00\x3e", 6))},
  };
  const struct {
    quint32 w, h;
  } sizes[] = {{37, 23}, {3, 2}, {1, 1}, {300, 170}};
  for (const auto& kind : kinds)
    for (const bool interlaced : {false, true})
      for (const auto& size : sizes)
        for (const int edge : {100, 16, 320}) {
          const QByteArray png = pngOfRows(size.w, size.h, kind.depth, kind.colourType, interlaced,
                                           interlaced && edge < int(std::max(size.w, size.h)) ? squareSamples(size.w)
                                                                                              : mixedSamples,
                                           kind.extra);
          SCOPED_TRACE(std::string(kind.name) + (interlaced ? ", interlaced, " : ", ") + std::to_string(size.w) + "x" +
                       std::to_string(size.h) + " at edge " + std::to_string(edge));
          const std::optional<RenderedPage> wanted = wholeDecode(png, edge);
          ASSERT_TRUE(wanted) << "Qt reads the picture";
          QString damage;
          const std::optional<RenderedPage> page = decodePicture(png, edge, &damage);
          ASSERT_TRUE(page) << damage.toStdString();
          EXPECT_EQ(difference(*page, *wanted), "");
          EXPECT_TRUE(damage.isEmpty());
        }
}

// The bytes with the byte at `at` changed; the chunk's CRC is left as it was.
QByteArray changed(QByteArray bytes, qsizetype at) {
  bytes[at] = char(bytes[at] ^ 0x5A);
  return bytes;
}

// The bytes with the CRC of the first `type` chunk changed.
QByteArray crcChanged(const QByteArray& png, const char* type) {
  const qsizetype at = png.indexOf(type);
  const quint32 length = quint32(uchar(png[at - 4])) << 24 | quint32(uchar(png[at - 3])) << 16 |
                         quint32(uchar(png[at - 2])) << 8 | quint32(uchar(png[at - 1]));
  return changed(png, at + 4 + qsizetype(length) + 3);
}

// The picture with its IDAT's deflated data spoilt after the stream's header,
// and the chunk's CRC made to match again: only the inflate can tell.
QByteArray badlyDeflated(const QByteArray& png) {
  const qsizetype type = png.indexOf("IDAT");
  const quint32 length = quint32(uchar(png[type - 4])) << 24 | quint32(uchar(png[type - 3])) << 16 |
                         quint32(uchar(png[type - 2])) << 8 | quint32(uchar(png[type - 1]));
  QByteArray data = png.mid(type + 4, length);
  for (qsizetype i = 2; i < 12; ++i) data[i] = char(0xFF);
  return png.left(type - 4) + chunk("IDAT", data) + png.mid(type + 4 + length + 4);
}

struct Damaged {
  const char* name;
  QByteArray bytes;
  const char* reason;  // libpng's words, as the reason carries them
};

QList<Damaged> damagedPictures() {
  const QByteArray deep = pngOfRows(300, 200, 16, 2, false, mixedSamples);
  const QByteArray deepInterlaced = pngOfRows(300, 200, 16, 6, true, mixedSamples);
  const qsizetype idat = deep.indexOf("IDAT");
  // At 8 bits a sample Qt's reader draws the picture, whose libpng would
  // print on the terminal.
  const QByteArray shallow = pngOfRows(300, 200, 8, 2, false, mixedSamples);
  const QByteArray shallowInterlaced = pngOfRows(300, 200, 8, 6, true, mixedSamples);
  const QByteArray grey = pngOfRows(300, 200, 8, 0, false, mixedSamples);
  const qsizetype shallowIdat = shallow.indexOf("IDAT");
  return {
      {"8 bits, cut in the middle", shallow.left(shallow.size() / 2), "the file ends before the picture does"},
      {"8 bits, interlaced, cut in the middle", shallowInterlaced.left(shallowInterlaced.size() / 2),
       "the file ends before the picture does"},
      {"8 bits grey, cut in the middle", grey.left(grey.size() / 2), "the file ends before the picture does"},
      {"8 bits, a byte of the pixel data changed", changed(shallow, shallowIdat + 40), ""},
      {"8 bits, pixel data deflated wrongly", badlyDeflated(shallow), ""},
      {"8 bits, pixel data ending after the first row", test::pngHeaderOnly(300, 200, 8), "Not enough image data"},
      {"16 bits, cut in the middle", deep.left(deep.size() / 2), "the file ends before the picture does"},
      {"16 bits, interlaced, cut in the middle", deepInterlaced.left(deepInterlaced.size() / 2),
       "the file ends before the picture does"},
      {"16 bits, cut inside its header", deep.left(30), "the file ends before the picture does"},
      {"16 bits, a byte of the pixel data changed", changed(deep, idat + 40), ""},
      {"16 bits, the pixel data's CRC changed", crcChanged(deep, "IDAT"), "IDAT: CRC error"},
      {"16 bits, a byte of the header changed", changed(deep, 18), "IHDR: CRC error"},
      {"16 bits, pixel data deflated wrongly", badlyDeflated(deep), ""},
      {"16 bits, pixel data ending after the first row", test::pngHeaderOnly(300, 200, 16), "Not enough image data"},
  };
}

// libpng's messages would go to standard error; a damaged picture is a page
// without an image and a reason.
TEST(PngPicture, DamagedOnesGiveTheirReasonAndPrintNothing) {
  const QList<Damaged> cases = damagedPictures();
  QStringList reasons;
  StandardErrorCapture terminal;
  for (const Damaged& c : cases) {
    QString damage;
    reasons << (decodePicture(c.bytes, 2200, &damage) ? QStringLiteral("(a page came back)") : damage);
  }
  // A comment chunk whose CRC is wrong: a warning only, and the picture reads.
  const QByteArray whole = pngOfRows(300, 200, 16, 2, false, mixedSamples);
  const QByteArray comment = changed(chunk("tEXt", QByteArray("Comment\0scanned", 15)), 10);
  const QByteArray commented = whole.left(33) + comment + whole.mid(33);
  QString damage;
  const std::optional<RenderedPage> page = decodePicture(commented, 2200, &damage);
  const QString printed = terminal.finish();

  EXPECT_EQ(printed.toStdString(), "");
  ASSERT_EQ(reasons.size(), cases.size());
  for (qsizetype i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE(reasons[i].isEmpty());
    EXPECT_NE(reasons[i], "(a page came back)");
    if (*cases[i].reason) {
      EXPECT_EQ(reasons[i].toStdString(), cases[i].reason);
    }
  }
  ASSERT_TRUE(page) << damage.toStdString();
  EXPECT_EQ(difference(*page, *decodePicture(whole, 2200)), "");
  EXPECT_TRUE(damage.isEmpty());
}

// An 8-bit picture whose rows are all there but whose end is missing is
// still drawn, without a word on the terminal, as the whole one is.
TEST(PngPicture, EightBitOnesCutAfterTheirRowsAreStillDrawn) {
  const QByteArray whole = pngOfRows(300, 200, 8, 2, false, mixedSamples);
  const QByteArray withoutEnd = whole.left(whole.size() - 12);  // the IEND chunk
  StandardErrorCapture terminal;
  QString damage;
  const std::optional<RenderedPage> drawn = decodePicture(whole, 120, &damage);
  const std::optional<RenderedPage> cut = decodePicture(withoutEnd, 120, &damage);
  EXPECT_EQ(terminal.finish().toStdString(), "");
  EXPECT_TRUE(damage.isEmpty());
  ASSERT_TRUE(drawn);
  ASSERT_TRUE(cut);
  EXPECT_EQ(difference(*cut, *drawn), "");
  EXPECT_EQ(difference(*drawn, *wholeDecode(whole, 120)), "");
}

// A PNG of `colourType` whose header is real and whose pixel data is one
// row of zeros.
QByteArray headerOnly(quint32 w, quint32 h, int depth, int colourType) {
  const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  const QByteArray row(1 + qsizetype(w) * channels * depth / 8, '\0');
  uLongf packedSize = compressBound(uLong(row.size()));
  QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(row.constData()),
           uLong(row.size()));
  packed.truncate(qsizetype(packedSize));
  return test::png_detail::pngFile(w, h, depth, colourType, packed);
}

// Pictures whose rows would take more than the limit to decode are refused
// from their header with the reason and the rows' true size; the limit is
// the rows' at the picture's own channels and depth, so a 16-bit grey A4
// page at 1200 dpi (9921 x 14031, 278 MB) is read, and so is a 16-bit RGB
// picture of 9000 x 9000.
TEST(PngPicture, PicturesPastTheLimitOfDecodedRowsAreRefusedWithTheReason) {
  const struct {
    const char* name;
    QByteArray bytes;
    const char* reason;
  } cases[] = {
      {"30000 x 30000 RGBA at 8 bits", test::pngHeaderOnly(30000, 30000, 8),
       "This picture is too large to read: its 30000 × 30000 pixels would take 3.434 MB to decode, more than the "
       "1.024 MB that is decoded of one picture."},
      {"16385 x 16385 RGBA at 8 bits", test::pngHeaderOnly(16385, 16385, 8),
       "This picture is too large to read: its 16385 × 16385 pixels would take 1.025 MB to decode, more than the "
       "1.024 MB that is decoded of one picture."},
      {"11586 x 11586 RGBA at 16 bits", test::pngHeaderOnly(11586, 11586, 16),
       "This picture is too large to read: its 11586 × 11586 pixels would take 1.025 MB to decode, more than the "
       "1.024 MB that is decoded of one picture."},
      {"23171 x 23171 grey at 16 bits", headerOnly(23171, 23171, 16, 0),
       "This picture is too large to read: its 23171 × 23171 pixels would take 1.025 MB to decode, more than the "
       "1.024 MB that is decoded of one picture."},
      {"18919 x 18919 RGB at 8 bits", headerOnly(18919, 18919, 8, 2),
       "This picture is too large to read: its 18919 × 18919 pixels would take 1.025 MB to decode, more than the "
       "1.024 MB that is decoded of one picture."},
  };
  StandardErrorCapture terminal;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString damage;
    QString refusal;
    EXPECT_FALSE(decodePicture(c.bytes, 2200, &damage, &refusal));
    EXPECT_EQ(refusal.toStdString(), c.reason);
    EXPECT_TRUE(damage.isEmpty()) << "refused before a row is read: " << damage.toStdString();
  }
  // Just under the limit the rows are read, and these end after the first.
  for (const QByteArray& under : {test::pngHeaderOnly(16383, 16383, 8), test::pngHeaderOnly(11584, 11584, 16),
                                  headerOnly(23170, 23170, 16, 0), headerOnly(18918, 18918, 8, 2),
                                  headerOnly(9921, 14031, 16, 0)}) {
    QString damage;
    QString refusal;
    EXPECT_FALSE(decodePicture(under, 2200, &damage, &refusal));
    EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    EXPECT_EQ(damage.toStdString(), "Not enough image data");
  }
  EXPECT_EQ(terminal.finish().toStdString(), "");
}

// What libpng says is kept in the program's log, for whoever asks for it.
TEST(PngPicture, LibpngsWordsGoToThePicturesLog) {
  struct Seen {
    QString category;
    QString message;
  };
  static QList<Seen> seen;
  seen.clear();
  const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
    seen.append({QString::fromLatin1(context.category), text});
  });
  QLoggingCategory::setFilterRules(QStringLiteral("cartolan.pictures.info=true"));
  const QByteArray whole = pngOfRows(30, 20, 16, 2, false, mixedSamples);
  (void)decodePicture(crcChanged(whole, "IDAT"), 2200);
  QLoggingCategory::setFilterRules(QString());
  qInstallMessageHandler(before);

  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0].category, "cartolan.pictures");
  EXPECT_EQ(seen[0].message, "libpng error: IDAT: CRC error");
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

using PngPictureRead = test::PassageStoreTest;

// A picture twice the page's edge, at 16 bits a sample and interlaced: the
// rows kept for the page still carry its text to the recognition.
TEST_F(PngPictureRead, TheTextOfADeepInterlacedPictureIsRecognisedOnItsPage) {
  TesseractOcrService tesseract = ocrForPlatform();
  ASSERT_TRUE(tesseract.executable().has_value()) << "tesseract is not installed";
  ASSERT_TRUE(test::makeTextImage(path("drawn.png"), 4400, 1400, "Quartermaster paid the harbour dues"));
  const QImage drawn = QImage(path("drawn.png")).convertToFormat(QImage::Format_RGBX64);
  ASSERT_FALSE(drawn.isNull());
  const QByteArray deep = pngOfRows(4400, 1400, 16, 2, true, [&](quint32 y, QByteArray& samples) {
    const auto* pixels = reinterpret_cast<const quint16*>(drawn.constScanLine(int(y)));
    for (qsizetype x = 0; x < drawn.width(); ++x)
      for (int channel = 0; channel < 3; ++channel) {
        const quint16 value = pixels[x * 4 + channel];
        samples[(x * 3 + channel) * 2] = char(value >> 8);
        samples[(x * 3 + channel) * 2 + 1] = char(value & 0xFF);
      }
  });
  ASSERT_TRUE(writeFile(path("deep.png"), deep));
  const qint64 id = addFile("deep.png");

  PassAIndexer indexer(db(), std::shared_ptr<DocumentSource>(documentsForPlatform()), tesseract);
  const auto outcome = test::await(indexer.indexFile(id));
  ASSERT_TRUE(outcome.value.has_value()) << outcome.error.value_or("").toStdString();
  EXPECT_EQ(texts("SELECT c.file_id FROM chunk_fts JOIN chunk c ON c.id = chunk_fts.rowid"
                  " WHERE chunk_fts MATCH 'quartermaster' AND c.file_id = ?",
                  id),
            QStringList{QString::number(id)});
  EXPECT_EQ(texts("SELECT scanned_pages FROM file WHERE id = ?", id), QStringList{"1"});
}

// The quick read of a damaged picture fails with the reason, which its job
// keeps, and writes nothing on the terminal.
TEST_F(PngPictureRead, ADamagedPictureFailsItsReadWithTheReason) {
  const QByteArray whole = test::png16BlackOverWhite(300, 200);
  ASSERT_TRUE(writeFile(path("cut.png"), whole.left(whole.size() / 2)));
  const qint64 id = addFile("cut.png");
  TesseractOcrService tesseract = ocrForPlatform();
  PassAIndexer indexer(db(), std::shared_ptr<DocumentSource>(documentsForPlatform()), tesseract);

  StandardErrorCapture terminal;
  const auto outcome = test::await(indexer.indexFile(id));
  EXPECT_EQ(terminal.finish().toStdString(), "");
  EXPECT_EQ(outcome.error,
            "This picture is damaged and could not be read (the file ends before the picture does).");
}

// So do a damaged picture of 8 bits a sample and one too large to decode.
TEST_F(PngPictureRead, ADamagedOrTooLargePictureOfEightBitsFailsItsReadWithTheReason) {
  const QByteArray whole = pngOfRows(300, 200, 8, 2, false, mixedSamples);
  const struct {
    const char* name;
    QByteArray bytes;
    const char* reason;
  } cases[] = {
      {"cut.png", whole.left(whole.size() / 2),
       "This picture is damaged and could not be read (the file ends before the picture does)."},
      {"huge.png", test::pngHeaderOnly(30000, 30000, 8),
       "This picture is too large to read: its 30000 × 30000 pixels would take 3.434 MB to decode, more than the "
       "1.024 MB that is decoded of one picture."},
  };
  TesseractOcrService tesseract = ocrForPlatform();
  PassAIndexer indexer(db(), std::shared_ptr<DocumentSource>(documentsForPlatform()), tesseract);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFile(path(c.name), c.bytes));
    const qint64 id = addFile(c.name);
    StandardErrorCapture terminal;
    const auto outcome = test::await(indexer.indexFile(id));
    EXPECT_EQ(terminal.finish().toStdString(), "");
    EXPECT_EQ(outcome.error.value_or(QString()).toStdString(), c.reason);
  }
}

}  // namespace
}  // namespace cartolan
