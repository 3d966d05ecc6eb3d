// The document source over real files: PDFs read in process, plain text,
// pictures and office files, and the file reader beneath them.
#include "index/document_source.h"
#include "index/extracted_document.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <mutex>
#include <vector>

#include "data/user_error.h"
#include "index/image_handle.h"
#include "index/pdf_engine.h"
#include "support/fixtures.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::runTask;

// CARTOLAN_TEST_SOURCE_DIR must be defined as a string literal, since it is joined to "/fixtures/"
// at compile time. The path given is taken relative to that folder.
QString fixture(const char* relative) { return QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/") + relative; }

// True only when the file opened and took every byte. The file closes as it goes out of scope, so
// the bytes are on disk for a reader by the time the caller sees the result.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Counts every read the source makes, to show what is read whole and what by ranges.
class CountingReader final : public ByteReader {
 public:
  struct Read {
    // The count is -1 as well for a whole-file read.
    qint64 start;  // -1 for a whole-file read
    qint64 count;
    // Fewer than count when the range runs past the end of the file.
    qint64 got;
  };

  // The read comes before the record, so a read that throws leaves no entry behind.
  QByteArray read(const QString& path) const override {
    QByteArray bytes = FileByteReader::shared()->read(path);
    record({-1, -1, bytes.size()});
    return bytes;
  }
  QByteArray read(const QString& path, qint64 start, qint64 count) const override {
    QByteArray bytes = FileByteReader::shared()->read(path, start, count);
    record({start, count, bytes.size()});
    return bytes;
  }
  // Passed through without a record: asking for the size does not show up in reads().
  qint64 sizeOf(const QString& path) const override { return FileByteReader::shared()->sizeOf(path); }

  // Hands out a copy made under the lock, so a test can walk the list while another thread still
  // adds to it.
  std::vector<Read> reads() const {
    std::lock_guard lock(m_mutex);
    return m_reads;
  }

 private:
  // Const because the read methods that call it are const in ByteReader, which is also why the
  // mutex and the list are mutable.
  void record(Read read) const {
    std::lock_guard lock(m_mutex);
    m_reads.push_back(read);
  }
  mutable std::mutex m_mutex;  // the PDF engine reads from its own thread
  mutable std::vector<Read> m_reads;
};

// The source is destroyed on return, so the handle has to go on working without it. With no size
// given, the source finds the size itself.
std::unique_ptr<DocumentHandle> openFile(const QString& path, const QString& ext,
                                         std::optional<qint64> size = std::nullopt) {
  SafDocumentSource source(FileByteReader::shared());
  return runTask(source.open(path, ext, size));
}

// Alpha is the fourth byte of each pixel. The cast is needed because char may be signed, and 255
// would then read as -1. An empty buffer counts as opaque, so check the buffer's size first.
bool allOpaque(const RenderedPage& page) {
  for (qsizetype i = 3; i < page.bgra.size(); i += 4)
    if (uchar(page.bgra[i]) != 255) return false;
  return true;
}

// BGRA of the pixel at (x, y).
std::array<int, 4> pixel(const RenderedPage& page, int x, int y) {
  // Rows follow each other without padding: in a page 124 wide, the pixel at (1, 2) starts at byte
  // (2 * 124 + 1) * 4 = 996. Widening y first keeps the product out of int. The point must lie
  // inside the page.
  const qsizetype at = (qsizetype(y) * page.width + x) * 4;
  return {uchar(page.bgra[at]), uchar(page.bgra[at + 1]), uchar(page.bgra[at + 2]), uchar(page.bgra[at + 3])};
}

TEST(FileByteReader, ReadsWholeFilesRangesAndSizes) {
  QTemporaryDir dir;
  const QString path = dir.filePath("hundred.bin");
  QByteArray hundred;
  // Each byte holds its own position, so a range read from the wrong place would differ in its
  // bytes and not only in its length.
  for (int i = 0; i < 100; ++i) hundred.append(char(i));
  ASSERT_TRUE(writeFile(path, hundred));
  const auto& reader = *FileByteReader::shared();

  EXPECT_EQ(reader.read(path), hundred);
  EXPECT_EQ(reader.read(path, 0, 65536), hundred);
  EXPECT_EQ(reader.read(path, 10, 5), hundred.mid(10, 5));
  // A range past the end is cut short: from 98 only two of the ten bytes exist. One that starts
  // past the end gives no bytes and no error.
  EXPECT_EQ(reader.read(path, 98, 10), hundred.mid(98));
  EXPECT_TRUE(reader.read(path, 200, 10).isEmpty());
  EXPECT_EQ(reader.sizeOf(path), 100);

  const QString missing = dir.filePath("missing.bin");
  // A missing file and a folder both have size 0, while reading a missing file throws. The size
  // alone therefore can't tell a missing file from an empty one.
  EXPECT_EQ(reader.sizeOf(missing), 0);
  EXPECT_EQ(reader.sizeOf(dir.path()), 0);
  EXPECT_THROW(reader.read(missing), UserError);
  EXPECT_THROW(reader.read(missing, 0, 10), UserError);
}

TEST(PdfDocument, GivesPagesTextAndRenders) {
  auto handle = openFile(fixture("pdf/letter.pdf"), QStringLiteral("pdf"));
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->pageCount(), 4);
  EXPECT_FALSE(dynamic_cast<DocumentMetadataSource*>(handle.get()));

  const std::optional<QString> second = runTask(handle->textOfPage(2));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->contains(QStringLiteral("lighthouse keeper wrote every day"))) << second->toStdString();

  // The longer side becomes the edge and the shorter keeps the proportion: US Letter is 612 by 792
  // points, so at 160 the width is 612 * 160 / 792 = 123.6, rounded to 124. A turned page is
  // measured after turning, which swaps the two.
  const struct {
    int page, edge, width, height;
  } renders[] = {
      {1, 160, 124, 160},    // US Letter upright
      {1, 2200, 1700, 2200}, // the edge used for recognition
      {3, 160, 160, 124},    // turned by /Rotate 90
      {4, 160, 160, 124},    // a page box wider than high
  };
  for (const auto& r : renders) {
    const std::optional<RenderedPage> page = runTask(handle->renderPage(r.page, r.edge));
    ASSERT_TRUE(page) << "page " << r.page << " at " << r.edge;
    EXPECT_EQ(page->width, r.width) << "page " << r.page << " at " << r.edge;
    EXPECT_EQ(page->height, r.height) << "page " << r.page << " at " << r.edge;
    // Stops the test on a wrong size, because allOpaque passes an empty buffer and pixel reads at
    // its offset without checking it.
    ASSERT_EQ(page->bgra.size(), qsizetype(page->width) * page->height * 4);
    EXPECT_TRUE(allOpaque(*page));
    EXPECT_EQ(pixel(*page, 0, 0), (std::array<int, 4>{255, 255, 255, 255})) << "drawn on white";
  }

  // Pages count from 1, so in a file of four both 0 and 5 are outside. They give none and do not
  // throw.
  for (int outside : {0, 5, -1}) {
    EXPECT_FALSE(runTask(handle->textOfPage(outside))) << outside;
    EXPECT_FALSE(runTask(handle->renderPage(outside, 160))) << outside;
  }
  EXPECT_FALSE(runTask(handle->renderPage(1, 0)));
  // A closed handle can still be called: it answers none, as for a page that isn't there.
  runTask(handle->close());
  EXPECT_FALSE(runTask(handle->textOfPage(1))) << "closed";
}

TEST(PdfDocument, FailuresAndEmptyFiles) {
  QTemporaryDir dir;
  // Caught by hand because the words of the error matter here: the user has to learn that a
  // password is the reason. ADD_FAILURE is reached only if the open did not throw.
  try {
    openFile(fixture("pdf/letter-password.pdf"), QStringLiteral("pdf"));
    ADD_FAILURE() << "a password-protected PDF opened";
  } catch (const UserError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("password"))) << e.message().toStdString();
  }
  try {
    openFile(fixture("pdf/letter-truncated.pdf"), QStringLiteral("pdf"));
    ADD_FAILURE() << "a truncated PDF opened";
  } catch (const UserError& e) {
    EXPECT_FALSE(e.message().isEmpty());
  }
  const QString notPdf = dir.filePath("notes.pdf");
  ASSERT_TRUE(writeFile(notPdf, "just some words, not a PDF at all"));
  EXPECT_THROW(openFile(notPdf, QStringLiteral("pdf")), UserError);

  const QString empty = dir.filePath("empty.pdf");
  // An empty PDF gives no handle, whereas one with bytes that are not a PDF throws.
  ASSERT_TRUE(writeFile(empty, QByteArray()));
  EXPECT_FALSE(openFile(empty, QStringLiteral("pdf")));

  const QString missing = dir.filePath("missing.pdf");
  EXPECT_FALSE(openFile(missing, QStringLiteral("pdf"))) << "no size given: sizeOf answers 0";
  EXPECT_THROW(openFile(missing, QStringLiteral("pdf"), 1000), UserError) << "size given: the read fails";

  // A size of 0 gives none without touching the file.
  auto counting = std::make_shared<CountingReader>();
  SafDocumentSource source(counting);
  EXPECT_FALSE(runTask(source.open(fixture("pdf/letter.pdf"), QStringLiteral("pdf"), 0)));
  EXPECT_TRUE(counting->reads().empty());
}

// A one-page PDF of exactly `total` bytes: a comment line between the last
// object and the cross-reference table takes up the room, and the engine, which
// finds every object by its offset, never needs to read it.
QByteArray paddedPdf(qint64 total) {
  // Builds the whole file anew for each padding, since the padding moves the cross-reference table
  // and so changes the offset written at the end.
  auto build = [](qint64 padding) {
    QByteArray out("%PDF-1.4\n");
    const QByteArray stream("BT /F1 14 Tf 40 700 Td (A large file with little text.) Tj ET");
    // An object's number is its place in this list plus one, and the references rely on it: "2 0
    // R" is the second entry. Adding or moving an object means changing those references, and the
    // 6 in the table's head and in /Size, which counts object 0 too.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
    };
    QList<qint64> offsets;
    for (int i = 0; i < objects.size(); ++i) {
      // Taken before the object is appended, as the table must point at the first byte of its "1 0
      // obj" line.
      offsets.append(out.size());
      out.append(QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n");
    }
    // The percent sign makes a comment that lasts to the end of the line, so the newline after the
    // padding is what keeps the xref keyword out of it.
    out.append('%');
    out.append(QByteArray(padding, 'x'));
    out.append('\n');
    const qint64 xref = out.size();
    // The format fixes each entry at 20 bytes, so the space before the newline belongs to it, and
    // the offsets are filled with zeros to ten digits.
    out.append("xref\n0 6\n0000000000 65535 f \n");
    for (qint64 offset : offsets) out.append(QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n");
    out.append("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n");
    return out;
  };
  qint64 padding = 0;
  QByteArray pdf = build(padding);
  // One step is not enough, because the offset after startxref gets longer with the file. Going
  // from a few hundred bytes to 48 MiB it grows from three digits to eight, so the second build is
  // five bytes too long and the next step takes five off the padding. The total must not be less
  // than the unpadded size.
  while (pdf.size() != total) {
    padding += total - pdf.size();
    pdf = build(padding);
  }
  return pdf;
}

TEST(PdfDocument, ReadsUpTo48MiBWholeAndLargerFilesByRanges) {
  QTemporaryDir dir;
  const struct {
    // The limit itself still counts as small; a single byte more switches to ranges.
    qint64 size;
    bool whole;
  } cases[] = {{PdfEngine::kInMemoryLimit, true}, {PdfEngine::kInMemoryLimit + 1, false}};
  for (const auto& c : cases) {
    const QString path = dir.filePath(QStringLiteral("large-%1.pdf").arg(c.size));
    ASSERT_TRUE(writeFile(path, paddedPdf(c.size)));
    auto counting = std::make_shared<CountingReader>();
    SafDocumentSource source(counting);
    auto handle = runTask(source.open(path, QStringLiteral("pdf"), std::nullopt));
    ASSERT_TRUE(handle) << c.size;
    const std::optional<QString> text = runTask(handle->textOfPage(1));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->contains(QStringLiteral("A large file with little text."))) << text->toStdString();
    runTask(handle->close());

    const std::vector<CountingReader::Read> reads = counting->reads();
    // Whole means one ranged read from 0 that brings every byte. It does not go through the
    // overload without a range, which would be recorded with start -1.
    if (c.whole) {
      ASSERT_EQ(reads.size(), 1u);
      EXPECT_EQ(reads[0].start, 0);
      EXPECT_EQ(reads[0].got, c.size);
    } else {
      qint64 total = 0;
      for (const auto& read : reads) {
        EXPECT_GE(read.start, 0) << "never a whole-file read";
        total += read.got;
      }
      EXPECT_GT(reads.size(), 1u);
      // The file is over 48 MiB and nearly all of it is padding, so a total under 1 MiB shows that
      // the padding was skipped.
      EXPECT_LT(total, 1024 * 1024) << "read " << total << " of " << c.size << " bytes";
    }
  }
}

TEST(PlainTextDocument, DecodedTextIsTheOnlyPage) {
  QTemporaryDir dir;
  const QString empty = dir.filePath("empty.txt");
  // An empty text file still opens, with one page of empty text, unlike an empty PDF or office
  // file, which gives no handle. Checking the optional first keeps empty text apart from none.
  ASSERT_TRUE(writeFile(empty, QByteArray()));
  auto handle = openFile(empty, QStringLiteral("txt"));
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->pageCount(), 1);
  const std::optional<QString> text = runTask(handle->textOfPage(1));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->isEmpty());

  auto utf16 = openFile(fixture("text/utf16be-bom.txt"), QStringLiteral("txt"));
  ASSERT_TRUE(utf16);
  EXPECT_TRUE(runTask(utf16->textOfPage(1))->startsWith(QString::fromUtf8("Smørrebrød på Ærø")));
  EXPECT_TRUE(runTask(utf16->textOfPage(1))->startsWith(QString::fromUtf8("Smørrebrød på Ærø"))) << "asked again";
  EXPECT_FALSE(runTask(utf16->textOfPage(2)));
  EXPECT_FALSE(runTask(utf16->textOfPage(0)));
  EXPECT_FALSE(runTask(utf16->renderPage(1, 160)));
  runTask(utf16->close());

  // Without a size a missing text file throws, where a missing PDF gives no handle.
  EXPECT_THROW(openFile(dir.filePath("missing.txt"), QStringLiteral("txt")), UserError);
}

// A long plain-text file is read up to the text budget, with one ranged read:
// the cut falls inside a UTF-8 character, which must not make the file
// Windows-1252.
TEST(PlainTextDocument, LongFilesAreReadUpToTheTextBudget) {
  QTemporaryDir dir;
  const QString path = dir.filePath("long.txt");
  {
    // The inner block closes the file, so everything is written out before the source opens it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The single byte shifts each two-byte é to an odd offset, so a cut after an even number of
    // bytes splits one. Without it such a cut would fall between two letters.
    file.write("a");
    // 1,048,576 letters of two bytes make 2 MiB, so the eight writes below give 16 MiB of accents
    // after the first byte.
    const QByteArray accents = QString(1024 * 1024, QChar(0xE9)).toUtf8();
    for (int i = 0; i < 8; ++i) file.write(accents);
    ASSERT_TRUE(file.resize(64 * 1024 * 1024));  // the rest sparse zeros
  }
  auto reader = std::make_shared<CountingReader>();
  SafDocumentSource source(reader);
  auto handle = runTask(source.open(path, QStringLiteral("txt"), std::nullopt));
  ASSERT_TRUE(handle);
  const std::optional<QString> text = runTask(handle->textOfPage(1));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), kExtractedTextBudget);
  // Read as Windows-1252, each é would come out as the two characters Ã and ©. A last character of
  // é also shows that neither half a letter nor the zeros got into the text.
  EXPECT_TRUE(text->startsWith(QString::fromUtf16(u"a\u00E9\u00E9")));
  EXPECT_EQ(text->back(), QChar(0xE9));
  for (const CountingReader::Read& read : reader->reads()) EXPECT_NE(read.start, -1) << "never read whole";
  runTask(handle->close());
}

TEST(ExtractedDocumentHandle, OfficeTextWithTitleAndAuthor) {
  auto handle = openFile(fixture("office/harbour.docx"), QStringLiteral("docx"));
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->pageCount(), 1);
  // The title is offered through a second interface of the same handle, found by the cast. The
  // pointer is borrowed and lives only as long as the handle.
  const auto* metadata = dynamic_cast<DocumentMetadataSource*>(handle.get());
  ASSERT_TRUE(metadata);
  EXPECT_TRUE(metadata->metadata().title());
  // None becomes an empty string here, so the check below fails for a missing page and for an
  // empty one alike.
  const QString first = runTask(handle->textOfPage(1)).value_or(QString());
  EXPECT_FALSE(first.isEmpty());
  EXPECT_EQ(runTask(handle->textOfPage(1)).value_or(QString()), first) << "asked again";
  EXPECT_FALSE(runTask(handle->textOfPage(2)));
  EXPECT_FALSE(runTask(handle->renderPage(1, 160)));
  runTask(handle->close());

  QTemporaryDir dir;
  const QString empty = dir.filePath("empty.docx");
  const QString broken = dir.filePath("broken.docx");
  const QString other = dir.filePath("archive.zip");
  ASSERT_TRUE(writeFile(empty, QByteArray()));
  ASSERT_TRUE(writeFile(broken, "not a zip archive"));
  ASSERT_TRUE(writeFile(other, "PK"));
  EXPECT_FALSE(openFile(empty, QStringLiteral("docx")));
  // A broken office file gives no handle and no error, where a broken PDF throws.
  EXPECT_FALSE(openFile(broken, QStringLiteral("docx")));
  EXPECT_FALSE(openFile(other, QStringLiteral("zip"))) << "no handle takes zip";
  // The file itself is a good PDF, so only the capitals in the extension can be the reason for
  // none.
  EXPECT_FALSE(openFile(fixture("pdf/letter.pdf"), QStringLiteral("PDF"))) << "extensions compare exactly";
}

// Pictures written by Qt's own encoders: PNG, JPEG and TIFF.
QString writePicture(const QTemporaryDir& dir, const char* name, int w, int h, QImage::Format format = QImage::Format_RGB32) {
  QImage image(w, h, format);
  image.fill(Qt::white);
  const QString path = dir.filePath(QLatin1String(name));
  // Given a path and no format, the writer picks its encoder by the suffix, so the name has to
  // carry the right one.
  QImageWriter writer(path);
  // A name ending in ".tiff" does not match, so that file is written with the encoder's default
  // compression.
  if (path.endsWith(u".tif")) writer.setCompression(1);  // LZW, as scanners write it
  // An ASSERT can't be used in a function that returns a value, so after a failed write the path
  // is still returned and the caller's open meets the bad file.
  EXPECT_TRUE(writer.write(image)) << name << ": " << writer.errorString().toStdString();
  return path;
}

TEST(PictureDocument, FittedSizesNeverEnlarged) {
  QTemporaryDir dir;
  // Only a longer side above the edge is scaled: 300 by 1000 at 200 becomes 300 * 200 / 1000 = 60
  // by 200. At 160, both 100 by 50 and 160 by 90 stay as they are.
  const struct {
    const char* name;
    const char* ext;
    int w, h, edge, fittedW, fittedH;
  } cases[] = {
      {"small.png", "png", 100, 50, 160, 100, 50},
      {"large.jpg", "jpg", 4000, 3000, 160, 160, 120},
      {"tall.jpeg", "jpeg", 300, 1000, 200, 60, 200},
      {"wide.tif", "tif", 300, 200, 150, 150, 100},
      {"exact.tiff", "tiff", 160, 90, 160, 160, 90},
  };
  for (const auto& c : cases) {
    const QString path = writePicture(dir, c.name, c.w, c.h);
    auto handle = openFile(path, QLatin1String(c.ext));
    ASSERT_TRUE(handle) << c.name;
    EXPECT_EQ(handle->pageCount(), 1);
    // A picture has no text layer, so it answers none and not an empty string.
    EXPECT_FALSE(runTask(handle->textOfPage(1))) << c.name;
    const std::optional<RenderedPage> page = runTask(handle->renderPage(1, c.edge));
    ASSERT_TRUE(page) << c.name;
    EXPECT_EQ(page->width, c.fittedW) << c.name;
    EXPECT_EQ(page->height, c.fittedH) << c.name;
    EXPECT_EQ(page->bgra.size(), qsizetype(page->width) * page->height * 4) << c.name;
    EXPECT_FALSE(runTask(handle->renderPage(2, c.edge))) << c.name;
    runTask(handle->close());
  }
}

TEST(PictureDocument, ChannelsComeOutAsBgra) {
  QTemporaryDir dir;
  QImage image(4, 2, QImage::Format_ARGB32);
  image.fill(QColor(10, 20, 30));                  // red 10, green 20, blue 30
  // The last pixel of the 4 by 2 picture, so a wrong row length or a lost alpha channel would show
  // there.
  image.setPixelColor(3, 1, QColor(200, 0, 0, 128)); // half-transparent red, bottom right
  const QString path = dir.filePath("colours.png");
  ASSERT_TRUE(image.save(path));
  auto handle = openFile(path, QStringLiteral("png"));
  ASSERT_TRUE(handle);
  // The edge is larger than both sides, so nothing is scaled and the colours can be compared
  // exactly.
  const std::optional<RenderedPage> page = runTask(handle->renderPage(1, 160));
  ASSERT_TRUE(page);
  EXPECT_EQ(pixel(*page, 0, 0), (std::array<int, 4>{30, 20, 10, 255}));
  // Red stays 200 beside an alpha of 128, so the colours are not multiplied by alpha; that would
  // have made it about 100.
  EXPECT_EQ(pixel(*page, 3, 1), (std::array<int, 4>{0, 0, 200, 128}));
  runTask(handle->close());
}

TEST(PictureDocument, UnreadablePicturesGiveNone) {
  QTemporaryDir dir;
  const QString empty = dir.filePath("empty.png");
  const QString text = dir.filePath("letter.png");
  ASSERT_TRUE(writeFile(empty, QByteArray()));
  ASSERT_TRUE(writeFile(text, "Dear reader, this is a letter and no picture.\n"));
  EXPECT_FALSE(openFile(empty, QStringLiteral("png")));
  // Opening does not decode the picture: bytes that are no picture still give a handle, and only
  // the render answers none.
  auto handle = openFile(text, QStringLiteral("png"));
  ASSERT_TRUE(handle);
  EXPECT_FALSE(runTask(handle->renderPage(1, 160)));
  runTask(handle->close());
  EXPECT_THROW(openFile(dir.filePath("missing.jpg"), QStringLiteral("jpg")), UserError);
}

// A colour A4 page scanned at 600 dpi needs more than Qt's default decoding limit.
TEST(PictureDocument, DecodesA600DpiScan) {
  QTemporaryDir dir;
  // 4960 by 7016 pixels at four bytes each are about 133 MiB, just above Qt's default of 128 MB
  // for one picture. A smaller scan would pass without the limit being raised.
  QImage scan(4960, 7016, QImage::Format_RGB32);
  scan.fill(Qt::white);
  // Black from column 500 to 3499 in rows 1000 to 1099. Writing QRgb values straight into the row
  // works because this format keeps 32 bits a pixel. Scaled by 2200 / 7016, the bar covers about
  // rows 314 to 345 and columns 157 to 1097, so the point (700, 330) checked below lies well
  // inside it.
  for (int y = 1000; y < 1100; ++y) std::fill_n(reinterpret_cast<QRgb*>(scan.scanLine(y)) + 500, 3000, qRgb(0, 0, 0));
  // 600 dots an inch, given per metre: 600 / 0.0254 = 23622.
  scan.setDotsPerMeterX(23622);
  scan.setDotsPerMeterY(23622);
  const QString path = dir.filePath("scan.tif");
  QImageWriter writer(path);
  writer.setCompression(1);
  ASSERT_TRUE(writer.write(scan)) << writer.errorString().toStdString();
  // Frees the pixels before the file is decoded, so two copies of this size are not held at once.
  scan = QImage();

  auto handle = openFile(path, QStringLiteral("tif"));
  ASSERT_TRUE(handle);
  const std::optional<RenderedPage> page = runTask(handle->renderPage(1, 2200));
  ASSERT_TRUE(page);
  // 4960 * 2200 / 7016 = 1555.3, rounded to 1555.
  EXPECT_EQ(page->width, 1555);
  EXPECT_EQ(page->height, 2200);
  EXPECT_EQ(pixel(*page, 0, 0), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*page, 700, 330), (std::array<int, 4>{0, 0, 0, 255})) << "the black bar";
  runTask(handle->close());
}

TEST(RenderSizes, PdfPagesScaleToTheEdge) {
  // Sides are in points and may be fractions. For 4 by 1 at 2 the short side is 0.5 and becomes 1;
  // for 1000 by 1 at 10 it is 0.01 and is raised to 1. A side or an edge of zero, or a negative
  // side, gives none.
  const struct {
    double w, h;
    int edge;
    std::optional<QSize> expected;
  } cases[] = {
      {612, 792, 160, QSize(124, 160)},   {612, 792, 2200, QSize(1700, 2200)}, {792, 612, 160, QSize(160, 124)},
      {100, 50, 400, QSize(400, 200)},    // small pages are enlarged
      {4, 1, 2, QSize(2, 1)},             // half a pixel rounds away from zero
      {1000, 1, 10, QSize(10, 1)},        // never below one pixel
      {0, 792, 160, std::nullopt},        {612, 0, 160, std::nullopt},
      {-612, 792, 160, std::nullopt},     {612, 792, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pdfRenderSize(c.w, c.h, c.edge), c.expected) << c.w << "x" << c.h << " at " << c.edge;
}

TEST(RenderSizes, PicturesShrinkButNeverGrow) {
  // The counterpart to the PDF sizes above: a picture of 100 by 50 keeps its size at a larger
  // edge, where a PDF page of that size is enlarged.
  const struct {
    int w, h, edge;
    QSize expected;
  } cases[] = {
      {100, 50, 160, QSize(100, 50)}, {4000, 3000, 160, QSize(160, 120)}, {160, 100, 160, QSize(160, 100)},
      {4, 1, 2, QSize(2, 1)},         {3000, 4000, 160, QSize(120, 160)},
  };
  for (const auto& c : cases) EXPECT_EQ(scaleFor(c.w, c.h, c.edge), c.expected) << c.w << "x" << c.h;
}

TEST(DocumentsForPlatform, ShippedExecutableByNameInAnyCase) {
  // Only the file name counts, whatever the folder, and the path need not exist. The name has to
  // match in full, so a longer name or an added suffix is refused.
  EXPECT_TRUE(runsAsShippedExecutable(QStringLiteral("/opt/cartolan/bin/cartolan")));
  EXPECT_TRUE(runsAsShippedExecutable(QStringLiteral("/opt/cartolan/bin/Cartolan")));
  EXPECT_TRUE(runsAsShippedExecutable(QStringLiteral("/opt/CARTOLAN")));
  EXPECT_FALSE(runsAsShippedExecutable(QStringLiteral("/opt/cartolan/bin/cartolan_index_tests")));
  EXPECT_FALSE(runsAsShippedExecutable(QStringLiteral("/opt/cartolan/bin/cartolan.sh")));

  // A link named like the program that leads elsewhere is not the program.
  QTemporaryDir dir;
  const QString target = dir.filePath("other-program");
  ASSERT_TRUE(writeFile(target, "#!"));
  ASSERT_TRUE(QFile::link(target, dir.filePath("cartolan")));
  // The link's own name would pass, so the answer has to come from the file it leads to.
  EXPECT_FALSE(runsAsShippedExecutable(dir.filePath("cartolan")));

  // Checks only that the chosen source opens a real PDF from within the test program, not which
  // kind of source it is.
  auto source = documentsForPlatform();
  ASSERT_TRUE(source);
  auto handle = runTask(source->open(fixture("pdf/letter.pdf"), QStringLiteral("pdf"), std::nullopt));
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->pageCount(), 4);
  runTask(handle->close());
}

}  // namespace
}  // namespace cartolan
