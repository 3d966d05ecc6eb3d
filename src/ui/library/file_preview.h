// The file preview: page 1 of a file, large, zoomable and pannable, over the
// current screen behind a dark barrier, with a button that opens the file in
// another program. Opened by showFilePreview, usually from a thumbnail.
//
// The screen reads the file's row once, when it is made, and never again: a
// file that changes meanwhile is shown as it was. Its body is the first that
// applies: "This file is no longer in the index." without a row; "This file
// has no readable location." without a location; ".<ext> files have no
// preview yet. …" for a format whose pages cannot be drawn; "This file could
// not be rendered. …" once the page failed; else the page with the caption
// "<ext> · page 1 of <n> · pinch to zoom" ("<ext> · pinch to zoom" for one page
// or an unknown count). A failed page is not tried again while the preview is
// open. Names, paths and extensions are shown as plain text.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "ui/kit/navigator.h"

class QLabel;
class QVBoxLayout;

namespace cartolan {

namespace sqlite {
class Connection;
}

class DocumentSource;
class PageImage;
class ZoomView;

class FilePreviewScreen : public Page {
  Q_OBJECT
 public:
  struct FileRowFacts {
    QString displayName;
    QString extension;
    std::optional<QString> location;
    std::optional<qint64> size;
    std::optional<qint64> pageCount;
    bool hasText = false;  // the library holds passages of it
  };

  // `documents` renders the page; none: the platform's own, made on first use
  // and kept for the life of the screen. The connection must outlive the call
  // only: the row is read here.
  FilePreviewScreen(sqlite::Connection& connection, qint64 fileId,
                    std::shared_ptr<DocumentSource> documents = nullptr, QWidget* parent = nullptr);

  const std::optional<FileRowFacts>& row() const { return m_row; }
  bool renderFailed() const { return m_renderFailed; }
  // The message the body shows, or none while it shows the page.
  std::optional<QString> message() const;
  // The caption under the page, or none.
  std::optional<QString> caption() const;
  // The page image while the body shows the page, else null.
  PageImage* pageImage() const;
  ZoomView* zoomView() const { return m_zoom; }

  // The caption for a file of that extension and page count.
  static QString captionFor(const QString& extension, std::optional<qint64> pageCount);

 private:
  void buildBody();
  void showMessage(const QString& text);
  void openExternally();
  std::shared_ptr<DocumentSource> documents();

  qint64 m_fileId;
  std::optional<FileRowFacts> m_row;
  std::shared_ptr<DocumentSource> m_documents;
  bool m_renderFailed = false;
  QVBoxLayout* m_body = nullptr;
  QWidget* m_shown = nullptr;  // what the body shows now
  QLabel* m_message = nullptr;
  QLabel* m_caption = nullptr;
  ZoomView* m_zoom = nullptr;
};

// Opens the preview of the file over the screen of `context`'s navigator: a
// page that is not opaque, over black at 87 %, fading in over 160 ms, that a
// click on the barrier, "Close", Escape and the back button close. Ends when
// the preview is closed; nothing when there is no navigator.
QCoro::Task<> showFilePreview(QWidget* context, sqlite::Connection& connection, qint64 fileId);

}  // namespace cartolan
