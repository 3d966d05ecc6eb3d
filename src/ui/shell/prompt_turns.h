// The window's thread asks the system for short turns on the processor. On a
// busy computer a thread woken to answer (a click, a repaint, the window
// manager's ping) waits for a core behind every process that never sleeps;
// Linux's scheduler (EEVDF, from 6.6; a thread's own turn length from 6.12)
// lets a thread that asks for short turns be run sooner when it wakes, at no
// cost to its share. The window's thread mostly sleeps and works in short
// bursts: short turns fit it.
#pragma once

namespace cartolan {

// The turn the window's thread asks for.
constexpr long long kWindowTurnNs = 1'000'000;

// Asks for turns of kWindowTurnNs for the calling thread, keeping its policy
// and niceness; threads and processes it starts later do not inherit them.
// True when the system took the request; a system without the facility
// (another platform, an older kernel) leaves the thread as it was: false.
bool askForPromptTurns() noexcept;

// The length of the calling thread's turns, in nanoseconds, as the system
// keeps it (its own default unless asked otherwise); 0 where unknown.
long long promptTurnOfThisThread() noexcept;

}  // namespace cartolan
