// File handling reads its folders and counts, and its indexing card and the
// panels of its sections their counts, beside the window's thread: a test
// that looks at what they show first waits for those reads. Header-only.
#pragma once

#include "ui/setup/deep_read_panel.h"
#include "ui/setup/hash_pass_panel.h"
#include "ui/setup/index_library_card.h"
#include "ui/setup/meaning_index_panel.h"
#include "ui/setup/repair_panels.h"
#include "ui/setup/setup_screen.h"
#include "ui/setup/sync_devices_card.h"

namespace cartolan::test {

// Every panel of type P under `root` has its counts and reads none now.
template <typename P>
bool panelsSettled(const QWidget& root) {
  for (const P* panel : root.findChildren<P*>())
    if (!panel->settled()) return false;
  return true;
}

// The screen and its card have read once, no read of theirs or of the
// panels in its sections is under way, and the manual cards wait for no gap
// to show what was read.
inline bool settled(const SetupScreen& screen) {
  const IndexLibraryCard* card = screen.libraryCard();
  return screen.reads() > 0 && !screen.readingBeside() && !screen.manualDue() &&
         (!card || (card->known() && !card->readingBeside())) && panelsSettled<DeepReadPanel>(screen) &&
         panelsSettled<MeaningIndexPanel>(screen) && panelsSettled<HashPassPanel>(screen) &&
         panelsSettled<SyncDevicesCard>(screen) && panelsSettled<FailedReadPanel>(screen) &&
         panelsSettled<ReadAgainPanels>(screen) && panelsSettled<SetAsidePanel>(screen);
}

}  // namespace cartolan::test
