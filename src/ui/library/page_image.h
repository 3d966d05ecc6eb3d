// One page of a document drawn as a picture, for the reader and the file
// preview: rendered through a DocumentSource at a long edge that suits the
// screen, shown at the width it is given with the page's own aspect ratio and
// rounded corners, optionally with one rectangle outlined on it (the OCR
// region a cited passage came from).
//
// While the page renders, the widget is a box of the placeholder height with
// a busy spinner; when the page cannot be shown it collapses to nothing and
// calls its failure action once. It loads once, when it is first shown and
// can see its screen; a later change of its fields keeps the picture (only
// the outlined region follows). A page image destroyed while it renders
// draws nothing and calls nothing.
#pragma once

#include <QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "index/document_source.h"
#include "index/rendered_page.h"
#include "index/text_assembly.h"

class QPainter;

namespace cartolan {

class RunningMark;

// The long edge to render a page at: the screen's logical width × its device
// pixel ratio × the share of the width the picture takes; × height ÷ width of
// the OCR page size when given and the page is not wider than tall (kept for
// a landscape page), × 1.4 without a page size; rounded, then held within 600
// and maximumEdge.
int targetLongEdge(qreal logicalWidth, qreal devicePixelRatio, qreal widthFactor,
                   std::optional<QSize> ocrPageSize, int maximumEdge);

// The page's BGRA pixels as a picture; null unless width and height are at
// least 1 and the bytes are exactly width × height × 4.
QImage decodeBgraPage(const RenderedPage& page);

// Draws `picture` scaled into `target` with rounded corners; then, when the
// region and both page sizes are given (above 0), the region's rectangle
// scaled from the OCR page to `target` and grown by 2 on every side, outlined
// 2 wide in the accent colour and filled with it at 10 %.
void paintPagePicture(QPainter& painter, const QRectF& target, const QImage& picture,
                      const std::optional<RegionBox>& region, std::optional<int> pageWidth,
                      std::optional<int> pageHeight);

struct PageImageFields {
  std::shared_ptr<DocumentSource> source;
  QString location;
  QString extension;
  std::optional<qint64> size;
  int page = 1;
  std::optional<RegionBox> region;
  // The size of the page as rendered for OCR: both above 0, or both none.
  std::optional<int> pageWidth;
  std::optional<int> pageHeight;
  qreal widthFactor = 1;
  int maximumEdge = 3000;
  qreal placeholderHeight = 220;
  std::function<void()> onFailure;
};

// The long edge a page of `fields` is rendered at on the screen of `context`
// (the whole screen's logical width and pixel ratio; 1000 and 1 without one).
int pageImageEdge(const QWidget* context, const PageImageFields& fields);

// The page of `fields` as a picture: the document opened, the page rendered
// at `edge`, the handle closed once, the pixels decoded. A null picture for a
// missing source, a document that does not open, a page that does not render
// or does not decode, and any error on the way; never throws.
QCoro::Task<QImage> loadPagePicture(PageImageFields fields, int edge);

class PageImage : public QWidget {
  Q_OBJECT
 public:
  enum class State { waiting, ready, failed };

  explicit PageImage(PageImageFields fields, QWidget* parent = nullptr);

  // The region to outline and the OCR page size it is measured in.
  void setRegion(std::optional<RegionBox> region, std::optional<int> pageWidth, std::optional<int> pageHeight);

  State state() const { return m_state; }
  const QImage& picture() const { return m_picture; }
  // The long edge the page was asked for, once loading started.
  std::optional<int> requestedEdge() const { return m_edge; }
  // Where the picture is painted within the widget.
  QRectF pictureRect() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 Q_SIGNALS:
  // The picture is ready, or the page failed: the widget's size changed.
  void settled();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  friend struct PageImageLoad;
  void take(QImage picture);
  void fail();
  void placeSpinner();

  PageImageFields m_fields;
  State m_state = State::waiting;
  bool m_started = false;
  std::optional<int> m_edge;
  QImage m_picture;
  RunningMark* m_spinner = nullptr;
};

}  // namespace cartolan
