// The Library tab of the home screen, as far as it goes today: the sync
// reminder when it is due, and a chip per library view, each moving there
// through go() so that back retraces the way. The views themselves are not
// shown here yet.
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "model/sync_pipeline.h"
#include "ui/guarded.h"
#include "ui/home_screen.h"
#include "ui/pill_chip.h"
#include "ui/spacing.h"

namespace cartolan {

namespace {

QString labelOf(LibraryView view) {
  switch (view) {
    case LibraryView::folders: return QStringLiteral("Folders");
    case LibraryView::categories: return QStringLiteral("Categories");
    case LibraryView::tags: return QStringLiteral("Tags");
    case LibraryView::saved: return QStringLiteral("Saved");
    case LibraryView::notes: return QStringLiteral("Notes");
  }
  return {};
}

}  // namespace

QWidget* HomeScreen::libraryTab() {
  auto* tab = new QWidget(m_libraryPage);
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(screenPadding(this, 12));
  column->setSpacing(12);
  if (m_reminderDue && !m_arguments.syncPipeline.stage()) column->addWidget(reminderBanner());
  auto* chips = new QHBoxLayout;
  chips->setSpacing(8);
  for (const LibraryView view : {LibraryView::folders, LibraryView::categories, LibraryView::tags,
                                 LibraryView::saved, LibraryView::notes}) {
    auto* chip = new PillChip(labelOf(view), view == m_place.view);
    chip->setObjectName(QStringLiteral("location:") + labelOf(view));
    connect(chip, &PillChip::clicked, this, guard(this, [this, view] { go(std::nullopt, view); }));
    chips->addWidget(chip);
  }
  chips->addStretch();
  column->addLayout(chips);
  column->addStretch();
  return tab;
}

void HomeScreen::readFolders() {
  // The folders view keeps no list of its own yet: nothing to read.
}

}  // namespace cartolan
