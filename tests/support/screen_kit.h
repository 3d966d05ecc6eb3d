// Helpers for screen tests (offscreen; QT_QPA_PLATFORM=offscreen is set for
// every test). A screen test builds its screen over a LibraryFixture, finds
// controls, acts on them and waits for what should follow:
//
//   auto* clear = findByName<QToolButton>(&screen, "search-clear");
//   typeText(findByName(&screen, "search-field"), "maps");
//   click(findByText(&screen, "Search"));
//   ASSERT_TRUE(waitUntil([&] { return findByText(&screen, "2 results"); }));
//
// Find a control by its objectName where the screen gives it one (controls
// with a key get that key: "search-clear", "extchip:pdf", "ask:<question>");
// others by the text the user sees or their accessible name. Never sleep for
// a fixed time: wait for a condition; the deadline is long on purpose (tests
// run under sanitizers on a busy machine) and is only reached by a failure.
// To add a helper, keep it small and generic; a helper for one screen
// belongs in that screen's test.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

namespace cartolan::test {

// What a wait gives a condition before it fails: far above any normal time.
inline constexpr int kWaitDeadlineMs = 20000;

// Processes events until `condition` holds or the deadline passes; gives
// whether it held. Checks the condition first, so a true one never waits.
bool waitUntil(const std::function<bool()>& condition, int deadlineMs = kWaitDeadlineMs);

// The text a user sees on a widget: a label's or line edit's text, a button's
// text without its shortcut marks ("a && b" shows "a & b"), a chip's label;
// empty for other widgets.
QString visibleTextOf(const QWidget* widget);

// Every widget of type T in `root` and below (root included) that passes `test`.
template <typename T = QWidget>
QList<T*> findAll(QWidget* root, const std::function<bool(T*)>& test = {}) {
  QList<T*> found;
  if (!root) return found;
  if (auto* self = qobject_cast<T*>(root); self && (!test || test(self))) found << self;
  for (T* child : root->findChildren<T*>()) {
    if (!test || test(child)) found << child;
  }
  return found;
}

// The first widget of type T with that objectName, or null.
template <typename T = QWidget>
T* findByName(QWidget* root, const QString& objectName) {
  const QList<T*> found = findAll<T>(root, [&](T* w) { return w->objectName() == objectName; });
  return found.isEmpty() ? nullptr : found.first();
}

// The first widget of type T whose visible text is exactly `text`, or null.
template <typename T = QWidget>
T* findByText(QWidget* root, const QString& text) {
  const QList<T*> found = findAll<T>(root, [&](T* w) { return visibleTextOf(w) == text; });
  return found.isEmpty() ? nullptr : found.first();
}

// The first widget of type T with that accessible name, or null.
template <typename T = QWidget>
T* findByAccessibleName(QWidget* root, const QString& name) {
  const QList<T*> found = findAll<T>(root, [&](T* w) { return w->accessibleName() == name; });
  return found.isEmpty() ? nullptr : found.first();
}

// Every visible text under `root`, in the order of the widget tree: handy in
// a failure message (EXPECT_TRUE(found) << visibleTexts(&screen).join(" | ")).
QStringList visibleTexts(QWidget* root);

// A left click in the middle of the widget. Fails the test when it is null,
// hidden or disabled, since a user could not click it either.
void click(QWidget* widget);
// Types the text into the widget, one key at a time.
void typeText(QWidget* widget, const QString& text);
// One key press and release.
void pressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Shows a screen as its own window at `size` and waits until it is laid out
// and exposed.
void showScreen(QWidget* screen, QSize size = QSize(560, 620));

// Records what the program asks the system to open (PlatformHost's openUri,
// openBrowser, openFile and openAppFile all end in QDesktopServices) for http,
// https, mailto and file addresses, and answers that it was opened. Without a
// recorder the offscreen platform opens nothing and every open answers false:
// the case of a file with no program for it.
class OpenerRecorder : public QObject {
  Q_OBJECT
 public:
  OpenerRecorder();
  ~OpenerRecorder() override;

  QList<QUrl> opened;

 public Q_SLOTS:
  void open(const QUrl& url);
};

// Answers the next file or folder dialog as soon as it shows: chooses `path`,
// or cancels the dialog when `path` is empty.
void answerFileDialog(const QString& path);

}  // namespace cartolan::test
