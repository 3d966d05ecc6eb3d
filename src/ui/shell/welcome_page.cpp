/*
 * Lays out a scrolling page with the program's name, a button for the quick guide and a card for
 * each of two legal documents. The same card function serves both documents. Each card carries one
 * builder that answers for two places: asked for the card itself it gives a short row, asked for
 * another parent it gives the full document. The page keeps no state of its own after
 * construction; clicks go through startGuarded with the page as context.
 */
#include "ui/shell/welcome_page.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/kit/drawn_icons.h"
#include "ui/kit/glyph.h"
#include "ui/kit/group_label.h"
#include "ui/kit/guarded.h"
#include "ui/kit/openable_card.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/quick_guide.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/kit/title_row.h"
#include "ui/shell/legal_screen.h"

namespace cartolan {

namespace {

constexpr QMargins kRowPanelPadding(12, 2, 12, 2);

}  // namespace

// The builder keeps `document` and `subtitle` as copies, because it can run long after this call
// has returned, when the reader opens the card. Which form it makes depends on the type of the
// parent it is given, so a row wanted under a parent of another type would come out as the whole
// document.
OpenableCard* legalDocumentCard(LegalDocument document, const QString& subtitle, QWidget* parent) {
  auto* card = new OpenableCard(
      nullptr, legalTitle(document),
      [document, subtitle](QWidget* place) -> QWidget* {
        // In place the card is a row; on its page, the document.
        if (qobject_cast<OpenableCard*>(place)) {
          auto* row = new TitleRow(std::nullopt, legalTitle(document), subtitle,
                                   RowIcon{glyphIcon(Glyph::chevronRight, rowIconColour(), 20), 20});
          return new Panel(row, kRowPanelPadding, false, false, place);
        }
        return legalDocumentView(document, QString(), place);
      },
      {}, parent);
  // The title is part of the object name, so the two cards on the page can be told apart by name.
  card->setObjectName(QStringLiteral("legal:") + legalTitle(document));
  return card;
}

WelcomePage::WelcomePage(QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("welcome"));
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // The body follows the width of the viewport, which gives the wrapped text a width to break at.
  // The horizontal bar is off, so content with a wider minimum than the window could not be
  // scrolled to.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  fill->addWidget(scroll);
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(screenPadding(this, 28));
  column->setSpacing(10);

  QLabel* name = plainLabel(QStringLiteral("Cartolan"));
  setTextRole(name, TextRole::headlineSmall);
  column->addWidget(name);
  QLabel* about = plainLabel(QStringLiteral("A library of your own documents, searched and answered on this computer."));
  about->setWordWrap(true);
  setTextRole(about, TextRole::bodySmall);
  column->addWidget(about);

  column->addSpacing(8);
  column->addWidget(new GroupLabel(QStringLiteral("Help")));
  auto* guide = new RowButton(std::nullopt, QStringLiteral("Quick guide"),
                              QStringLiteral("Setting up and using Cartolan. Opens as a PDF in your own PDF app."),
                              RowIcon{drawnIcon(DrawnIcon::openInNew, rowIconColour()), 20});
  guide->setObjectName(QStringLiteral("quick-guide"));
  connect(guide, &QAbstractButton::clicked, this,
          [this] { startGuarded(this, [this] { return QuickGuide::open(this); }); });
  column->addWidget(new Panel(guide, QMargins(6, 2, 6, 2)));

  column->addSpacing(8);
  column->addWidget(new GroupLabel(QStringLiteral("Legal")));
  column->addWidget(legalDocumentCard(
      LegalDocument::terms, QStringLiteral("The terms you agree to by using Cartolan, including the AI models it runs.")));
  column->addWidget(legalDocumentCard(LegalDocument::privacy,
                                      QStringLiteral("What stays on this device, what leaves it, and who receives it.")));
  // Takes up the spare height, so that in a tall window the blocks stay together at the top
  // instead of spreading out.
  column->addStretch();
  // Set last, once the body has its layout and content; from here the scroll area owns the body,
  // which had no parent until now.
  scroll->setWidget(body);
}

}  // namespace cartolan
