// Parts of a screen that are made again while the user may be pressing them.
// A screen that follows a busy notifier (one notice a file) would otherwise
// delete a button between its press and its release, drop the focus it held
// (a scroll area then scrolls to the next focusable widget) and show a blank
// place for a frame while the new part waits for its queued show.
//
// User-interface thread only.
#pragma once

#include <functional>

class QBoxLayout;
class QObject;
class QWidget;

namespace cartolan {

// Whether something inside `part` is held: a button pressed and not let go
// (a tool button's open menu keeps it down), or an open popup menu made by a
// widget inside it.
bool isHeld(QWidget* part);

// When something inside `part` is held, runs `then` (queued, while `context`
// lives) once it is let go, and answers true; otherwise does nothing and
// answers false. Asked again while a wait is under way, it waits once.
bool whenLetGo(QWidget* part, QObject* context, std::function<void()> then);

// Puts `fresh` where `old` stands in `layout` (at the end when `old` is null
// or not in it), shows it at once so that no frame is drawn without it, hands
// the focus from inside `old` to the part of `fresh` with the same object name
// (else to `fresh`'s nearest focusable ancestor, so that no scroll area
// scrolls to another control) and retires `old`: hidden now, deleted once the
// events under way are handled (the click that asked may come from inside it).
void swapPart(QBoxLayout* layout, QWidget* old, QWidget* fresh);

}  // namespace cartolan
