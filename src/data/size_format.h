// File sizes in a text for the user, in the number style of number_format.h.
// A pure function, independent of the locale, safe from any thread.
#pragma once

#include <QString>

namespace cartolan {

// A size in bytes: megabytes with one decimal from 0,1 MB up ("1,5 MB"),
// whole kilobytes below ("35 KB"), bytes below one kilobyte ("0 bytes",
// "1 byte", "700 bytes"); a megabyte is 1.048.576 bytes. A small file never
// reads "0,0 MB".
QString formatSize(qint64 bytes);

}  // namespace cartolan
