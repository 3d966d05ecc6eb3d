/*
 * Drives screens as a user would and waits for what follows, by running the event loop from inside
 * the test. Input goes through QTest, and failed preconditions are reported as GoogleTest
 * failures. Two helpers stand in for the world outside the screen: OpenerRecorder takes over
 * process-wide handlers for as long as it lives, and answerFileDialog() leaves a timer behind that
 * answers a dialog opened afterwards.
 */
#include "support/screen_kit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "index/platform_host.h"
#include "ui/kit/pill_chip.h"

namespace cartolan::test {

namespace {

// The recorder's constructor and destructor both walk this list, so that each handler set is also
// removed.
constexpr const char* kSchemes[] = {"http", "https", "mailto", "file"};

// A button text as shown: "&&" is one "&", a single "&" marks the shortcut.
QString withoutShortcutMarks(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Steps onto the character after the mark, which is then kept whatever it is: "&Open" gives
    // "Open", and "a && b" gives "a & b" because the second "&" is the one kept. A lone "&" at the
    // very end is dropped.
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    else if (text[i] == QLatin1Char('&')) continue;
    out += text[i];
  }
  return out;
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, int deadlineMs) {
  if (condition()) return true;
  QDeadlineTimer deadline(deadlineMs, Qt::PreciseTimer);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents() leaves deleteLater() requests alone, so they are sent here; a condition that
    // waits for a widget to be gone can then hold.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (condition()) return true;
    QTest::qWait(5);
  }
  // One last look, since the final wait may have run past the deadline while making the condition
  // true.
  return condition();
}

QString visibleTextOf(const QWidget* widget) {
  // Asked before the general types, so a chip answers with its label() whatever else it may be
  // cast to.
  if (auto* chip = qobject_cast<const PillChip*>(widget)) return chip->label();
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return withoutShortcutMarks(button->text());
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  if (auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) return edit->toPlainText();
  if (auto* edit = qobject_cast<const QTextEdit*>(widget)) return edit->toPlainText();
  return {};
}

QStringList visibleTexts(QWidget* root) {
  QStringList texts;
  for (QWidget* w : findAll<QWidget>(root)) {
    const QString text = visibleTextOf(w);
    // Visibility is judged relative to root, so texts are listed even when root itself has not
    // been shown.
    if (!text.isEmpty() && w->isVisibleTo(root)) texts << text;
  }
  return texts;
}

void click(QWidget* widget) {
  // A failed ASSERT leaves only this function: the failure is recorded, but the calling test goes
  // on unless it checks for it.
  ASSERT_NE(widget, nullptr) << "nothing to click";
  ASSERT_TRUE(widget->isVisible()) << "clicking a hidden " << widget->metaObject()->className();
  ASSERT_TRUE(widget->isEnabled()) << "clicking a disabled " << widget->metaObject()->className();
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void typeText(QWidget* widget, const QString& text) {
  ASSERT_NE(widget, nullptr) << "nothing to type into";
  QTest::keyClicks(widget, text);
}

void pressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  ASSERT_NE(widget, nullptr) << "nothing to press a key in";
  QTest::keyClick(widget, key, modifiers);
}

void showScreen(QWidget* screen, QSize size) {
  screen->resize(size);
  screen->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(screen, kWaitDeadlineMs));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

OpenerRecorder::OpenerRecorder() {
  // The slot is looked up by its name at run time, so renaming open() would still compile but
  // break the recording.
  for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
  // Local files as well where the platform would ask xdg-open (under X).
  PlatformHost::setFileOpener([this](QString path) -> QCoro::Task<PlatformHost::FileOpening> {
    open(QUrl::fromLocalFile(path));
    co_return PlatformHost::FileOpening::opened;
  });
}

OpenerRecorder::~OpenerRecorder() {
  for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
  // The opener's lambda holds this recorder's address, so it must not outlast it.
  PlatformHost::setFileOpener({});
}

void OpenerRecorder::open(const QUrl& url) { opened << url; }

void answerFileDialog(const QString& path) {
  // Call this before opening the dialog: a modal dialog blocks its caller, but its event loop
  // fires this timer. The timer fires once, so a dialog not yet visible by then gets no answer.
  QTimer::singleShot(0, [path] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (!dialog || !dialog->isVisible()) continue;
      if (path.isEmpty()) {
        dialog->reject();
      } else {
        // A folder is opened itself, a file's parent otherwise: "/tmp/a/b.txt" sets "/tmp/a" and
        // then selects the file.
        dialog->setDirectory(QFileInfo(path).isDir() ? path : QFileInfo(path).absolutePath());
        dialog->selectFile(path);
        // accept() is protected in QFileDialog but public in QDialog; being virtual, the call
        // still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();  // as the Choose or Open button does
      }
    }
  });
}

}  // namespace cartolan::test
