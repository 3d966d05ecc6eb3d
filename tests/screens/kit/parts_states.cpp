// Screen states of the shared parts: every look of each part, with outside
// text where a part shows it.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "support/state_page.h"
#include "ui/ask/work_cover.h"
#include "ui/kit/group_label.h"
#include "ui/kit/number_disc.h"
#include "ui/kit/panel.h"
#include "ui/kit/pill_chip.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"

namespace cartolan::test {
namespace {

const QString kOutside = LibraryFixture::kOutsideText;

using Page = StatePage;

// Wrapping is what lets the long outside text fit a panel's width; without it the label would ask
// for one line as wide as the whole text.
QWidget* panelText(const QString& text) {
  QLabel* label = plainLabel(text);
  label->setWordWrap(true);
  return label;
}

const ScreenState kPanels{"parts/panels", [](ScreenContext&) {
  Page page;
  page.heading(QStringLiteral("Panels"));
  const QMargins padding(16, 14, 16, 14);
  page.add(new Panel(panelText(QStringLiteral("A plain panel: paper, a sand border and a faint shadow.")), padding));
  // The two flags after the padding are accent and warning, in that order. The panels go through
  // each of the four combinations, and the last one repeats the plain look with outside text.
  page.add(new Panel(panelText(QStringLiteral("An accent panel.")), padding, true));
  page.add(new Panel(panelText(QStringLiteral("A warning panel.")), padding, false, true));
  page.add(new Panel(panelText(QStringLiteral("Accent and warning: the warning wins, no shadow.")), padding, true,
                     true));
  page.add(new Panel(panelText(kOutside), padding));
  return page.done();
}};

const ScreenState kChips{"parts/chips", [](ScreenContext&) {
  Page page;
  // Taken from the application's style, so no picture file is needed, but the icon's look follows
  // the style in use.
  const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  page.heading(QStringLiteral("Chips"));
  QHBoxLayout* looks = page.row();
  // The second argument is selected and the last one muted. The row below leaves the icon out and,
  // after the first chip, relies on the defaults.
  looks->addWidget(new PillChip(QStringLiteral("Selected"), true, icon));
  looks->addWidget(new PillChip(QStringLiteral("Not selected"), false, icon));
  looks->addWidget(new PillChip(QStringLiteral("Muted"), false, icon, true));
  looks->addStretch();
  QHBoxLayout* plain = page.row();
  plain->addWidget(new PillChip(QStringLiteral("pdf"), true));
  plain->addWidget(new PillChip(QStringLiteral("docx")));
  plain->addWidget(new PillChip(kOutside));
  plain->addStretch();
  auto* cut = new PillChip(QStringLiteral("A label far too long for the space it is given"), false, icon);
  // Narrower than the label needs, which forces the chip to shorten its text; without the limit it
  // could simply grow.
  cut->setMaximumWidth(160);
  page.add(cut);
  return page.done();
}};

const ScreenState kDiscs{"parts/discs", [](ScreenContext&) {
  Page page;
  page.heading(QStringLiteral("Number discs"));
  QHBoxLayout* row = page.row();
  // One and two digits at the default size, to show whether the wider numbers still sit well in
  // the disc. The two discs after them are given a size of their own, one small and one large.
  for (int n : {1, 2, 9, 12, 48}) row->addWidget(new NumberDisc(n));
  row->addWidget(new NumberDisc(3, 12.0));
  row->addWidget(new NumberDisc(7, 20.0));
  row->addStretch();
  return page.done();
}};

const ScreenState kCovers{"parts/covers", [](ScreenContext&) {
  Page page;
  page.heading(QStringLiteral("Covers"));
  QHBoxLayout* row = page.row();
  // The titles are chosen for what a cover may have to draw from them: a leading article, an
  // accented small letter, digits only, no letter or digit at all, a single letter, an ordinary
  // word and the outside text.
  for (const QString& title : {QStringLiteral("The Art of War"), QStringLiteral("élan vital"), QStringLiteral("42"),
                               QStringLiteral("-"), QStringLiteral("a"), QStringLiteral("Algorithms"), kOutside})
    row->addWidget(new WorkCover(title));
  row->addStretch();
  return page.done();
}};

const ScreenState kRunningMarks{"parts/running-marks", [](ScreenContext&) {
  Page page;
  page.heading(QStringLiteral("Running marks"));
  // The label is given to the mark and also written beside it, so each row says which mark it
  // shows.
  for (const QString& label : {QStringLiteral("Quick indexing"), QStringLiteral("Building the meaning index")}) {
    QHBoxLayout* row = page.row();
    row->addWidget(new RunningMark(label));
    row->addWidget(plainLabel(label));
    row->addStretch();
  }
  return page.done();
}};

const ScreenState kTextStyles{"parts/text-styles", [](ScreenContext&) {
  Page page;
  // Each role is paired with the text that shows it, so a new role needs one more entry here and
  // no change to the loop.
  const std::pair<TextRole, const char*> roles[] = {
      {TextRole::headlineSmall, "Headline small"}, {TextRole::titleLarge, "Title large"},
      {TextRole::titleMedium, "Title medium"},     {TextRole::labelLarge, "Label large"},
      {TextRole::bodyMedium, "Body: the text of passages and answers, 15 high."},
      {TextRole::bodySmall, "Body small: notes under a row."}};
  page.heading(QStringLiteral("Text styles"));
  for (const auto& [role, text] : roles) {
    QLabel* label = plainLabel(QString::fromUtf8(text));
    label->setWordWrap(true);
    setTextRole(label, role);
    page.add(label);
  }
  QLabel* code = plainLabel(QStringLiteral("mono: cartolan-index.db"));
  const TextStyle style = mono(QColor(palette::bodyText), 13);
  code->setFont(style.font());
  page.add(code);
  page.add(makeDivider());
  // The outside text is used as a heading too, since the panels and chips above show it only at
  // their own sizes.
  page.heading(kOutside);
  // In a button's text Qt reads a single ampersand as the mark of a shortcut key and doesn't draw
  // it. The text therefore goes through literalAmpersands() first, so that "Search & ask" is drawn
  // with its ampersand.
  auto* button = new QPushButton(literalAmpersands(QStringLiteral("Search & ask")));
  makeFilledButton(button);
  page.add(button);
  return page.done();
}};

}  // namespace
}  // namespace cartolan::test
