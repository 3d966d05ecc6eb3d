// Where the Vantorel service lives: scheme, host and port, without a path. A
// setting of the build (CARTOLAN_SERVICE_ORIGIN); every service client takes
// it as an argument, so tests point them at a server on 127.0.0.1.
#pragma once

#include <QString>

namespace cartolan {

QString serviceOrigin();

}  // namespace cartolan
