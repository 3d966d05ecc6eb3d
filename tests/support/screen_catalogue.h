// The catalogue of named screen states: each builds one screen in one state
// over a fresh fixture library. scripts/screens renders them to PNG files
// under Xvfb at text scales 1.0 and 1.6 (OUT/<name>@<scale>.png), and the ui
// tests render every one offscreen, failing when a state throws or comes out
// blank.
//
// To add states, make a file tests/screens/<family>/<area>_states.cpp (every
// file there is built into both the tool and the ui tests; nothing else to
// register) and define each state at namespace scope:
//
//   const ScreenState kEmpty{"search/empty", [](ScreenContext& c) {
//     return std::make_unique<SearchScreen>(c.library().database(), ...);
//   }};
//   const ScreenState kResults{"search/results-both", [](ScreenContext& c) {
//     c.library().fill();
//     auto screen = std::make_unique<SearchScreen>(...);
//     c.waitUntil([&] { return screen->isIdle(); });   // async work done
//     return screen;
//   }};
//
// Name states "<area>/<state>" in lower case with dashes; give each screen its
// empty, busy and error states too. A state is 560 wide and as tall as its
// content unless it gives a size; a whole window is 560 × 620.
#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "support/library_fixture.h"

namespace cartolan::test {

class OpenerRecorder;

// What a state is built with. Everything is made on first use and lives until
// the state has been rendered.
class ScreenContext {
 public:
  explicit ScreenContext(qreal textScale);
  ~ScreenContext();

  // An empty library of its own (fill() it for the standard one); its clock
  // is the state's clock.
  LibraryFixture& library();
  // The text scale the state is rendered at; the theme is already applied.
  qreal textScale() const { return m_textScale; }
  // Records what the screen opens, so that nothing opens for real.
  OpenerRecorder& opener();
  // Waits for asynchronous work (a coroutine, a model) before the picture is
  // taken; throws when the condition never holds, which fails the state.
  void waitUntil(const std::function<bool()>& condition);

 private:
  qreal m_textScale;
  std::unique_ptr<LibraryFixture> m_library;
  std::unique_ptr<OpenerRecorder> m_opener;
};

using StateBuilder = std::function<std::unique_ptr<QWidget>(ScreenContext&)>;

// One named state. Constructing it at namespace scope adds it to the catalogue.
struct ScreenState {
  ScreenState(QString name, StateBuilder build, QSize size = QSize(560, 0));

  QString name;
  StateBuilder build;
  QSize size;  // a height of 0: as tall as the content at the state's width
};

// Every registered state, by name.
QList<const ScreenState*> screenStates();
// The states whose names start with `prefix` (all for an empty prefix).
QList<const ScreenState*> screenStates(const QString& prefix);

// The text scales every state is rendered at.
inline constexpr qreal kScreenScales[] = {1.0, 1.6};

// Applies the theme at `textScale`, builds the state, shows it and takes its
// picture; the theme goes back to its earlier scale afterwards. Throws what
// the builder throws. `inspect`, when given, sees the shown screen just
// before the picture is taken.
QImage renderState(const ScreenState& state, qreal textScale,
                   const std::function<void(QWidget& screen)>& inspect = {});

// True when the picture is empty or every pixel has one colour.
bool isBlank(const QImage& image);

// The file name of a state's picture: "<name>@1.0.png".
QString pictureName(const ScreenState& state, qreal textScale);

}  // namespace cartolan::test
