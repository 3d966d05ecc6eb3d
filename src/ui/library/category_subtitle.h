// The one-line summary shown under a category: how many files it holds, how
// it gathers more, whether its files are on another device, and how many of
// its rules this version cannot read.
#pragma once

#include <QString>

#include "data/category_repository.h"

namespace cartolan {

// The parts joined with " · ", in this order: "<n> file(s)"; with rules,
// "plus anything added to <folders>/ or named <keywords>" (or "nothing in …
// yet" when it holds no file); when only elsewhere, "[<w>] files are on your
// other device"; "<r> rule(s) this version cannot read".
QString categorySubtitle(const CategorySummary& summary);

}  // namespace cartolan
