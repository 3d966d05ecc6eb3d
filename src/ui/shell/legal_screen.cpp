/*
 * Builds the read-only legal pages, each as an app bar over one scrolling column that the
 * constructor fills once. The licence list gets its entries from the given source or the registry,
 * files them into sorted groups and makes a button per group; a click pushes a page with that
 * group's texts through the navigator found from the list page. A UserError while reading becomes
 * text on the page: a document, the registry and a single licence text each have their own catch,
 * so the app bar and whatever was added before stay in place.
 */
#include "ui/shell/legal_screen.h"

#include <QLabel>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "data/user_error.h"
#include "search/service_origin.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/glyph.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/kit/title_row.h"
#include "ui/shell/doc_view.h"

namespace cartolan {

namespace {

// The page's column under its app bar, in a scroll area: gives the column.
QVBoxLayout* scrollingPage(Page* page, const QString& title, QMargins margins, int spacing) {
  auto* fill = new QVBoxLayout(page);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->setSpacing(0);
  fill->addWidget(new AppBar(title, page));
  auto* scroll = new QScrollArea(page);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fill->addWidget(scroll, 1);
  // The body has no parent yet; setWidget hands it to the scroll area, which then owns it and,
  // being resizable, fits it to the width of the view so that wrapped labels break there.
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(margins);
  column->setSpacing(spacing);
  scroll->setWidget(body);
  return column;
}

// A wrapped plain-text label that can be selected and copied.
QLabel* selectableLabel(const QString& text, TextRole role) {
  QLabel* label = plainLabel(text);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setTextRole(label, role);
  return label;
}

// A pinned name ranks by its place in the list and any other name ranks just after the last: with
// the four pinned names, the first gives 0, the fourth 3 and an unlisted one 4.
int rankOf(const QString& name) {
  const qsizetype pinned = kPinnedLicenceNames.indexOf(name);
  return pinned < 0 ? int(kPinnedLicenceNames.size()) : int(pinned);
}

}  // namespace

void pushPage(QWidget* context, const QString& routeName, std::function<Page*()> builder) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) return;
  navigator->open(Route::page(routeName, std::move(builder)));
}

// Groups are found by a linear search and made at a name's first sight, so before sorting they
// stand in first-seen order. An entry naming A and B followed by one naming B gives A one entry
// and B two.
QList<LicenceGroup> groupLicences(const QList<LicenceEntry>& entries) {
  QList<LicenceGroup> groups;
  for (const LicenceEntry& entry : entries) {
    for (const QString& name : entry.names) {
      auto found = std::find_if(groups.begin(), groups.end(), [&](const LicenceGroup& g) { return g.name == name; });
      if (found == groups.end()) {
        groups.append(LicenceGroup{name, {}});
        // The append may move the list's storage, which ends the life of earlier iterators, so the
        // new group is looked up afresh.
        found = groups.end() - 1;
      }
      found->entries.append(entry);
    }
  }
  std::stable_sort(groups.begin(), groups.end(), [](const LicenceGroup& a, const LicenceGroup& b) {
    const int rankA = rankOf(a.name);
    const int rankB = rankOf(b.name);
    if (rankA != rankB) return rankA < rankB;
    return a.name.toLower() < b.name.toLower();
  });
  return groups;
}

QWidget* legalDocumentView(LegalDocument document, const QString& assetPath, QWidget* parent) {
  // The text is read before the view's constructor runs, so a failed read leaves no half-made view
  // and the label below is returned instead. Exceptions other than UserError pass through to the
  // caller.
  try {
    const QString path = assetPath.isEmpty() ? legalAssetPath(document) : assetPath;
    return new DocView(docBlocks(readLegalText(path)), parent);
  } catch (const UserError& e) {
    QLabel* failure = selectableLabel(QStringLiteral("This document could not be read from the app: ") + e.message() +
                                          QStringLiteral(". It is also published on ") +
                                          QUrl(serviceOrigin()).host() + QStringLiteral("."),
                                      TextRole::bodyMedium);
    failure->setObjectName(QStringLiteral("legal-failure"));
    failure->setParent(parent);
    return failure;
  }
}

LegalScreen::LegalScreen(LegalDocument document, const QString& assetPath, QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("legal"));
  QVBoxLayout* column = scrollingPage(this, legalTitle(document), screenPadding(this), 0);
  column->addWidget(legalDocumentView(document, assetPath));
  column->addStretch();
}

LicencesScreen::LicencesScreen(const QString& versionLabel, EntrySource entries, QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("licences"));
  QVBoxLayout* column = scrollingPage(this, QStringLiteral("Licences and notices"), QMargins(16, 16, 16, 24), 8);

  auto* header = new QWidget;
  auto* lines = new QVBoxLayout(header);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(6);
  lines->addWidget(selectableLabel(QStringLiteral("Cartolan"), TextRole::titleMedium));
  lines->addWidget(selectableLabel(versionLabel, TextRole::bodyMedium));
  lines->addWidget(selectableLabel(gemmaNotice(), TextRole::bodyMedium));
  lines->addWidget(selectableLabel(QStringLiteral("Below: the terms of the AI models, the font, and every other part "
                                                  "Cartolan is built from. Tap one to read it."),
                                   TextRole::bodySmall));
  column->addWidget(new Panel(header, QMargins(16, 14, 16, 14)));

  QList<LicenceGroup> groups;
  // An optional and not a string tested for emptiness, so that an error with an empty message
  // still counts as a failure.
  std::optional<QString> failure;
  try {
    groups = groupLicences(entries ? entries() : LicenceRegistry::instance().entries());
  } catch (const UserError& e) {
    failure = e.message();
  } catch (const std::exception& e) {
    failure = QString::fromLocal8Bit(e.what());
  }
  if (failure) {
    QLabel* line = selectableLabel(QStringLiteral("The licences could not be read: ") + *failure, TextRole::bodyMedium);
    line->setObjectName(QStringLiteral("licences-failure"));
    column->addWidget(line);
    column->addStretch();
    return;
  }
  QLabel* heading = plainLabel(QStringLiteral("Terms and licences"));
  setTextRole(heading, TextRole::titleMedium);
  heading->setContentsMargins(0, 8, 0, 0);
  column->addWidget(heading);
  for (const LicenceGroup& group : groups) {
    std::optional<QString> subtitle;
    // One entry gets no subtitle; three give "3 licences".
    if (group.entries.size() >= 2) subtitle = QStringLiteral("%1 licences").arg(group.entries.size());
    auto* row = new RowButton(std::nullopt, group.name, subtitle,
                              RowIcon{glyphIcon(Glyph::chevronRight, rowIconColour(), 20), 20});
    row->setObjectName(QStringLiteral("licence:") + group.name);
    // The group is copied into both lambdas, since the list it comes from is gone once this
    // constructor returns and the click comes later.
    connect(row, &QAbstractButton::clicked, this, [this, group] {
      pushPage(this, QStringLiteral("licence"), [group] { return new LicenceTextScreen(group.name, group.entries); });
    });
    column->addWidget(row);
  }
  column->addStretch();
}

LicenceTextScreen::LicenceTextScreen(const QString& name, const QList<LicenceEntry>& entries, QWidget* parent)
    : Page(parent) {
  setObjectName(QStringLiteral("licence-text"));
  QVBoxLayout* column = scrollingPage(this, name, QMargins(16, 8, 16, 24), 0);
  bool first = true;
  for (const LicenceEntry& entry : entries) {
    if (!first) {
      auto* gap = new QWidget;
      gap->setFixedHeight(32);
      auto* middle = new QVBoxLayout(gap);
      middle->setContentsMargins(0, 0, 0, 0);
      middle->addWidget(makeDivider(), 0, Qt::AlignVCenter);
      column->addWidget(gap);
    }
    first = false;
    // The catch sits inside the loop, so one unreadable text costs only its own place and the
    // entries after it are still shown.
    QList<LicenceParagraph> paragraphs;
    try {
      paragraphs = licenceParagraphs(entry.text ? entry.text() : QString());
    } catch (const UserError& e) {
      paragraphs = {LicenceParagraph{e.message(), 0, false}};
    }
    for (const LicenceParagraph& paragraph : paragraphs) {
      QLabel* label = selectableLabel(paragraph.text, TextRole::bodyMedium);
      if (paragraph.centred) {
        label->setAlignment(Qt::AlignHCenter);
        label->setStyleSheet(QStringLiteral("font-weight: 600;"));
      }
      // An indent of 2 gives a left margin of 32 pixels; a centred paragraph ignores its indent,
      // which would push it off the middle.
      label->setContentsMargins(paragraph.centred ? 0 : 16 * paragraph.indent, 8, 0, 0);
      column->addWidget(label);
    }
  }
  column->addStretch();
}

}  // namespace cartolan
