// Publishing an answer as a page that anyone with its address can read. The
// page first warns what will be uploaded and shows the page as it will be
// published; only "Publish" uploads. With an address it turns into the
// confirmation: the address, already on the clipboard, and how long the page
// lives. A refusal is told in a snack bar and leaves the preview as it was.
#pragma once

#include <QList>
#include <QPointer>
#include <memory>
#include <optional>

#include "search/share_link.h"
#include "ui/kit/navigator.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace cartolan {

// Puts the address on the clipboard, hides the snack bar shown and tells
// "Link copied" for 4 s.
void copyShareLink(QWidget* context, const QString& address);

// What the user is told when nothing was published.
QString shareRefusalText(ShareRefusal refusal);

// The life of a published page, from its days to expiry and whether reading
// renews it.
QString sharePageLife(const ShareLinkResult& result);

class SharePreviewScreen : public Page {
  Q_OBJECT
 public:
  // `ownFiles`: some passage comes from the user's own files. The publisher
  // is shared, so a request outlives a screen closed while it runs.
  SharePreviewScreen(QString question, QString answer, QList<ShareSourceLine> sources, bool ownFiles,
                     std::shared_ptr<ShareLink> link, ShareMode mode, QWidget* parent = nullptr);

  bool isPublishing() const { return m_publishing; }
  const std::optional<ShareLinkResult>& result() const { return m_result; }
  QPushButton* publishButton() const { return m_publish; }
  QPushButton* cancelButton() const { return m_cancel; }
  QLabel* titleLabel() const { return m_title; }

  // Starts publishing, as "Publish" does.
  void publish();

 private:
  QWidget* buildPreview();
  QWidget* warningCard();
  QWidget* pageCard();
  QWidget* buildPublished(const ShareLinkResult& result);
  void setPublishing(bool publishing);
  QString host() const;

  QString m_question;
  QString m_answer;
  QList<ShareSourceLine> m_sources;
  bool m_ownFiles;
  std::shared_ptr<ShareLink> m_link;
  ShareMode m_mode;

  bool m_publishing = false;
  std::optional<ShareLinkResult> m_result;
  QLabel* m_title = nullptr;
  QStackedWidget* m_stack = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_publish = nullptr;
};

}  // namespace cartolan
