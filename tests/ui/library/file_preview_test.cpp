// A page drawn as a picture and the file preview: the edge a page is rendered
// at, the decoding of its pixels, the outlined region, one load per page image
// with its handle closed once, and the preview over a real library in a real
// window, with its messages, caption, zoom and "Open in another app".
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>

#include "support/file_kinds.h"
#include "support/gated_documents.h"
#include "support/library_fixture.h"
#include "support/screen_kit.h"
#include "ui/kit/app_scope.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"
#include "ui/kit/zoom_view.h"
#include "ui/library/file_preview.h"
#include "ui/library/page_image.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::GatedDocuments;
using test::LibraryFixture;
using test::waitUntil;

// The edge is width × ratio × factor × the page's height over its width, where a wide page counts
// as 1 and a missing page size as 1.4. The result is then held between 600 and the maximum.
TEST(PageImage, TargetEdgeSuitsTheScreenWithinItsBounds) {
  struct Case {
    qreal width, ratio, factor;
    std::optional<QSize> page;
    int maximum, edge;
  };
  // The third and the last row fix the order of the two bounds. In the last, 1280 × 1.4 = 1792 is
  // first cut to the maximum of 500 and then raised to 600, so the lower bound has to be applied
  // after the upper one.
  const Case cases[] = {
      {1000, 1.5, 1, std::nullopt, 3000, 2100},          // the preview: × 1.4 without a page size
      {1000, 2.5, 1, std::nullopt, 3000, 3000},          // 3500 held at the maximum
      {300, 1, 1, std::nullopt, 3000, 600},              // 420 raised to 600
      {1000, 1, 0.85, QSize(1000, 1400), 2200, 1190},    // the reader, a portrait page
      {1000, 1, 0.85, QSize(1400, 1000), 2200, 850},     // a landscape page keeps the width
      {1000, 1, 0.85, QSize(1000, 1000), 2200, 850},     // square counts as portrait: × 1
      {1280, 1, 1, std::nullopt, 500, 600},              // a maximum below 600 never wins
  };
  for (const Case& c : cases)
    EXPECT_EQ(targetLongEdge(c.width, c.ratio, c.factor, c.page, c.maximum), c.edge) << c.width << " " << c.ratio;
}

TEST(PageImage, DecodesBgraOnlyWhenTheBytesFitTheSize) {
  // Two pixels: blue, then half-transparent red, as B, G, R, A bytes.
  const RenderedPage page{QByteArray("\xff\x00\x00\xff\x00\x00\xff\x80", 8), 2, 1};
  const QImage image = decodeBgraPage(page);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.pixel(0, 0), qRgba(0, 0, 255, 255));
  // The red stays at 255 beside the alpha of 0x80, so the colour comes out as it was given and is
  // not scaled down by its transparency.
  EXPECT_EQ(image.pixel(1, 0), qRgba(255, 0, 0, 0x80));
  // A 2×1 page needs exactly 2 × 1 × 4 = 8 bytes, so 7 is one too few and 12 is a pixel too many.
  // For -2×-2 the product is 16 and matches the 16 bytes, so comparing lengths is not enough and
  // the sign of the sides has to be checked as well.
  const RenderedPage wrong[] = {
      {QByteArray(7, '\0'), 2, 1},
      {QByteArray(12, '\0'), 2, 1},
      {QByteArray(), 0, 5},
      {QByteArray(16, '\0'), 2, 0},
      {QByteArray(16, '\0'), -2, -2},
      // width × height × 4 overflows 32 bits to 16.
      {QByteArray(16, '\0'), 65536, 16385},
  };
  for (const RenderedPage& bad : wrong) EXPECT_TRUE(decodeBgraPage(bad).isNull()) << bad.width << "×" << bad.height;
}

// An OCR page of 100×140 painted into 200×280 gives a scale of 2 on both axes, and the box has to
// follow that scale and not the size of the picture's own pixels.
TEST(PageImage, RegionIsOutlinedTwoPixelsOutsideItsScaledRectangle) {
  QImage white(100, 140, QImage::Format_RGB32);
  white.fill(Qt::white);
  const RegionBox region{1, 10, 20, 30, 10};  // (20,40)-(80,60) once painted at twice the OCR size
  // Paints the picture at the top left of a larger black canvas, with the OCR page size left to
  // the caller. Black around a white page keeps the canvas, the page and the outline apart when
  // single pixels are read.
  const auto paint = [&](std::optional<int> pw, std::optional<int> ph) {
    QImage canvas(240, 320, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    paintPagePicture(painter, QRectF(0, 0, 200, 280), white, region, pw, ph);
    // The painter is ended before the canvas is returned, so that no painter is still active on
    // the image when it is handed over.
    painter.end();
    return canvas;
  };
  const QImage outlined = paint(100, 140);
  const QColor teal = QColor::fromRgba(palette::teal);
  // A difference below 30 in each channel still counts as teal, which leaves room for the blending
  // a painted line can get at its edges.
  const auto isTeal = [&](QRgb p) {
    return std::abs(qRed(p) - teal.red()) < 30 && std::abs(qGreen(p) - teal.green()) < 30 &&
           std::abs(qBlue(p) - teal.blue()) < 30;
  };
  // The outline runs 2 outside the rectangle, on all four sides.
  EXPECT_TRUE(isTeal(outlined.pixel(18, 50)));
  // Pixel 81 covers 81 to 82, and 82 is the right side at 80 plus 2. In the same way the left is
  // read at 20 − 2 = 18, the top at 40 − 2 = 38 and the bottom at 60 + 2 − 1 = 61.
  EXPECT_TRUE(isTeal(outlined.pixel(81, 50)));
  EXPECT_TRUE(isTeal(outlined.pixel(50, 38)));
  EXPECT_TRUE(isTeal(outlined.pixel(50, 61)));
  EXPECT_EQ(outlined.pixel(14, 50), qRgb(255, 255, 255)) << "nothing further out";
  EXPECT_EQ(outlined.pixel(50, 34), qRgb(255, 255, 255));
  // Inside: the page under a faint wash of the accent.
  const QRgb inside = outlined.pixel(50, 50);
  // White has a red of 255, so a value between 215 and 250 means the wash is there and yet faint
  // enough to read the page through it. Blue above red shows that it leans towards the accent and
  // is no plain grey.
  EXPECT_LT(qRed(inside), 250);
  EXPECT_GT(qRed(inside), 215);
  EXPECT_GT(qBlue(inside), qRed(inside));
  // Without an OCR page size nothing is drawn over the page.
  for (const auto& [pw, ph] : {std::pair<std::optional<int>, std::optional<int>>{std::nullopt, std::nullopt},
                               {100, std::nullopt}, {0, 140}}) {
    // Half a size is as useless as none, and a width of 0 gives no scale to work with. The second
    // pixel lies inside the region, so the wash has to be missing too and not just the outline.
    const QImage plain = paint(pw, ph);
    EXPECT_EQ(plain.pixel(18, 50), qRgb(255, 255, 255));
    EXPECT_EQ(plain.pixel(50, 50), qRgb(255, 255, 255));
  }
}

// A page image over the fixture library's files, through a gated source.
class PageImageTest : public ::testing::Test {
 protected:
  // The source is made anew for each test, so its counts of opens, closes and edges start from
  // nothing and the tests can compare them with exact numbers.
  void SetUp() override {
    kinds = test::addFileKinds(library);
    documents = std::make_shared<GatedDocuments>();
  }

  // Builds what a page image needs for a file of the library. The id must have a row, since the
  // extension is taken from the query without a check. The failure callback points at the fixture,
  // which outlives the images a test makes.
  PageImageFields fieldsFor(qint64 fileId) {
    PageImageFields fields;
    fields.source = documents;
    fields.location = library.pathOf(fileId);
    fields.extension = std::get<QString>(*library.db().queryValue("SELECT ext FROM file WHERE id = ?", fileId));
    fields.onFailure = [this] { ++failures; };
    return fields;
  }

  LibraryFixture library;
  test::FileKinds kinds;
  // Shared with the page images through their fields. A test keeps hold of it to steer the
  // rendering between loads and to read the counts after an image has gone.
  std::shared_ptr<GatedDocuments> documents;
  int failures = 0;
};

TEST_F(PageImageTest, LoadsOnceWhenShownAndClosesItsHandle) {
  // Making the image starts no work. Loading waits for the first show, so the open count has to be
  // 0 here and the height is a fixed placeholder.
  PageImage image(fieldsFor(kinds.pdf));
  EXPECT_EQ(documents->opens.value("Harbour plans.pdf"), 0) << "nothing before it is shown";
  EXPECT_EQ(image.heightForWidth(500), 220) << "the placeholder while it works";
  test::showScreen(&image, QSize(500, 300));
  ASSERT_TRUE(waitUntil([&] { return image.state() == PageImage::State::ready; }));
  EXPECT_EQ(documents->opens.value("Harbour plans.pdf"), 1);
  EXPECT_EQ(documents->closes.value("Harbour plans.pdf"), 1);
  // The source notes the edge it was asked for, so this ties what the image says it requested to
  // what reached the source. The longer side of the finished picture then has to be that same
  // number.
  EXPECT_EQ(documents->edges.value("Harbour plans.pdf"), image.requestedEdge());
  const QSize page = image.picture().size();
  EXPECT_EQ(std::max(page.width(), page.height()), *image.requestedEdge());
  // Once the picture is there the height follows its proportions in place of the placeholder's
  // 220. The tolerance of 1 takes up rounding to whole pixels.
  EXPECT_NEAR(image.heightForWidth(500), 500.0 * page.height() / page.width(), 1);
  // Shown again, or given another region: the same picture, no second load.
  image.hide();
  image.show();
  image.setRegion(RegionBox{1, 1, 1, 5, 5}, 10, 10);
  // A second load would run after this point, so the event loop gets a moment before the counts
  // are read. Without the wait the check could pass just because the load had not begun.
  QTest::qWait(20);
  EXPECT_EQ(documents->opens.value("Harbour plans.pdf"), 1);
  EXPECT_EQ(failures, 0);
}

// Whatever goes wrong in a render, the result has to be the same: one call of the failure
// callback, one close of the handle, and a widget that is hidden and takes no height.
TEST_F(PageImageTest, EveryWayAPageCannotBeShownFailsOnceAndClosesTheHandle) {
  using Render = GatedDocuments::Render;
  const Render renders[] = {Render::none, Render::zeroWidth, Render::shortBytes, Render::throws};
  int round = 0;
  for (Render render : renders) {
    documents->render = render;
    // The failure count is reset for each round while the source's close count keeps adding up.
    // That is why the closes are compared with round + 1: after the third round, where round is 2,
    // there have to be 3.
    failures = 0;
    // Inside a window, as on every page: a page that fails at once hides
    // itself, which must not leave the window unshown.
    QWidget window;
    // The window owns the image as its child and deletes it at the end of the round, so each kind
    // of failure meets a fresh image.
    auto* image = new PageImage(fieldsFor(kinds.pdf), &window);
    test::showScreen(&window, QSize(400, 300));
    ASSERT_TRUE(waitUntil([&] { return image->state() == PageImage::State::failed; })) << round;
    EXPECT_EQ(failures, 1) << round;
    EXPECT_EQ(documents->closes.value("Harbour plans.pdf"), round + 1) << "closed once, round " << round;
    EXPECT_EQ(image->heightForWidth(400), 0);
    EXPECT_FALSE(image->isVisible());
    ++round;
  }
  // A file the source cannot open, and a damaged one.
  documents->render = Render::real;
  // With the real renderer back, the failure now comes from the bytes of the file. The closes are
  // not checked here, since a file that could not be opened has no handle to close.
  for (const QByteArray& bytes : {QByteArray(), QByteArray("%PDF-1.4 and then nothing of use")}) {
    test::replaceFileBytes(library, kinds.pdf, bytes);
    failures = 0;
    QWidget window;
    auto* image = new PageImage(fieldsFor(kinds.pdf), &window);
    test::showScreen(&window, QSize(400, 300));
    ASSERT_TRUE(waitUntil([&] { return image->state() == PageImage::State::failed; }));
    EXPECT_EQ(failures, 1);
  }
}

// The image is destroyed while its page is held at the gate. The source still has to finish and
// close the handle, and the result must not reach the callback of an image that has gone.
TEST_F(PageImageTest, TakenAwayWhileRenderingItCallsNothing) {
  documents->gated = true;
  auto image = std::make_unique<PageImage>(fieldsFor(kinds.png));
  test::showScreen(image.get(), QSize(400, 300));
  // The image may go only after the render has arrived at the gate. Destroyed earlier, it might
  // never have started one, and the case under test would not occur.
  ASSERT_TRUE(waitUntil([&] { return documents->waiting == 1; }));
  image.reset();
  documents->release("Chart.png");
  ASSERT_TRUE(waitUntil([&] { return documents->closes.value("Chart.png") == 1; }));
  // The close comes from the source's side, and an answer to the image could still be queued
  // behind it. The wait lets such an answer arrive before the failures are counted.
  QTest::qWait(20);
  EXPECT_EQ(failures, 0);
  // And when the page fails after it went.
  documents->render = GatedDocuments::Render::throws;
  // The second half takes the PDF because the close count of the picture already stands at 1,
  // which would end the wait below at once. The gate is still on from the first half.
  image = std::make_unique<PageImage>(fieldsFor(kinds.pdf));
  test::showScreen(image.get(), QSize(400, 300));
  ASSERT_TRUE(waitUntil([&] { return documents->waiting == 1; }));
  image.reset();
  documents->release("Harbour plans.pdf");
  ASSERT_TRUE(waitUntil([&] { return documents->closes.value("Harbour plans.pdf") == 1; }));
  QTest::qWait(20);
  EXPECT_EQ(failures, 0);
}

// The preview in a real window over a page of the app.
class FilePreviewTest : public ::testing::Test {
 protected:
  // A page is opened first so that the preview has something to lie over. The depth is taken after
  // that, so base counts this page and an open preview makes it base + 1.
  void SetUp() override {
    kinds = test::addFileKinds(library);
    window.navigator()->open(Route::page(QStringLiteral("under"), [] { return new Page; }));
    window.snackBars()->setTimeScale(50);
    test::showScreen(&window);
    base = window.navigator()->depth();
  }

  // Opens the preview of the file as a thumbnail would, and waits for its fade.
  FilePreviewScreen* open(qint64 fileId) {
    showFilePreview(window.navigator(), library.db(), fileId);
    auto* preview = qobject_cast<FilePreviewScreen*>(window.navigator()->topPage());
    EXPECT_NE(preview, nullptr);
    EXPECT_TRUE(waitUntil([&] { return !window.navigator()->isAnimating(); }));
    return preview;
  }

  // A missing label gives an empty string, so a comparison with the expected title fails with a
  // readable message and nothing is dereferenced.
  QString title(FilePreviewScreen* preview) {
    auto* label = findByName<QLabel>(preview, QStringLiteral("preview-title"));
    return label ? label->text() : QString();
  }

  LibraryFixture library;
  test::FileKinds kinds;
  // Declared after the library and so destroyed before it. A preview still open at the end of a
  // test goes while the database it was given exists.
  MainWindow window;
  int base = 0;  // the navigator's depth without the preview
};

TEST_F(FilePreviewTest, PdfShowsItsFirstPageWithTheCaption) {
  FilePreviewScreen* preview = open(kinds.pdf);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(title(preview), QStringLiteral("Harbour plans.pdf"));
  EXPECT_EQ(preview->caption(), QStringLiteral("pdf · page 1 of 2 · pinch to zoom"));
  EXPECT_EQ(preview->message(), std::nullopt);
  ASSERT_NE(preview->pageImage(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return preview->pageImage()->state() == PageImage::State::ready; }));
  // The page below still shows through the barrier.
  EXPECT_EQ(window.navigator()->depth(), base + 1);
  // The depth counts from 1 and the routes from 0, so index base − 1 is the page directly beneath
  // the preview.
  EXPECT_TRUE(window.navigator()->pageOf(window.navigator()->routes()[base - 1])->isVisible());
  const QRectF page = preview->zoomView()->contentRect();
  EXPECT_GT(page.width(), 100);
  // Unzoomed, the whole page has to fit the height of the view. The extra 1 allows for rounding.
  EXPECT_LE(page.height(), preview->zoomView()->height() + 1);
}

TEST_F(FilePreviewTest, CaptionLeavesThePagePartOutForOneOrNoCount) {
  EXPECT_EQ(FilePreviewScreen::captionFor("pdf", 2), QStringLiteral("pdf · page 1 of 2 · pinch to zoom"));
  // The count is written without a thousands separator.
  EXPECT_EQ(FilePreviewScreen::captionFor("pdf", 1234), QStringLiteral("pdf · page 1 of 1234 · pinch to zoom"));
  EXPECT_EQ(FilePreviewScreen::captionFor("pdf", 1), QStringLiteral("pdf · pinch to zoom"));
  EXPECT_EQ(FilePreviewScreen::captionFor("pdf", std::nullopt), QStringLiteral("pdf · pinch to zoom"));
  // The count is cleared in the row itself, which shows that the screen passes a missing count on
  // to the caption and does not turn it into a number.
  library.db().execute("UPDATE file SET page_count = NULL WHERE id = ?", kinds.pdf);
  FilePreviewScreen* preview = open(kinds.pdf);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->caption(), QStringLiteral("pdf · pinch to zoom"));
}

TEST_F(FilePreviewTest, MessagesForFilesThatShowNoPage) {
  // One file keeps its row and loses its location, the other loses its row and leaves just an id.
  // Without a row there is no name to show, so the title falls back to a plain word.
  const qint64 nowhere = library.addFile({.name = QStringLiteral("nowhere.pdf")});
  library.db().execute("UPDATE file SET uri = '' WHERE id = ?", nowhere);
  const qint64 gone = library.addFile({.name = QStringLiteral("gone.pdf")});
  library.db().execute("DELETE FROM file WHERE id = ?", gone);
  struct Case {
    qint64 file;
    QString title;
    QString message;
  };
  const Case cases[] = {
      {kinds.docx, QStringLiteral("Quarterly report.docx"),
       QStringLiteral(".docx files have no preview yet. Cartolan can still find them by name and by any text it has "
                      "read.")},
      {kinds.unknown, QStringLiteral("notes.xyz"),
       QStringLiteral(".xyz files have no preview yet. Cartolan can still find them by name and by any text it has "
                      "read.")},
      {gone, QStringLiteral("Preview"), QStringLiteral("This file is no longer in the index.")},
      {nowhere, QStringLiteral("nowhere.pdf"), QStringLiteral("This file has no readable location.")},
  };
  for (const Case& c : cases) {
    FilePreviewScreen* preview = open(c.file);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(title(preview), c.title);
    EXPECT_EQ(preview->message(), c.message);
    EXPECT_EQ(preview->caption(), std::nullopt);
    EXPECT_EQ(preview->pageImage(), nullptr);
    // The preview is closed before the next case, so previews do not pile up and the next one
    // opens over the fixture's page again.
    window.navigator()->pop();
  }
}

TEST_F(FilePreviewTest, DamagedPdfSaysItCouldNotBeRendered) {
  QFile truncated(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/pdf/letter-truncated.pdf"));
  ASSERT_TRUE(truncated.open(QIODevice::ReadOnly));
  test::replaceFileBytes(library, kinds.pdf, truncated.readAll());
  FilePreviewScreen* preview = open(kinds.pdf);
  ASSERT_NE(preview, nullptr);
  // The failure is known only after the file was tried, unlike the messages above that stand from
  // the start. It replaces the caption that a PDF otherwise has, while the title stays so the user
  // still sees which file it was.
  ASSERT_TRUE(waitUntil([&] { return preview->renderFailed(); }));
  EXPECT_EQ(preview->message(),
            QStringLiteral("This file could not be rendered. It may be damaged, or in a variant of .pdf the decoder "
                           "does not handle."));
  EXPECT_EQ(preview->caption(), std::nullopt);
  EXPECT_EQ(title(preview), QStringLiteral("Harbour plans.pdf"));
}

TEST_F(FilePreviewTest, OpenInAnotherAppHandsTheFileToTheSystemOrSaysNoneOpensIt) {
  FilePreviewScreen* preview = open(kinds.pdf);
  ASSERT_NE(preview, nullptr);
  auto* openButton = findByName<QToolButton>(preview, QStringLiteral("preview-open"));
  ASSERT_NE(openButton, nullptr);
  EXPECT_EQ(openButton->toolTip(), QStringLiteral("Open in another app"));
  {
    // While the recorder lives it takes the request to open the file, so no outside program
    // starts. The block ends its life, and the click after it goes the ordinary way.
    test::OpenerRecorder opener;
    click(openButton);
    ASSERT_TRUE(waitUntil([&] { return opener.opened.size() == 1; }));
    EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(library.pathOf(kinds.pdf)));
    // A snack bar could appear a little after the click, so its absence is checked after a short
    // wait.
    QTest::qWait(20);
    EXPECT_EQ(window.snackBars()->currentText(), std::nullopt);
  }
  // No program for the type: a snack bar, and the preview stays. The library
  // holds no text of this file, so Read is not offered.
  click(openButton);
  ASSERT_TRUE(waitUntil([&] { return window.snackBars()->currentText().has_value(); }));
  EXPECT_EQ(window.snackBars()->currentText(), QStringLiteral("No application on this computer opens .pdf files."));
  EXPECT_EQ(window.navigator()->topPage(), preview);
}

TEST_F(FilePreviewTest, CloseButtonBarrierAndEscapeCloseIt) {
  // Opens a fresh preview, closes it by the given act and waits for the depth to fall back to
  // base. The docx is used because it shows a message at once, with no page to wait for.
  const auto closesBy = [&](const std::function<void(FilePreviewScreen*)>& act) {
    FilePreviewScreen* preview = open(kinds.docx);
    if (!preview) return false;
    act(preview);
    return waitUntil([&] { return window.navigator()->depth() == base; });
  };
  EXPECT_TRUE(closesBy([](FilePreviewScreen* p) { click(findByName(p, QStringLiteral("preview-close"))); }));
  EXPECT_TRUE(closesBy([&](FilePreviewScreen* p) {
    // A press on the barrier beside the message.
    QTest::mouseClick(p, Qt::LeftButton, Qt::NoModifier, QPoint(p->width() / 2, p->height() - 4));
  }));
  EXPECT_TRUE(closesBy([](FilePreviewScreen* p) { QTest::keyClick(p, Qt::Key_Escape); }));
  // A click outside the page in the zoom view closes it too; on the page it does not.
  FilePreviewScreen* preview = open(kinds.pdf);
  ASSERT_NE(preview, nullptr);
  // The place of the page is needed for both clicks below, so they have to wait until the picture
  // is there.
  ASSERT_TRUE(waitUntil([&] { return preview->pageImage()->state() == PageImage::State::ready; }));
  ZoomView* zoom = preview->zoomView();
  QTest::mouseClick(zoom, Qt::LeftButton, Qt::NoModifier, zoom->contentRect().center().toPoint());
  QTest::qWait(20);
  EXPECT_EQ(window.navigator()->depth(), base + 1);
  const QRectF page = zoom->contentRect();
  // The next click lands at x = 2, which is beside the page only if the page starts further right.
  // The check stops the test if the layout leaves no such margin.
  ASSERT_GT(page.left(), 4) << "the page leaves room beside it";
  QTest::mouseClick(zoom, Qt::LeftButton, Qt::NoModifier, QPoint(2, zoom->height() / 2));
  EXPECT_TRUE(waitUntil([&] { return window.navigator()->depth() == base; }));
}

TEST_F(FilePreviewTest, CtrlWithTheWheelZoomsThePageAndLeavesTheTextScale) {
  FilePreviewScreen* preview = open(kinds.png);
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(waitUntil([&] { return preview->pageImage()->state() == PageImage::State::ready; }));
  ZoomView* zoom = preview->zoomView();
  const QRectF before = zoom->contentRect();
  // The wheel event goes to the native window and not to the zoom view, so the point is mapped to
  // window coordinates. That way the event passes through the window's own handling, where Ctrl
  // with the wheel could change the text scale instead.
  const QPoint at = zoom->mapTo(&window, zoom->contentRect().center().toPoint());
  // An angle delta of 240 is two notches of an ordinary wheel, at 120 each.
  QWheelEvent wheel(QPointF(at), QPointF(window.mapToGlobal(at)), QPoint(), QPoint(0, 240), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(window.windowHandle(), &wheel);
  QCoreApplication::processEvents();
  EXPECT_GT(zoom->zoom(), 1.2);
  EXPECT_GT(zoom->contentRect().width(), before.width() * 1.2);
  EXPECT_EQ(window.scope()->textScale()->scale(), 1.0) << "the text scale stays";
  // A drag pans the enlarged page; it never leaves a gap it could fill.
  const QRectF zoomed = zoom->contentRect();
  QTest::mousePress(zoom, Qt::LeftButton, Qt::NoModifier, zoom->rect().center());
  QTest::mouseMove(zoom, zoom->rect().center() + QPoint(40, 0));
  QTest::mouseMove(zoom, zoom->rect().center() + QPoint(80, 0));
  QTest::mouseRelease(zoom, Qt::LeftButton, Qt::NoModifier, zoom->rect().center() + QPoint(80, 0));
  EXPECT_NE(zoom->contentRect().left(), zoomed.left());
  // The page was dragged 80 to the right, yet its left edge may not come inside the view while the
  // page is large enough to cover it. The half pixel allows for rounding.
  EXPECT_LE(zoom->contentRect().left(), 0.5);
  EXPECT_EQ(window.navigator()->depth(), base + 1) << "a drag is no click on the barrier";
  // Far beyond the limit on purpose: the zoom is held at the maximum and the request is not
  // ignored.
  zoom->zoomTo(100, zoom->rect().center());
  EXPECT_EQ(zoom->zoom(), ZoomView::kMaxZoom);
}

TEST_F(FilePreviewTest, FingersOnThePageZoomItAndElsewhereTheyPinchTheTextScale) {
  FilePreviewScreen* preview = open(kinds.png);
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(waitUntil([&] { return preview->pageImage()->state() == PageImage::State::ready; }));
  QPointingDevice* device = QTest::createTouchDevice();
  // One finger rests while the other moves from 40 to 80 pixels away, which doubles the distance.
  // The touches go to the window itself, so it has to decide by position whom the pinch belongs
  // to. Each statement sends its event when the temporary sequence ends.
  const auto pinch = [&](QPoint from) {
    QWidget* on = &window;
    QTest::touchEvent(on, device).press(0, from, on).press(1, from + QPoint(40, 0), on);
    QTest::touchEvent(on, device).stationary(0).move(1, from + QPoint(80, 0), on);
    QTest::touchEvent(on, device).release(0, from, on).release(1, from + QPoint(80, 0), on);
    QCoreApplication::processEvents();
  };
  ZoomView* zoom = preview->zoomView();
  // Starting 40 left of the centre puts the second finger on the centre at first and 40 right of
  // it at the end, so the gesture lies evenly around the middle of the page.
  pinch(zoom->mapTo(&window, zoom->contentRect().center().toPoint() - QPoint(40, 0)));
  EXPECT_EQ(window.scope()->textScale()->scale(), 1.0) << "a pinch on the page is the page's";
  auto* title = findByName(preview, QStringLiteral("preview-title"));
  ASSERT_NE(title, nullptr);
  pinch(title->mapTo(&window, QPoint(10, title->height() / 2)));
  EXPECT_GT(window.scope()->textScale()->scale(), 1.0) << "on the title bar it is the text scale's";
  // The last pinch changed the text scale, so the theme is set back to 1.0 for the tests that run
  // after this one.
  applyCartolanTheme(1.0);
}

}  // namespace
}  // namespace cartolan
