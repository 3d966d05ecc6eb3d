// Screen states of the cards, disclosure rows, next-step boxes and run
// buttons, the window's first page, the legal documents' pages and the
// quick guide's own pages.
#include <QLabel>
#include <QPdfDocument>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "support/state_page.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/drawn_icons.h"
#include "ui/kit/glyph.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/navigator.h"
#include "ui/kit/next_box.h"
#include "ui/kit/openable_card.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/quick_guide.h"
#include "ui/kit/run_button.h"
#include "ui/kit/theme.h"
#include "ui/kit/title_row.h"
#include "ui/shell/main_window.h"

namespace cartolan::test {
namespace {

const QString kOutside = LibraryFixture::kOutsideText;

// What an indexing card shows in place and on its page: a row, a line of
// figures and two buttons, the first of them disabled.
QWidget* indexingContent(QWidget* place, const QString& title) {
  // The box is built on `place` and then handed to the panel, which is what the caller gets back.
  auto* box = new QWidget(place);
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->addWidget(new TitleRow(RowIcon{glyphIcon(Glyph::checkCircle, rowIconColour(), 18), 18}, title,
                               QStringLiteral("1.234 files read · 12 could not be read"),
                               RowIcon{glyphIcon(Glyph::chevronRight, rowIconColour(), 20), 20}));
  // Made without a parent; addLayout() below puts it under the box, which then owns the buttons as
  // well.
  auto* buttons = new QHBoxLayout;
  auto* repair = new QPushButton(QStringLiteral("Repair"));
  makeTextButton(repair);
  repair->setEnabled(false);
  buttons->addWidget(new CardButton(repair));
  // Running and not paused, so the button offers Pause; the last argument gives it the outlined
  // look. kRunButtons shows the other combinations.
  buttons->addWidget(new CardButton(new RunButton(true, false, [] {}, true)));
  buttons->addStretch();
  rows->addLayout(buttons);
  return new Panel(box, QMargins(12, 4, 12, 10), false, false, place);
}

const ScreenState kOpenableCards{"parts/openable-cards", [](ScreenContext&) {
  StatePage page;
  page.heading(QStringLiteral("Cards"));
  // A card is given a function and not a finished widget, because the same content is wanted in
  // two places and a widget can have only one parent.
  page.add(new OpenableCard(nullptr, QStringLiteral("Deep read"),
                            [](QWidget* place) { return indexingContent(place, QStringLiteral("Deep read")); }));
  auto* focused = new OpenableCard(nullptr, kOutside, [](QWidget* place) { return indexingContent(place, kOutside); });
  page.add(focused);
  auto screen = page.done();
  // Once shown: the ring of a card with the keyboard's focus.
  QTimer::singleShot(0, focused, [focused] {
    // A widget gets the keyboard's focus only in an active window, so the window is activated
    // first. Tab is given as the reason because a style may draw the ring only for focus that came
    // from the keyboard. The card is also the timer's context, so nothing is called if it is gone
    // by then.
    focused->activateWindow();
    focused->setFocus(Qt::TabFocusReason);
  });
  return screen;
}};

const ScreenState kCardPage{"parts/card-page", [](ScreenContext&) {
  auto window = std::make_unique<MainWindow>();
  // The page is opened through the window's navigator, so it is pictured inside the real window.
  // Its title joins a fixed part to the outside text, which shows how a long heading fits.
  window->navigator()->open(Route::page(QStringLiteral("card"), [] {
    return new CardPage(QStringLiteral("Deep read — ") + kOutside,
                        [](QWidget* place) { return indexingContent(place, QStringLiteral("Deep read")); }, nullptr);
  }));
  return std::unique_ptr<QWidget>(std::move(window));
}, QSize(560, 620)};

const ScreenState kDisclosures{"parts/disclosures", [](ScreenContext&) {
  StatePage page;
  // Each call makes a new label without a parent, to be handed to the slider that shows it.
  auto detail = [](const QString& text) {
    QLabel* label = plainLabel(text);
    label->setWordWrap(true);
    setTextRole(label, TextRole::bodySmall);
    return label;
  };
  const QColor muted = rowIconColour();
  // The three sliders cover an open one with two details, a closed one without a subtitle, and one
  // without details. The closed one's detail reads "Hidden", so that word turning up in the
  // picture means a closed slider shows its content.
  page.add(new DisclosureSlider(glyphIcon(Glyph::checkCircle, muted, 18), QStringLiteral("What gets indexed"),
                                QStringLiteral("PDF, office, e-books, text and pictures"), true, {},
                                {detail(QStringLiteral("Files larger than 200 MB are skipped.")), detail(kOutside)}));
  page.add(new DisclosureSlider(lineIcon(LineIcon::forward, muted), QStringLiteral("Problems and fixes"), std::nullopt,
                                false, {}, {detail(QStringLiteral("Hidden"))}, true));
  page.add(new DisclosureSlider(drawnIcon(DrawnIcon::openInNew, muted), kOutside, kOutside, false, {}, {}, true));
  return page.done();
}};

const ScreenState kNextBoxes{"parts/next-boxes", [](ScreenContext&) {
  StatePage page;
  // The boxes go through a label with an action, a label whose action is an empty function, no
  // label at all for the finished state, and the outside text as both message and label.
  page.add(new NextBox({QStringLiteral("12 files have not been read completely. Deep indexing reads every page."),
                        QStringLiteral("Start deep indexing"), [] {}, false}));
  page.add(new NextBox({QStringLiteral("Download the meaning model to search by meaning."),
                        QStringLiteral("Download"), {}, false}));
  page.add(new NextBox({QStringLiteral("Every file is read."), std::nullopt, {}, true}));
  page.add(new NextBox({kOutside, kOutside, [] {}, false}));
  return page.done();
}};

const ScreenState kRunButtons{"parts/run-buttons", [](ScreenContext&) {
  StatePage page;
  // Text buttons, then outlined ones: Start and Pause, then Resume and Pausing….
  for (bool outlined : {false, true}) {
    auto* first = new QHBoxLayout;
    // The first flag says running, the second paused: neither gives Start, running alone gives
    // Pause, and paused alone gives Resume.
    first->addWidget(new RunButton(false, false, {}, outlined));
    first->addWidget(new RunButton(true, false, {}, outlined));
    first->addStretch();
    page.column->addLayout(first);
    auto* second = new QHBoxLayout;
    second->addWidget(new RunButton(false, true, {}, outlined));
    auto* pausing = new RunButton(true, false, {}, outlined);
    // No argument of the constructor gives the Pausing look; it is reached by clicking a button
    // that offers Pause. The action is empty, so the click stops nothing.
    pausing->click();
    second->addWidget(pausing);
    second->addStretch();
    page.column->addLayout(second);
  }
  return page.done();
}};

const ScreenState kWelcome{"pages/welcome", [](ScreenContext&) {
  return std::unique_ptr<QWidget>(std::make_unique<MainWindow>());
}, QSize(560, 620)};

// The window with the card of that name opened.
std::unique_ptr<QWidget> withCardOpened(const QString& name) {
  auto window = std::make_unique<MainWindow>();
  // The card is looked up by its object name, so the names given by the states below must match
  // those the window sets, letter for letter.
  auto* card = window->findChild<OpenableCard*>(name);
  // Without this, a renamed card would end in a call through a null pointer; the exception names
  // the cause.
  if (!card) throw std::runtime_error("no such card");
  card->open();
  return std::unique_ptr<QWidget>(std::move(window));
}

const ScreenState kTerms{"pages/legal-terms", [](ScreenContext&) {
  return withCardOpened(QStringLiteral("legal:Terms of use"));
}, QSize(560, 620)};

const ScreenState kPrivacy{"pages/legal-privacy", [](ScreenContext&) {
  return withCardOpened(QStringLiteral("legal:Privacy policy"));
}, QSize(560, 620)};

// The typeset guide's first two pages side by side, as a reader sees them.
const ScreenState kGuidePages{"guide/pages", [](ScreenContext&) {
  QPdfDocument document;
  if (document.load(QuickGuide::assetPath()) != QPdfDocument::Error::None) throw std::runtime_error("no guide");
  auto screen = std::make_unique<QWidget>();
  auto* row = new QHBoxLayout(screen.get());
  // The smaller of the two numbers is taken, so a guide of one page gives one picture and no page
  // past the end is asked for.
  for (int page = 0; page < std::min(2, document.pageCount()); ++page) {
    auto* picture = new QLabel;
    // Each page is rendered to a fixed size, and two of them take 1190 of the state's 1220 in
    // width, which leaves 30 for margins and spacing. The pixmap holds its own pixels, so the
    // labels outlive the document, which ends with this function.
    picture->setPixmap(QPixmap::fromImage(document.render(page, QSize(595, 842))));
    row->addWidget(picture);
  }
  return screen;
}, QSize(1220, 0)};

}  // namespace
}  // namespace cartolan::test
