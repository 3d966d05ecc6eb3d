// The screens the program puts in the shell's places. The home place holds
// the home screen, the setup place the "File handling" screen and the
// indexing place the indexing screen. Until the settings and model download
// screens are built, settings offers only Back and File handling, and the
// download place keeps its empty page.
#pragma once

#include "ui/shell.h"

namespace cartolan {

ShellPlaces programPlaces();

}  // namespace cartolan
