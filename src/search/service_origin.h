// Where the Vantorel service is: its origin (scheme and host), fixed when the
// program is built (the CMake setting CARTOLAN_SERVICE_ORIGIN). Service
// clients take the origin as an argument, so tests point them at the stand-in.
#pragma once

#include <QString>

namespace cartolan {

// "https://…" without a path or a trailing "/".
QString serviceOrigin();

// The host name of an origin ("vantorel.app"): how texts name the service's
// web site. The origin itself when it has no host.
QString siteOf(const QString& origin);
// The host name of serviceOrigin().
QString serviceSite();

}  // namespace cartolan
