/*
 * Collects the screen states in one shared list and turns a state into a picture. Each state adds
 * its own address to the list when constructed, and screenStates() hands out sorted selections of
 * it. renderState() sets the theme, builds the screen over a fresh context, fixes its size, shows
 * it, lets events settle and grabs the image. Failures on the way are thrown, so a caller gets
 * either a picture or an exception.
 */
#include "support/screen_catalogue.h"

#include <QCoreApplication>
#include <QLayout>
#include <QPixmap>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>
#include <stdexcept>

#include "support/screen_kit.h"
#include "ui/kit/theme.h"

namespace cartolan::test {

namespace {

// Filled by the states' constructors before main; a function-local static so
// that it exists whichever file's states are made first.
QList<const ScreenState*>& registry() {
  static QList<const ScreenState*> states;
  return states;
}

// Several rounds, because handling one event may post others, such as a layout request followed by
// a repaint.
void settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

}  // namespace

ScreenContext::ScreenContext(qreal textScale) : m_textScale(textScale) {}

ScreenContext::~ScreenContext() = default;

LibraryFixture& ScreenContext::library() {
  if (!m_library) m_library = std::make_unique<LibraryFixture>();
  return *m_library;
}

OpenerRecorder& ScreenContext::opener() {
  if (!m_opener) m_opener = std::make_unique<OpenerRecorder>();
  return *m_opener;
}

void ScreenContext::waitUntil(const std::function<bool()>& condition) {
  // The test:: qualifier is needed: a plain waitUntil here would name this method and call itself.
  if (!test::waitUntil(condition)) throw std::runtime_error("the state never became ready");
}

ScreenState::ScreenState(QString name, StateBuilder build, QSize size)
    : name(std::move(name)), build(std::move(build)), size(size) {
  // Only the address is kept, so a state must stay where it is for as long as the catalogue is
  // used.
  registry().append(this);
}

QList<const ScreenState*> screenStates() { return screenStates(QString()); }

QList<const ScreenState*> screenStates(const QString& prefix) {
  QList<const ScreenState*> states;
  for (const ScreenState* state : registry())
    if (state->name.startsWith(prefix)) states << state;
  // Registration order across source files is not fixed by the language; sorting by name makes the
  // result repeatable.
  std::sort(states.begin(), states.end(),
            [](const ScreenState* a, const ScreenState* b) { return a->name < b->name; });
  return states;
}

QImage renderState(const ScreenState& state, qreal textScale, const std::function<void(QWidget& screen)>& inspect) {
  const qreal before = appliedTextScale();
  applyCartolanTheme(textScale);
  // A guard rather than a last statement, so the earlier scale also comes back when the builder or
  // a check below throws.
  const auto restore = qScopeGuard([before] { applyCartolanTheme(before); });

  QImage image;
  {
    // Declared before the screen so that it is destroyed after it: the screen may use the library
    // and opener until its end.
    ScreenContext context(textScale);
    std::unique_ptr<QWidget> screen = state.build(context);
    if (!screen) throw std::runtime_error("the state built no screen");
    screen->setWindowTitle(state.name);
    screen->ensurePolished();
    // What changed while the screen was hidden (a text set before its first
    // show) is not yet in the sizes its layouts keep; showing it would
    // measure everything again, so the height is taken as that would.
    for (QWidget* widget : screen->findChildren<QWidget*>()) {
      widget->updateGeometry();
      if (QLayout* layout = widget->layout()) layout->invalidate();
    }
    if (QLayout* layout = screen->layout()) {
      layout->invalidate();
      layout->activate();
    }
    const int width = state.size.width();
    int height = state.size.height();
    // For the default size of 560 by 0, a screen whose height depends on its width is asked for
    // its height at 560; others give their size hint.
    if (height <= 0) height = screen->hasHeightForWidth() ? screen->heightForWidth(width) : screen->sizeHint().height();
    screen->resize(width, std::max(height, 1));
    screen->show();
    if (!QTest::qWaitForWindowExposed(screen.get(), kWaitDeadlineMs))
      throw std::runtime_error("the screen was never shown");
    settle();
    if (inspect) inspect(*screen);
    image = screen->grab().toImage();
    screen->close();
  }
  // Carries out pending deleteLater() calls now, so that widgets of this state do not linger into
  // the next one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return image;
}

bool isBlank(const QImage& image) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) return true;
  // With 32 bits a pixel, each scan line can be read below as an array of QRgb.
  const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb first = pixels.pixel(0, 0);
  for (int y = 0; y < pixels.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    for (int x = 0; x < pixels.width(); ++x)
      if (line[x] != first) return false;
  }
  return true;
}

QString pictureName(const ScreenState& state, qreal textScale) {
  return state.name + QLatin1Char('@') + QString::number(textScale, 'f', 1) + QStringLiteral(".png");
}

}  // namespace cartolan::test
