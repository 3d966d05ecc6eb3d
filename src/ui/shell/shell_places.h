// The screens the program puts in the shell's places. The home place holds
// the home screen, the setup place the "File handling" screen, the indexing
// place the indexing screen and the settings place the settings screen. Until
// the model download screen is built, the download place keeps its empty
// page.
#pragma once

#include "ui/shell/shell.h"

namespace cartolan {

ShellPlaces programPlaces();

}  // namespace cartolan
