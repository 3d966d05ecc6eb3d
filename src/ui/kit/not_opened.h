// What the window says when a file handed to another program did not open
// there: that no program on this computer opens its kind, or that the one
// set for its kind did not open this file (a damaged file, or one that asks
// for a password). Read is offered only where the library holds the file's
// text.
#pragma once

#include <QString>

#include "index/platform_host.h"

namespace cartolan {

// The sentence for an outcome other than opened; `ext` without its dot,
// `hasText` whether the library holds passages of the file.
QString notOpenedText(PlatformHost::FileOpening why, const QString& ext, bool hasText);

}  // namespace cartolan
