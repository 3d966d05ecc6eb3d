// File handling, its auto-index card and the indexing screen in the shell the
// program makes, over a real library whose reads report as they go: a press
// whose release comes after an index notification still lands, and no
// control moves under the pointer (geometry taken in window coordinates
// before and after notifications, and in the frame drawn right after one).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "data/settings_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"
#include "index/pass_b_runner.h"
#include "support/file_handling_shell.h"
#include "support/fixtures.h"
#include "support/gated_documents.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/setup_settled.h"
#include "support/test_keyring.h"
#include "support/troubled_library.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/next_box.h"
#include "ui/kit/openable_card.h"
#include "ui/kit/run_button.h"
#include "ui/setup/deep_read_panel.h"
#include "ui/setup/index_library_card.h"
#include "ui/setup/indexing_screen.h"
#include "ui/setup/setup_screen.h"
#include "ui/setup/stage_row.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan {
namespace {

using test::findByName;
using test::IndexState;
using test::waitUntil;

// Where every shown button of `root` stands, in the window's coordinates.
QMap<QAbstractButton*, QRect> placesOf(QWidget* root) {
  QMap<QAbstractButton*, QRect> places;
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
    if (button->isVisible())
      places.insert(button, QRect(button->mapTo(root->window(), QPoint(0, 0)), button->size()));
  return places;
}

// The buttons of `before` that went, were hidden or moved, by name.
std::string moved(const QMap<QPointer<QAbstractButton>, QRect>& before, QWidget* root) {
  QStringList out;
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    QAbstractButton* button = it.key();
    const QString name = it.key() ? it.key()->objectName() + QLatin1Char('"') + it.key()->text() + QLatin1Char('"')
                                  : QStringLiteral("(deleted)");
    if (!button) {
      out << QStringLiteral("deleted");
      continue;
    }
    if (!button->isVisible()) {
      out << name + QStringLiteral(" hidden");
      continue;
    }
    const QRect now(button->mapTo(root->window(), QPoint(0, 0)), button->size());
    if (now.topLeft() != it.value().topLeft())
      out << name + QStringLiteral(" from (%1, %2) to (%3, %4)")
                        .arg(it.value().x())
                        .arg(it.value().y())
                        .arg(now.x())
                        .arg(now.y());
  }
  return out.join(QStringLiteral(", ")).toStdString();
}

QMap<QPointer<QAbstractButton>, QRect> guarded(const QMap<QAbstractButton*, QRect>& places) {
  QMap<QPointer<QAbstractButton>, QRect> out;
  for (auto it = places.cbegin(); it != places.cend(); ++it) out.insert(QPointer<QAbstractButton>(it.key()), it.value());
  return out;
}

// What a frame drawn now would lay out: the layouts' pending requests, and
// nothing else posted (a queued show would come after the frame).
void layOutAsAFrameWould() { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); }

// Where a control stands in its window at every turn of the event loop, as a
// frame would draw it (a frame is drawn once the layouts asked for, and those
// they ask for in turn, have run: its request comes after them), while it
// lives and is shown: every place other than the first one seen.
class PlaceWatch {
 public:
  explicit PlaceWatch(QWidget* control) : m_control(control), m_first(place()) {
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
    m_timer.start();
  }

  // The places it moved to, "y=… (text)", in order; empty when it held
  // still: at the same height, and over the point the pointer rests on (its
  // first centre: a new label may make it wider or narrower).
  std::string moves() {
    look();
    return m_moves.join(QStringLiteral(", ")).toStdString();
  }
  QPoint first() const { return m_first.topLeft(); }

 private:
  QRect place() const {
    return m_control ? QRect(m_control->mapTo(m_control->window(), QPoint(0, 0)), m_control->size()) : QRect();
  }
  void look() {
    for (int pass = 0; pass < 8; ++pass) layOutAsAFrameWould();
    if (!m_control || !m_control->isVisible()) return;
    const QRect now = place();
    if (now.y() == m_first.y() && now.contains(m_first.center())) return;
    const auto* button = qobject_cast<QAbstractButton*>(m_control.data());
    const QString seen = QStringLiteral("x=%1..%2 y=%3 (%4)")
                             .arg(now.left())
                             .arg(now.right())
                             .arg(now.y())
                             .arg(button ? button->text() : QString());
    if (m_moves.isEmpty() || m_moves.last() != seen) m_moves << seen;
  }

  QPointer<QWidget> m_control;
  QRect m_first;
  QStringList m_moves;
  QTimer m_timer;
};

// Where the widget under a resting pointer and the parts shown inside it
// stand on the screen (their top-left corners in global coordinates) at every
// turn of the event loop, as a frame would draw them, while they live and are
// shown. The widget is the one found at the point once a click's own changes
// are laid out: the button clicked, or the box or card it stood in when the
// click hid it. Their first places are those the user saw before the click.
class ScreenPlaceWatch {
 public:
  // Takes the places of what is shown before the click on the centre of
  // `target`, in the frame the user sees: the pointer has come to rest there,
  // and what it set going is done.
  explicit ScreenPlaceWatch(QWidget* target) : m_window(target->window()) {
    QCoreApplication::sendPostedEvents();
    for (int pass = 0; pass < 8; ++pass) layOutAsAFrameWould();
    m_at = target->mapTo(m_window, target->rect().center());
    for (QWidget* widget : m_window->findChildren<QWidget*>())
      if (widget->isVisible()) m_before.append({widget, widget->mapToGlobal(QPoint(0, 0))});
  }

  // After the click: finds the widget under the point, and watches it.
  void start() {
    QCoreApplication::sendPostedEvents();
    for (int pass = 0; pass < 8; ++pass) layOutAsAFrameWould();
    m_widget = m_window->childAt(m_at);
    if (!m_widget) return;
    QList<QWidget*> parts{m_widget};
    for (QWidget* part : m_widget->findChildren<QWidget*>())
      if (part->isVisible()) parts << part;
    for (QWidget* part : parts) {
      QPoint first = part->mapToGlobal(QPoint(0, 0));
      for (const auto& [widget, place] : std::as_const(m_before))
        if (widget == part) first = place;
      m_parts.append({part, first});
    }
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
    m_timer.start();
    look();
  }

  // "<part> x=… y=…" for each place a part moved to, in order; empty when
  // all held still.
  std::string moves() {
    look();
    return m_moves.join(QStringLiteral(", ")).toStdString();
  }
  // The widget watched and its first place, for messages.
  std::string what() const {
    if (!m_widget) return "<nothing>";
    return QStringLiteral("%1 first at y=%2").arg(nameOf(m_widget)).arg(m_parts.value(0).second.y()).toStdString();
  }

 private:
  static QString nameOf(const QWidget* widget) {
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    return QStringLiteral("%1 %2 \"%3\"")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
             button ? button->text() : test::visibleTextOf(widget));
  }
  void look() {
    for (int pass = 0; pass < 8; ++pass) layOutAsAFrameWould();
    const QPoint pointer = m_window->mapToGlobal(m_at);
    for (const auto& [part, first] : std::as_const(m_parts)) {
      if (!part || !part->isVisible()) continue;
      // At the same height, and the widget under the pointer still under it
      // (a new label may make a button wider or narrower).
      const QPoint now = part->mapToGlobal(QPoint(0, 0));
      if (now.y() == first.y() && (part != m_widget || QRect(now, part->size()).contains(pointer))) continue;
      const QString seen = QStringLiteral("%1 x=%2 y=%3").arg(nameOf(part)).arg(now.x()).arg(now.y());
      if (!m_moves.contains(seen)) m_moves << seen;
    }
  }

  QWidget* m_window;
  QPoint m_at;
  QList<std::pair<QPointer<QWidget>, QPoint>> m_before;
  QPointer<QWidget> m_widget;
  QList<std::pair<QPointer<QWidget>, QPoint>> m_parts;  // the widget first
  QStringList m_moves;
  QTimer m_timer;
};

// Where everything a user can aim at in the window's view stands (every
// shown button, and the rows of the auto-index card), at every turn of the
// event loop as a frame would draw it, while `going` holds: the places more
// than a few pixels away from the first one, or no longer over its centre.
class ViewPlacesWatch {
 public:
  static constexpr int kFewPixels = 3;

  ViewPlacesWatch(QScrollArea* scroll, std::function<bool()> going) : m_going(std::move(going)) {
    for (int pass = 0; pass < 8; ++pass) layOutAsAFrameWould();
    QWidget* window = scroll->window();
    const QRect view(scroll->viewport()->mapTo(window, QPoint(0, 0)), scroll->viewport()->size());
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (!widget->isVisible() || !(qobject_cast<QAbstractButton*>(widget) || qobject_cast<StageRow*>(widget)))
        continue;
      const QRect place(widget->mapTo(window, QPoint(0, 0)), widget->size());
      if (view.intersects(place)) m_first.append({widget, place});
    }
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
    m_timer.start();
  }

  // "<name> "<text>" y=… → y=…" for each place a control moved to, in order;
  // empty when all held still.
  std::string moves() {
    look();
    return m_moves.join(QStringLiteral(", ")).toStdString();
  }
  int watched() const { return int(m_first.size()); }

 private:
  void look() {
    if (m_ended || !m_going()) {
      m_ended = true;
      return;
    }
    for (int pass = 0; pass < 8; ++pass) layOutAsAFrameWould();
    for (const auto& [widget, first] : std::as_const(m_first)) {
      if (!widget || !widget->isVisible()) continue;
      const QRect now(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
      if (std::abs(now.y() - first.y()) <= kFewPixels && now.contains(first.center())) continue;
      const auto* button = qobject_cast<QAbstractButton*>(widget.data());
      const QString seen = QStringLiteral("%1 \"%2\" (%3, %4) to (%5, %6)")
                               .arg(QString::fromLatin1(widget->metaObject()->className()),
                                    button ? button->text() : test::visibleTextOf(widget))
                               .arg(first.x())
                               .arg(first.y())
                               .arg(now.x())
                               .arg(now.y());
      if (!m_moves.contains(seen)) m_moves << seen;
    }
  }

  std::function<bool()> m_going;
  bool m_ended = false;
  QList<std::pair<QPointer<QWidget>, QRect>> m_first;
  QStringList m_moves;
  QTimer m_timer;
};

class HoldingStillTest : public test::FileHandlingShell {
 protected:
  // The quick read goes through the gate too.
  SetupScreen& open(QSize size = QSize(560, 2200)) {
    SetupScreen& screen = openFileHandling(size, true);
    // Every notification makes the manual cards, as the first of a run does.
    screen.setManualGap(std::chrono::milliseconds(0));
    return screen;
  }

  // The screen as the user sees it once it has settled: the sync key card
  // above the auto-index card has asked whether this device is signed in,
  // and says what follows (until then it takes no room).
  void settled(SetupScreen& screen) {
    EXPECT_TRUE(waitUntil([&] {
      auto* keyLine = findByName<QLabel>(&screen, QStringLiteral("key-line"));
      return keyLine && keyLine->isVisible();
    })) << "the sync key card came";
    QCoreApplication::processEvents();
  }

  // A quick read reporting and a deep read reporting: one notification of
  // each, with the deferred deletions a frame would see handled.
  void notify() {
    Q_EMIT controller->changed();
    if (PassBRunner* deep = shell->deepRunner()) Q_EMIT deep->changed();
    layOutAsAFrameWould();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A note read already and two one-page scans waiting for the quick read,
  // held at their pages, which draw nothing.
  void addTwoScansToRead() {
    library.addFile({.name = QStringLiteral("Notes.txt"), .passages = {QStringLiteral("North")}});
    for (const QString& name : {QStringLiteral("Atlas.pdf"), QStringLiteral("Chart.pdf")}) {
      const qint64 id = library.addFile({.name = name, .state = IndexState::pending});
      ASSERT_TRUE(test::makeScannedPdf(library.pathOf(id), {QStringLiteral("Harbour lights")}));
      library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(id)).size(), id);
    }
    documents->gated = true;
    documents->render = test::GatedDocuments::Render::none;
  }

  // Presses `target`, lets notifications come, and releases it: the press
  // must find the same widget.
  void straddle(QAbstractButton* target, const char* what) {
    ASSERT_NE(target, nullptr) << what;
    ASSERT_TRUE(target->isVisible() && target->isEnabled()) << what;
    QPointer<QAbstractButton> held(target);
    QTest::mousePress(target, Qt::LeftButton, {}, target->rect().center());
    for (int i = 0; i < 3; ++i) notify();
    ASSERT_TRUE(held && held->isVisible()) << what << " went with a notification";
    QTest::mouseRelease(held, Qt::LeftButton, {}, held->rect().center());
  }
};

// The quick read of a PDF held at its cover, reporting: nothing of File
// handling is made again or moves, not even for the frame drawn right after a
// notification ("What gets indexed" once went blank for one, and everything
// below it jumped up by its height).
TEST_F(HoldingStillTest, WhileTheQuickReadReportsNoControlOfFileHandlingMovesOrGoes) {
  library.addFile({.name = QStringLiteral("Notes.txt"), .passages = {QStringLiteral("North")}});
  const qint64 atlas = library.addFile({.name = QStringLiteral("Atlas.pdf"), .state = IndexState::pending});
  ASSERT_TRUE(test::makeScannedPdf(library.pathOf(atlas), {QStringLiteral("Harbour lights at night")}));
  library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(atlas)).size(), atlas);
  documents->gated = true;
  documents->render = test::GatedDocuments::Render::none;
  SetupScreen& screen = open();
  auto reading = controller->startIndexing(nullptr);
  ASSERT_TRUE(waitUntil([&] { return controller->progress().phase == IndexPhase::indexing && documents->waiting > 0; }));
  // The counts the run's start asked for, read beside the window, are in.
  ASSERT_TRUE(waitUntil([&] { return !screen.libraryCard()->readingBeside(); }));
  // Those counts may have been read before the run claimed the file, and the
  // card reads them again once its pause between reads is over, which on a
  // busy machine falls among the notifications below: the run's own counts
  // are read first, so that the notifications change nothing the card shows.
  QTest::qWait(int(IndexLibraryCard::kReadEveryMs) + 100);
  Q_EMIT controller->changed();
  ASSERT_TRUE(waitUntil([&] { return !screen.libraryCard()->readingBeside(); }));
  layOutAsAFrameWould();
  QCoreApplication::processEvents();

  const QMap<QPointer<QAbstractButton>, QRect> before = guarded(placesOf(&screen));
  ASSERT_NE(findByName(cardContent(QStringLiteral("What gets indexed")), QStringLiteral("cover-images")), nullptr);
  for (int i = 0; i < 5; ++i) {
    Q_EMIT controller->changed();
    layOutAsAFrameWould();
    EXPECT_EQ(moved(before, &screen), "") << "in the frame after notification " << i;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(moved(before, &screen), "") << "once the events are handled";

  documents->gated = false;
  documents->release(QStringLiteral("Atlas.pdf"));
  test::runTask(std::move(reading));
}

// A press and release that span notifications of a quick and a deep read, on
// the cover switch and on Deep indexing's Pause, each does what it says.
TEST_F(HoldingStillTest, APressThatSpansNotificationsOfTheReadsLands) {
  library.addFile({.name = QStringLiteral("Notes.txt"), .passages = {QStringLiteral("North")}});
  library.addFile({.name = QStringLiteral("Atlas.pdf"), .state = IndexState::quickRead, .pages = 2});
  documents->gated = true;
  SetupScreen& screen = open();
  ASSERT_TRUE(screen.coverImages());

  // The deep read, started from its card, held at the PDF's first page.
  auto* deepButton = cardContent(QStringLiteral("Deep indexing"))->findChild<RunButton*>();
  ASSERT_NE(deepButton, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deepButton->isVisible(); }));
  test::click(deepButton);
  ASSERT_TRUE(waitUntil([&] { return shell->deepRunner() && shell->deepRunner()->progress().running; }, 30000));
  ASSERT_TRUE(waitUntil([&] {
    auto* deep = qobject_cast<DeepReadPanel*>(cardContent(QStringLiteral("Deep indexing")));
    return deep && deep->busy();
  }));

  straddle(findByName<QAbstractButton>(cardContent(QStringLiteral("What gets indexed")), QStringLiteral("cover-images")),
           "the cover switch");
  EXPECT_TRUE(waitUntil([&] { return !screen.coverImages(); })) << "the switch turned cover images off";

  straddle(cardContent(QStringLiteral("Deep indexing"))->findChild<RunButton*>(), "Deep indexing's Pause");
  documents->gated = false;
  documents->release(QStringLiteral("Atlas.pdf"));
  ASSERT_TRUE(waitUntil([&] { return !shell->deepRunner()->progress().running; }, 30000));
  EXPECT_TRUE(shell->deepRunner()->stopped()) << "the press stopped the deep read";

}

// A folder's menu opened while a pass reports stays open on its row, and its
// entry runs on the folder.
TEST_F(HoldingStillTest, AFoldersMenuOpenAcrossANotificationStillRuns) {
  library.addFile({.name = QStringLiteral("Notes.txt"), .passages = {QStringLiteral("North")}});
  const qint64 grant = library.db().queryInteger("SELECT min(id) FROM folder_grant");
  SetupScreen& screen = open();
  test::runTask(controller->surveyGrant(grant, library.grantPath(grant)));
  screen.redraw([&] { screen.refreshReads(); });
  ASSERT_TRUE(test::waitUntil([&] { return test::settled(screen); }));
  auto* more = findByName<QToolButton>(&screen, QStringLiteral("folder-menu:%1").arg(grant));
  ASSERT_NE(more, nullptr);
  QPointer<QToolButton> held(more);
  bool openAcross = false;
  // The menu runs its own loop from the press: the notification comes from
  // inside it, once the menu is up.
  QTimer inside;
  inside.setInterval(10);
  QObject::connect(&inside, &QTimer::timeout, &screen, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    inside.stop();
    // A survey elsewhere changes the folder's count.
    library.db().execute("UPDATE folder_grant SET file_count = 7 WHERE id = ?", grant);
    notify();
    openAcross = held && held->isVisible() && QApplication::activePopupWidget() == menu;
    menu->setActiveAction(menu->actions().value(0));  // "Look again"
    QTest::keyClick(menu, Qt::Key_Return);
  });
  inside.start();
  QTest::mousePress(more, Qt::LeftButton, {}, more->rect().center());
  if (held) QTest::mouseRelease(held, Qt::LeftButton, {}, held->rect().center());
  EXPECT_TRUE(openAcross) << "the menu and its button outlived the notification";
  // "Look again" walked the folder: its count is the folder's own again.
  ASSERT_TRUE(waitUntil([&] {
    return !screen.isBusy() && library.db().queryInteger("SELECT file_count FROM folder_grant WHERE id = ?", grant) == 1;
  }));
}

// A click on Deep indexing's Start gives it the focus; the card's change at
// the next notification keeps the page where it is scrolled.
TEST_F(HoldingStillTest, TheRunButtonsKeepTheFocusAndThePageItsScroll) {
  library.addFile({.name = QStringLiteral("Notes.txt"), .passages = {QStringLiteral("North")}});
  library.addFile({.name = QStringLiteral("Atlas.pdf"), .state = IndexState::quickRead, .pages = 2});
  documents->gated = true;
  SetupScreen& screen = open(QSize(560, 700));
  auto* scroll = screen.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  auto* button = cardContent(QStringLiteral("Deep indexing"))->findChild<RunButton*>();
  ASSERT_NE(button, nullptr);
  scroll->ensureWidgetVisible(button, 0, 200);
  QCoreApplication::processEvents();
  const int scrolled = scroll->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 300) << "the deep card lies below the first screen";
  button->setFocus(Qt::MouseFocusReason);
  test::click(button);
  ASSERT_TRUE(waitUntil([&] { return shell->deepRunner() && shell->deepRunner()->progress().running; }, 30000));
  for (int i = 0; i < 3; ++i) notify();
  QCoreApplication::processEvents();
  EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
  EXPECT_EQ(QApplication::focusWidget(), cardContent(QStringLiteral("Deep indexing"))->findChild<RunButton*>());
}

// On the auto-index card, the pointer resting on Start while the run it
// started begins, reads and ends: the lines that go keep their room, so no
// other control comes under the pointer.
TEST_F(HoldingStillTest, AfterStartNoOtherControlOfTheCardComesUnderThePointer) {
  library.addFile({.name = QStringLiteral("Notes.txt"), .passages = {QStringLiteral("North")}});
  library.addFile({.name = QStringLiteral("Broken.pdf"), .state = IndexState::failed,
                   .failure = QStringLiteral("The file is damaged.")});
  library.addFile({.name = QStringLiteral("Waiting.txt"), .state = IndexState::pending,
                   .passages = {QStringLiteral("South")}});
  SetupScreen& screen = open();
  IndexLibraryCard* card = screen.libraryCard();
  ASSERT_NE(card, nullptr);
  auto* next = card->findChild<NextBox*>();
  QPushButton* start = next->button();
  ASSERT_TRUE(start->isVisible()) << test::visibleTexts(card).join(" | ").toStdString();
  const QPoint at = start->mapTo(&window, start->rect().center());
  QTest::mouseMove(start, start->rect().center());
  PlaceWatch startWatch(start);
  QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
  ASSERT_TRUE(waitUntil([&] { return shell->pipeline().stage().has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return !shell->pipeline().stage().has_value(); }, 60000));
  QCoreApplication::processEvents();
  // The run's outcome came in above the button: the button stayed where the
  // pointer is, at every frame and as the next step it offers now.
  EXPECT_TRUE(start->isVisible()) << test::visibleTexts(card).join(" | ").toStdString();
  EXPECT_EQ(startWatch.moves(), "") << test::visibleTexts(card).join(" | ").toStdString();

  QWidget* under = window.childAt(at);
  auto* control = qobject_cast<QAbstractButton*>(under);
  EXPECT_TRUE(!control || control == start) << "under the pointer now: " << control->objectName().toStdString() << " \""
                                            << control->text().toStdString() << '"';

  // The pointer leaves: the card may close up again.
  QTest::mouseMove(&window, QPoint(2, 2));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(card, &leave);
  EXPECT_EQ(card->minimumHeight(), 0);
}

// The pointer resting on Deep indexing's Start as the deep read it starts
// reads, reports and ends: the cards above it change (the auto-index card's
// next step gives up its Resume while another pass runs, the counts move),
// and the button, Pause meanwhile, stays where the pointer is at every frame.
TEST_F(HoldingStillTest, WhileTheDeepReadReportsItsButtonHoldsStillUnderThePointer) {
  library.addFile({.name = QStringLiteral("Notes.txt"), .passages = {QStringLiteral("North")}});
  for (const QString& name : {QStringLiteral("Atlas.pdf"), QStringLiteral("Chart.pdf")}) {
    const qint64 id = library.addFile({.name = name, .state = IndexState::quickRead, .pages = 2});
    ASSERT_TRUE(test::makeScannedPdf(library.pathOf(id), {QStringLiteral("Harbour lights"), QStringLiteral("Night")}));
    library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(id)).size(), id);
  }
  // Pages that cannot be drawn: the files end without text, quickly.
  documents->gated = true;
  documents->render = test::GatedDocuments::Render::none;
  SetupScreen& screen = open();
  IndexLibraryCard* card = screen.libraryCard();
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->findChild<NextBox*>()->button()->isVisible())
      << "the card offers its own Resume: " << test::visibleTexts(card).join(" | ").toStdString();
  auto* button = cardContent(QStringLiteral("Deep indexing"))->findChild<RunButton*>();
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(waitUntil([&] { return button->isVisible(); }));
  QTest::mouseMove(button, button->rect().center());
  PlaceWatch watch(button);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  ASSERT_TRUE(waitUntil([&] { return shell->deepRunner() && shell->deepRunner()->progress().running; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return documents->waiting > 0; }, 30000));
  for (int i = 0; i < 3; ++i) notify();
  card->readNow();
  documents->gated = false;
  for (const QString& name : {QStringLiteral("Atlas.pdf"), QStringLiteral("Chart.pdf")}) documents->release(name);
  ASSERT_TRUE(waitUntil([&] { return !shell->deepRunner()->progress().running; }, 30000));
  QCoreApplication::processEvents();
  EXPECT_EQ(watch.moves(), "") << "first at y=" << watch.first().y();
  EXPECT_EQ(cardContent(QStringLiteral("Deep indexing"))->findChild<RunButton*>(), button) << "the same button";
}

// A pause of the deep read asked for from its card takes a moment (the file
// being read stops before its next page): File handling left and opened again
// meanwhile offers no Pause to press again, only "Pausing…", then Resume.
TEST_F(HoldingStillTest, FileHandlingOpenedAgainDuringAPauseSaysPausing) {
  library.addFile({.name = QStringLiteral("Notes.txt"), .passages = {QStringLiteral("North")}});
  const qint64 atlas = library.addFile({.name = QStringLiteral("Atlas.pdf"), .state = IndexState::quickRead, .pages = 2});
  // Scanned: its pages are drawn for recognition, and held at the gate.
  ASSERT_TRUE(test::makeScannedPdf(library.pathOf(atlas), {QStringLiteral("Harbour lights"), QStringLiteral("Night watch")}));
  library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(atlas)).size(), atlas);
  documents->gated = true;
  open();
  const auto deepButton = [this] {
    QWidget* content = cardContent(QStringLiteral("Deep indexing"));
    return content ? content->findChild<RunButton*>() : nullptr;
  };
  ASSERT_TRUE(waitUntil([&] { return deepButton() && deepButton()->isVisible(); }));
  test::click(deepButton());
  ASSERT_TRUE(waitUntil([&] { return shell->deepRunner() && shell->deepRunner()->progress().running; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return documents->waiting > 0; }, 30000)) << "the read is held at a page";
  ASSERT_TRUE(waitUntil([&] { return deepButton()->text() == QStringLiteral("Pause"); }));
  test::click(deepButton());
  EXPECT_EQ(deepButton()->text(), QStringLiteral("Pausing…"));
  ASSERT_TRUE(shell->deepRunner()->progress().running) << "the pause has not been taken yet";

  for (int visit = 0; visit < 2; ++visit) {
    shell->showView(ShellView::home);
    shell->showView(ShellView::setup);
    ASSERT_TRUE(waitUntil([&] { return screen() && screen()->isVisible(); }));
    if (screen()->manualSection() && !screen()->manualSection()->isExpanded())
      test::click(screen()->manualSection()->header());
    ASSERT_TRUE(waitUntil([&] { return deepButton() && deepButton()->isVisible(); }));
    EXPECT_EQ(deepButton()->text(), QStringLiteral("Pausing…")) << "visit " << visit;
    EXPECT_FALSE(deepButton()->isEnabled()) << "visit " << visit;
    notify();
    EXPECT_EQ(deepButton()->text(), QStringLiteral("Pausing…")) << "after a notification, visit " << visit;
  }

  documents->gated = false;
  documents->release(QStringLiteral("Atlas.pdf"));
  ASSERT_TRUE(waitUntil([&] { return !shell->deepRunner()->progress().running; }, 30000));
  EXPECT_TRUE(shell->deepRunner()->stopped());
  // Paused: Start or Resume, by what was read before the pause.
  ASSERT_TRUE(waitUntil([&] {
    return deepButton() && !deepButton()->isRunning() && !deepButton()->isPausing();
  })) << deepButton()->text().toStdString();
  EXPECT_TRUE(deepButton()->isEnabled());
}

// Pause and Resume on the auto-index card, as a user does them: the pointer
// on the button, a click, then the pointer resting on the next control. The
// keyboard focus goes from Pause to the Resume that replaces it and back,
// never to the model download below them; and the cover switch the pointer
// goes on to rests where it is.
TEST_F(HoldingStillTest, PauseAndResumeLeaveThePointersControlAndTheFocusWhereAUserExpects) {
  ASSERT_NO_FATAL_FAILURE(addTwoScansToRead());
  SetupScreen& screen = open(QSize(560, 1000));
  settled(screen);
  auto* scroll = screen.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  IndexLibraryCard* card = screen.libraryCard();
  ASSERT_NE(card, nullptr);
  QPushButton* next = card->findChild<NextBox*>()->button();
  auto* pause = findByName<RunButton>(card, QStringLiteral("card-pause"));
  auto* getModel = findByName<QPushButton>(card, QStringLiteral("note-get-model"));
  ASSERT_NE(pause, nullptr);
  ASSERT_NE(getModel, nullptr);
  ASSERT_TRUE(next->isVisible()) << test::visibleTexts(card).join(" | ").toStdString();
  ASSERT_TRUE(getModel->isVisible()) << "no meaning model here: the download is offered";
  // The page scrolled so that the card's next step is in view.
  scroll->ensureWidgetVisible(next, 0, 120);
  QCoreApplication::processEvents();
  const auto focusName = [] {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return std::string("<none>");
    const auto* button = qobject_cast<QAbstractButton*>(focus);
    return (focus->objectName() + QLatin1Char(' ') + (button ? button->text() : QString())).toStdString();
  };
  const auto clickAsAUser = [&](QAbstractButton* button) {
    QTest::mouseMove(button, button->rect().center());
    button->setFocus(Qt::MouseFocusReason);  // as the press gives it in a window that has the focus
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  };

  // Start, then Pause while the first scan is held at its page.
  clickAsAUser(next);
  ASSERT_TRUE(waitUntil([&] { return documents->waiting > 0; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return pause->isVisible() && pause->isEnabled(); }));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    clickAsAUser(pause);
    documents->gated = false;
    for (const QString& name : documents->opens.keys()) documents->release(name);
    ASSERT_TRUE(waitUntil([&] { return !shell->pipeline().stage().has_value(); }, 60000));
    QCoreApplication::processEvents();
    if (shell->pipeline().end() != PipelineEnd::pausedByYou) {
      ASSERT_GT(round, 0) << "the first pause came before the end";
      break;  // the second run read everything before its pause was taken
    }
    ASSERT_TRUE(next->isVisible()) << test::visibleTexts(card).join(" | ").toStdString();
    EXPECT_EQ(next->text(), QStringLiteral("Resume"));
    EXPECT_EQ(QApplication::focusWidget(), next) << "after Pause the focus is on " << focusName();

    // Resume, and the pointer rests where it clicked, or goes on to the cover
    // switch and rests there.
    documents->gated = true;
    auto* cover = findByName<QAbstractButton>(cardContent(QStringLiteral("What gets indexed")),
                                              QStringLiteral("cover-images"));
    ASSERT_NE(cover, nullptr);
    QTest::mouseMove(next, next->rect().center());
    std::optional<ScreenPlaceWatch> watch;
    watch.emplace(next);
    clickAsAUser(next);
    if (round == 1) {
      QTest::mouseMove(cover, cover->rect().center());
      watch.emplace(cover);
    }
    watch->start();
    ASSERT_TRUE(waitUntil([&] { return shell->pipeline().stage().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return pause->isVisible(); }));
    EXPECT_EQ(QApplication::focusWidget(), pause) << "after Resume the focus is on " << focusName();
    ASSERT_TRUE(waitUntil([&] { return documents->waiting > 0 || !shell->pipeline().stage(); }, 30000));
    QTest::qWait(300);
    EXPECT_EQ(watch->moves(), "") << "under the pointer: " << watch->what();
    if (!shell->pipeline().stage()) break;
  }
  EXPECT_NE(QApplication::focusWidget(), getModel);
}

// Pause and Resume clicked on the shown, active window as a pointer clicks
// (through the window, which gives the focus as the press's own), then Space:
// it presses the control that replaced the one clicked, Resume after Pause
// and Pause after Resume, never the model download below them; also when the
// pause is taken while the user is in another window.
TEST_F(HoldingStillTest, SpaceAfterPauseOrResumePressesItsReplacement) {
  ASSERT_NO_FATAL_FAILURE(addTwoScansToRead());
  SetupScreen& screen = open(QSize(560, 1000));
  settled(screen);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* scroll = screen.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  IndexLibraryCard* card = screen.libraryCard();
  ASSERT_NE(card, nullptr);
  QPushButton* next = card->findChild<NextBox*>()->button();
  auto* pause = findByName<RunButton>(card, QStringLiteral("card-pause"));
  auto* getModel = findByName<QPushButton>(card, QStringLiteral("note-get-model"));
  ASSERT_NE(pause, nullptr);
  ASSERT_NE(getModel, nullptr);
  ASSERT_TRUE(getModel->isVisible()) << "no meaning model here: the download is offered";
  scroll->ensureWidgetVisible(next, 0, 120);
  QCoreApplication::processEvents();
  QWindow* handle = window.windowHandle();
  ASSERT_NE(handle, nullptr);
  const auto clickThroughTheWindow = [&](QAbstractButton* button) {
    const QPoint at = button->mapTo(&window, button->rect().center());
    QTest::mouseMove(handle, at);
    QTest::mouseClick(handle, Qt::LeftButton, {}, at);
  };
  const auto focusName = [] {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return std::string("<none>");
    const auto* button = qobject_cast<QAbstractButton*>(focus);
    return (focus->objectName() + QLatin1Char(' ') + (button ? button->text() : QString())).toStdString();
  };
  const auto downloadOpened = [&] {
    for (QWidget* page : window.findChildren<QWidget*>(QStringLiteral("modelDownload")))
      if (page->isVisible()) return true;
    return false;
  };
  const auto space = [&] { QTest::keyClick(handle, Qt::Key_Space); };
  const auto pausedByYou = [&] {
    documents->gated = false;
    for (const QString& name : documents->opens.keys()) documents->release(name);
    EXPECT_TRUE(waitUntil([&] { return !shell->pipeline().stage().has_value(); }, 60000));
    QCoreApplication::processEvents();
    return shell->pipeline().end() == PipelineEnd::pausedByYou;
  };

  // Start, pressed on the button itself: the first press the test sends
  // through the offscreen window can go astray before the window has taken
  // the pointer's arrival. Pause and Resume below go through the window.
  QTest::mouseMove(next, next->rect().center());
  QTest::mouseClick(next, Qt::LeftButton, {}, next->rect().center());
  ASSERT_TRUE(waitUntil([&] { return documents->waiting > 0; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return pause->isVisible() && pause->isEnabled(); }));

  // Pause with the pointer, and the user goes to another window while the
  // pause is taken; back in this one, Space resumes.
  clickThroughTheWindow(pause);
  QWidget elsewhere;
  elsewhere.resize(200, 100);
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  ASSERT_TRUE(pausedByYou()) << "the pause came before the end";
  elsewhere.hide();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(next->isVisible() && next->text() == QStringLiteral("Resume"));
  EXPECT_EQ(QApplication::focusWidget(), next) << "after Pause the focus is on " << focusName();
  documents->gated = true;
  space();
  EXPECT_TRUE(waitUntil([&] { return shell->pipeline().stage().has_value(); })) << "Space resumed";
  EXPECT_FALSE(downloadOpened()) << "Space opened the model download";
  ASSERT_TRUE(waitUntil([&] { return documents->waiting > 0 || !shell->pipeline().stage(); }, 30000));
  if (!shell->pipeline().stage()) return;  // the run read everything before Space could pause it

  // Space again, on Pause now: the run pauses.
  ASSERT_TRUE(waitUntil([&] { return pause->isVisible() && pause->isEnabled(); }));
  EXPECT_EQ(QApplication::focusWidget(), pause) << "after Resume the focus is on " << focusName();
  space();
  EXPECT_TRUE(shell->pipeline().pauseRequested()) << "Space paused";
  EXPECT_FALSE(downloadOpened()) << "Space opened the model download";
  if (!pausedByYou()) return;

  // Resume with the pointer; Space then pauses.
  ASSERT_TRUE(waitUntil([&] { return next->isVisible() && next->text() == QStringLiteral("Resume"); }));
  documents->gated = true;
  clickThroughTheWindow(next);
  ASSERT_TRUE(waitUntil([&] { return shell->pipeline().stage().has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return documents->waiting > 0 || !shell->pipeline().stage(); }, 30000));
  if (!shell->pipeline().stage()) return;
  ASSERT_TRUE(waitUntil([&] { return pause->isVisible() && pause->isEnabled(); }));
  EXPECT_EQ(QApplication::focusWidget(), pause) << "after Resume the focus is on " << focusName();
  space();
  EXPECT_TRUE(shell->pipeline().pauseRequested()) << "Space paused";
  EXPECT_FALSE(downloadOpened()) << "Space opened the model download";
}

// A run started and resumed with the keyboard, then left to end by itself:
// Pause goes, the next step offers the model download, and the focus does not
// go to it; Space then starts nothing (neither the download nor a run).
TEST_F(HoldingStillTest, SpaceAfterARunEndsByItselfStartsNothing) {
  ASSERT_NO_FATAL_FAILURE(addTwoScansToRead());
  SetupScreen& screen = open(QSize(560, 1000));
  settled(screen);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  IndexLibraryCard* card = screen.libraryCard();
  ASSERT_NE(card, nullptr);
  QPushButton* next = card->findChild<NextBox*>()->button();
  auto* pause = findByName<RunButton>(card, QStringLiteral("card-pause"));
  auto* getModel = findByName<QPushButton>(card, QStringLiteral("note-get-model"));
  ASSERT_NE(pause, nullptr);
  ASSERT_NE(getModel, nullptr);
  QWindow* handle = window.windowHandle();
  ASSERT_NE(handle, nullptr);
  const auto focusName = [] {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return std::string("<none>");
    const auto* button = qobject_cast<QAbstractButton*>(focus);
    return (focus->objectName() + QLatin1Char(' ') + (button ? button->text() : QString())).toStdString();
  };
  const auto downloadOpened = [&] {
    for (QWidget* page : window.findChildren<QWidget*>(QStringLiteral("modelDownload")))
      if (page->isVisible()) return true;
    return false;
  };
  const auto space = [&] { QTest::keyClick(handle, Qt::Key_Space); };

  // Start with Space, Pause with Space, Resume with Space.
  next->setFocus(Qt::TabFocusReason);
  space();
  ASSERT_TRUE(waitUntil([&] { return documents->waiting > 0; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return pause->isVisible() && pause->isEnabled(); }));
  ASSERT_EQ(QApplication::focusWidget(), pause) << focusName();
  space();
  documents->gated = false;
  for (const QString& name : documents->opens.keys()) documents->release(name);
  ASSERT_TRUE(waitUntil([&] { return !shell->pipeline().stage().has_value(); }, 60000));
  QCoreApplication::processEvents();
  if (shell->pipeline().end() == PipelineEnd::pausedByYou) {
    ASSERT_EQ(QApplication::focusWidget(), next) << focusName();
    space();
    ASSERT_TRUE(waitUntil([&] { return pause->isVisible() || !shell->pipeline().stage().has_value(); }));
  }
  // Left to end by itself, with the focus on Pause.
  ASSERT_TRUE(waitUntil([&] { return !shell->pipeline().stage().has_value(); }, 60000));
  ASSERT_TRUE(waitUntil([&] { return next->isVisible() && next->text() == QStringLiteral("Get it · 295 MB"); }, 30000))
      << test::visibleTexts(card).join(" | ").toStdString();
  QCoreApplication::processEvents();
  EXPECT_NE(QApplication::focusWidget(), next) << "the focus is on " << focusName();
  EXPECT_NE(QApplication::focusWidget(), getModel) << "the focus is on " << focusName();
  space();
  QTest::qWait(200);
  EXPECT_FALSE(downloadOpened()) << "Space opened the model download";
  EXPECT_FALSE(shell->pipeline().stage().has_value()) << "Space started a run";
}

// Start, Pause and Resume on the auto-index card, each clicked with the
// pointer left resting where it clicked, the pointer coming from elsewhere on
// the page or from another control of the card: whatever lies under the
// pointer once the click has done its part (the button, or the box it stood
// in when the click hid it) stays where it was on the screen while the run
// it started or paused reports, moves from stage to stage, holds at a page,
// lets it go and ends. The lines and counts that change meanwhile may move
// what lies elsewhere, never what the pointer rests on.
class HoldingStillUnderThePointerTest : public HoldingStillTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HoldingStillUnderThePointerTest, AfterStartPauseAndResumeWhatIsUnderTheRestingPointerStaysPut) {
  const bool comesFromElsewhere = GetParam();
  ASSERT_NO_FATAL_FAILURE(addTwoScansToRead());
  SetupScreen& screen = open(QSize(560, 1000));
  settled(screen);
  auto* scroll = screen.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  IndexLibraryCard* card = screen.libraryCard();
  ASSERT_NE(card, nullptr);
  QPushButton* next = card->findChild<NextBox*>()->button();
  auto* pause = findByName<RunButton>(card, QStringLiteral("card-pause"));
  ASSERT_NE(pause, nullptr);
  ASSERT_TRUE(next->isVisible()) << test::visibleTexts(card).join(" | ").toStdString();
  scroll->ensureWidgetVisible(next, 0, 120);
  QCoreApplication::processEvents();
  const auto cardTexts = [&] { return test::visibleTexts(card).join(" | ").toStdString(); };
  // Clicks `button` and leaves the pointer resting there; watches what is
  // under it.
  const auto clickAndRest = [&](QAbstractButton* button) {
    if (comesFromElsewhere) {
      // The pointer left the card since the last click: the card closed up.
      QTest::mouseMove(&window, QPoint(2, 2));
      QEvent leave(QEvent::Leave);
      QCoreApplication::sendEvent(card, &leave);
      QCoreApplication::processEvents();
    }
    QTest::mouseMove(button, button->rect().center());
    auto watch = std::make_unique<ScreenPlaceWatch>(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    watch->start();
    return watch;
  };
  // The run's notices at their own pace, and past the card's pace of reading
  // its counts again.
  const auto notices = [&] {
    for (int i = 0; i < 3; ++i) notify();
    QTest::qWait(int(IndexLibraryCard::kReadEveryMs) + 100);
    notify();
  };

  const std::unique_ptr<ScreenPlaceWatch> afterStart = clickAndRest(next);
  ASSERT_TRUE(waitUntil([&] { return documents->waiting > 0; }, 30000)) << "the first scan is held at its page";
  ASSERT_TRUE(waitUntil([&] { return pause->isVisible() && pause->isEnabled(); }));
  notices();
  EXPECT_EQ(afterStart->moves(), "") << "after Start, under the pointer: " << afterStart->what() << "\n"
                                     << cardTexts();

  const std::unique_ptr<ScreenPlaceWatch> afterPause = clickAndRest(pause);
  notify();
  documents->gated = false;
  for (const QString& name : documents->opens.keys()) documents->release(name);
  ASSERT_TRUE(waitUntil([&] { return !shell->pipeline().stage().has_value(); }, 60000));
  ASSERT_EQ(shell->pipeline().end(), PipelineEnd::pausedByYou) << cardTexts();
  ASSERT_TRUE(waitUntil([&] { return next->isVisible() && next->text() == QStringLiteral("Resume"); })) << cardTexts();
  notices();
  EXPECT_EQ(afterPause->moves(), "") << "after Pause, under the pointer: " << afterPause->what() << "\n"
                                     << cardTexts();

  // The second scan is held at its page in turn.
  documents->gated = true;
  const std::unique_ptr<ScreenPlaceWatch> afterResume = clickAndRest(next);
  ASSERT_TRUE(waitUntil([&] { return documents->waiting > 0; }, 30000)) << cardTexts();
  notices();
  documents->gated = false;
  for (const QString& name : documents->opens.keys()) documents->release(name);
  ASSERT_TRUE(waitUntil([&] { return !shell->pipeline().stage().has_value(); }, 60000));
  notices();
  EXPECT_EQ(afterResume->moves(), "") << "after Resume, under the pointer: " << afterResume->what() << "\n"
                                      << cardTexts();
}

INSTANTIATE_TEST_SUITE_P(Pointer, HoldingStillUnderThePointerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ComingFromElsewhere" : "StayingOnTheCard");
                         });

// Start on the auto-index card, and a run that finds a cut PDF and one that
// needs a password while it holds at a scan, then reads on to its end: the
// card's note on the files that could not be read comes in, and nothing the
// user can aim at in the view (Pause in the card's header, its rows, the
// buttons above and below) moves by more than a few pixels meanwhile,
// whether the pointer rests on the card's next step or is away.
class HoldingStillWhileFilesFailTest : public HoldingStillTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HoldingStillWhileFilesFailTest, AfterStartNothingInViewMovesAsTheNoteOnFilesNotReadComesIn) {
  const bool pointerOnTheCard = GetParam();
  const test::TroubledFiles troubled = test::addTroubledFiles(library, 0);
  // Only the two PDFs are left for the quick read before the scan it holds at.
  for (const qint64 id : {troubled.waiting, troubled.tooLong})
    library.db().execute("UPDATE file SET present = 0 WHERE id = ?", id);
  const qint64 atlas = library.addFile({.name = QStringLiteral("Atlas.pdf"), .state = IndexState::pending});
  ASSERT_TRUE(test::makeScannedPdf(library.pathOf(atlas), {QStringLiteral("Harbour lights")}));
  library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(atlas)).size(), atlas);
  documents->gated = true;
  documents->render = test::GatedDocuments::Render::none;

  SetupScreen& screen = open(QSize(560, 1000));
  settled(screen);
  auto* scroll = screen.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  IndexLibraryCard* card = screen.libraryCard();
  ASSERT_NE(card, nullptr);
  QPushButton* start = card->findChild<NextBox*>()->button();
  auto* pause = findByName<RunButton>(card, QStringLiteral("card-pause"));
  auto* failedBlock = findByName<QWidget>(card, QStringLiteral("failed-block"));
  ASSERT_NE(pause, nullptr);
  ASSERT_NE(failedBlock, nullptr);
  const auto cardTexts = [&] { return test::visibleTexts(card).join(" | ").toStdString(); };
  ASSERT_TRUE(start->isVisible() && start->text() == QStringLiteral("Start")) << cardTexts();
  ASSERT_FALSE(failedBlock->isVisible()) << cardTexts();
  // The page scrolled so that the card's next step is in view, the card's
  // header too.
  scroll->ensureWidgetVisible(start, 0, 120);
  QCoreApplication::processEvents();

  QTest::mouseMove(start, start->rect().center());
  QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
  if (!pointerOnTheCard) {
    pointerAway();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(card, &leave);
  }
  ASSERT_TRUE(waitUntil([&] { return pause->isVisible() && shell->pipeline().stage().has_value(); }));
  QCoreApplication::processEvents();

  const auto running = [&] { return shell->pipeline().stage().has_value(); };
  ViewPlacesWatch watch(scroll, running);
  ASSERT_GT(watch.watched(), 6) << "the card's rows and Pause are in view";

  // The run holds at the scan. The two PDFs fail for good meanwhile, when
  // the quick read takes them first, and the card counts them at the run's
  // next report; else they fail once the scan is let go.
  ASSERT_TRUE(waitUntil([&] { return documents->waiting > 0 || !running(); }, 60000)) << cardTexts();
  const auto bothFailed = [&] {
    return library.db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'failed'") == 2;
  };
  if (running() && waitUntil(bothFailed, 5000)) {
    QTest::qWait(int(IndexLibraryCard::kReadEveryMs) + 100);
    notify();
    EXPECT_TRUE(failedBlock->isVisible()) << cardTexts();
    EXPECT_EQ(watch.moves(), "") << "as the note came in:\n" << cardTexts();
  }

  // The run reads on, through its later stages, to its end.
  documents->gated = false;
  documents->release(QStringLiteral("Atlas.pdf"));
  ASSERT_TRUE(waitUntil([&] {
    if (running()) notify();
    return !running();
  }, 120000));
  EXPECT_EQ(watch.moves(), "") << "while the run read on:\n" << cardTexts();
  EXPECT_TRUE(bothFailed());
  EXPECT_TRUE(failedBlock->isVisible()) << cardTexts();
  // What the block left for the run's end comes then.
  auto* password = findByName<QLabel>(card, QStringLiteral("failed-password"));
  EXPECT_TRUE(password && password->isVisible()) << cardTexts();
}

INSTANTIATE_TEST_SUITE_P(Pointer, HoldingStillWhileFilesFailTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "RestingOnTheNextStep" : "Away");
                         });

}  // namespace
}  // namespace cartolan
