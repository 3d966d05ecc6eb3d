// The one style of every number in a text for the user: "." between groups of
// three digits and "," as the decimal mark (1.234.567 and 1.234,5).
// Pure functions, independent of the locale, safe from any thread.
#pragma once

#include <QString>

namespace cartolan {

// n with digit groups: "0", "999", "1.000", "-1.234".
QString formatCount(qint64 n);

// x with exactly digits decimals (0 to 20; other counts are taken as the nearest
// of those). Rounds the exact binary value to the nearest, halves away from zero
// (0.125 at 2 gives "0,13", 2.5 at 0 gives "3"). A value that rounds to zero is
// never signed ("0,00", not "-0,00"). NaN and infinities give "NaN", "Infinity"
// and "-Infinity".
QString formatDecimal(int digits, double x);

}  // namespace cartolan
