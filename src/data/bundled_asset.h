// Where the files that ship beside the program (its "assets" folder) are.
#pragma once

#include <QString>

namespace cartolan {

// The file at `relative` (such as "guide/cartolan-quick-guide.pdf") in the
// "assets" folder beside the executable or, when the program runs from the
// build tree and the file is not there, in the one above it. The path beside
// the executable when neither holds it.
QString bundledAssetPath(const QString& relative);

}  // namespace cartolan
