/*
 * Builds two pages around one widget each, a running mark or a panel with an error text, and hands
 * both to the same centring layout.
 */
#include "ui/shell/opening_pages.h"

#include <QColor>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

// Lays `content` out in the middle of `page`.
void centre(Page* page, QWidget* content, Qt::Alignment alignment = {}) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  // Equal stretches above and below share the spare height, which keeps the content in the middle.
  column->addStretch();
  column->addWidget(content, 0, alignment);
  column->addStretch();
}

}  // namespace

OpeningPage::OpeningPage(QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("opening"));
  centre(this, new RunningMark(QStringLiteral("Opening"), 36), Qt::AlignHCenter);
}

FailedPage::FailedPage(const QString& error, QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("failed"));
  QLabel* failure = plainLabel(QStringLiteral("Cartolan could not open its index.\n\n") + error);
  failure->setObjectName(QStringLiteral("openFailure"));
  failure->setWordWrap(true);
  failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextRole(failure, TextRole::bodySmall);
  failure->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(palette::warningText).name()));
  // No alignment is passed, so the panel takes the full width between the margins and the error
  // can wrap; the running mark keeps its own width.
  centre(this, new Panel(failure, QMargins(18, 16, 18, 16), false, true));
}

}  // namespace cartolan
