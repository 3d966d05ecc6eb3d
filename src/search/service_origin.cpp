#include "search/service_origin.h"

#ifndef CARTOLAN_SERVICE_ORIGIN
#error "CARTOLAN_SERVICE_ORIGIN is set by the build"
#endif

namespace cartolan {

QString serviceOrigin() { return QStringLiteral(CARTOLAN_SERVICE_ORIGIN); }

}  // namespace cartolan
