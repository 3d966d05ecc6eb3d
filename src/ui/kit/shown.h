// Showing and hiding a part that decides for itself whether it is there (a
// control without its service, a row with nothing to show).
#pragma once

class QWidget;

namespace cartolan {

// Hides `widget`, or undoes such a hiding. A widget that has no parent yet is
// never shown by this as a window of its own: it appears with the parent it
// is later placed in, as any new child does.
void setShown(QWidget* widget, bool shown);

}  // namespace cartolan
