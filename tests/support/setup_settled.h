// File handling reads its folders and counts, and its indexing card its
// counts, beside the window's thread: a test that looks at what they show
// first waits for those reads. Header-only.
#pragma once

#include "ui/setup/index_library_card.h"
#include "ui/setup/setup_screen.h"

namespace cartolan::test {

// The screen and its card have read once, no read of theirs is under way,
// and the manual cards wait for no gap to show what was read.
inline bool settled(const SetupScreen& screen) {
  const IndexLibraryCard* card = screen.libraryCard();
  return screen.reads() > 0 && !screen.readingBeside() && !screen.manualDue() &&
         (!card || (card->known() && !card->readingBeside()));
}

}  // namespace cartolan::test
