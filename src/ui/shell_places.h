// The screens the program puts in the shell's places. The setup place shows
// the "File handling" screen and the indexing place the indexing screen.
// Until the home, settings and model download screens are built, the home
// place shows the first page (the quick guide, the terms of use and the
// privacy policy) under a search field that opens the search screen and a
// Settings button, settings offers only Back and File handling, and the
// download place keeps its empty page.
#pragma once

#include "ui/shell.h"

namespace cartolan {

ShellPlaces programPlaces();

}  // namespace cartolan
