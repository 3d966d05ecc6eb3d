// A file's cover thumbnail, or the mark of its format while it has none.
//
// The thumbnail is a box of a given size with rounded corners on the
// thumbnails' fill. It shows the cover (the encoded PNG or JPEG that
// ThumbnailRepository keeps) scaled to fill the box, else the format mark:
// the extension in upper case in the family's colour, under the family's icon
// from a box height of 34 up. Cover bytes that do not decode leave the mark.
//
// FileThumb is the widget of one thumbnail; the rows of long lists paint the
// same picture with paintFileThumb (see file_row.h).
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "data/file_types.h"
#include "ui/kit/drawn_icons.h"

class QPainter;

namespace cartolan {

class ThumbnailRepository;

// The fill behind a thumbnail and a badge.
inline constexpr QRgb kThumbFill = 0xFFEFE8DA;

// The icon and colour of a family's mark.
struct FormatMarkLook {
  DrawnIcon icon;
  QColor colour;
};
FormatMarkLook formatMarkLook(FormatFamily family);

// A mark shows its icon from this box height up; below, only the text.
inline constexpr qreal kMarkIconFromHeight = 34;
// The icon's size in a box of that height: 0.38 of it, within 14 and 26.
qreal formatMarkIconSize(qreal boxHeight);
// The mark's text: the monospaced style at size 8, weight 600, at the applied
// text scale.
QFont formatMarkFont();

// Paints the format mark of `extension` centred in `box`: the text alone on
// one line, cut without an ellipsis, or the icon, 2 pixels and the text.
void paintFormatMark(QPainter& painter, const QRectF& box, const QString& extension);

// The cover picture of the bytes; a null image when they do not decode.
QImage decodeCover(const QByteArray& bytes);

// Paints a whole thumbnail into `box`: the rounded fill, the cover (scaled to
// fill the box, centred, cut to it) when `cover` is not null, else the mark;
// and the small zoom mark in the bottom right corner when asked.
void paintFileThumb(QPainter& painter, const QRectF& box, const QImage& cover, const QString& extension,
                    bool zoomMark);

class FileThumb : public QWidget {
  Q_OBJECT
 public:
  // `thumbnails` belongs to the screen and is shared by all its thumbnails;
  // it must outlive this widget. With `onTap`, the box is a button labelled
  // "Preview <ext> file" with a zoom mark, and a click, Enter or Space calls it.
  FileThumb(ThumbnailRepository* thumbnails, qint64 fileId, const QString& extension, qreal width, qreal height,
            std::function<void()> onTap = {}, QWidget* parent = nullptr);

  // Shows another file in place. The same file id changes nothing, whatever
  // the extension; another one drops the cover at once and takes the other
  // file's from the repository's cache, or waits for it to be made.
  void setFile(qint64 fileId, const QString& extension);

  qint64 fileId() const { return m_fileId; }
  const QString& extension() const { return m_extension; }
  // The cover bytes held now, none while the mark shows for want of them.
  const std::optional<QByteArray>& coverBytes() const { return m_bytes; }
  // True when a decoded cover is drawn.
  bool showsCover() const { return !m_cover.isNull(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void takeBytes(std::optional<QByteArray> bytes);
  void startLoad();

  ThumbnailRepository* m_thumbnails;
  qint64 m_fileId;
  QString m_extension;
  QSizeF m_size;
  std::function<void()> m_onTap;
  std::optional<QByteArray> m_bytes;
  QImage m_cover;
};

}  // namespace cartolan
