/*
 * Gives callers the service origin that was fixed at compile time.
 */
#include "model/service_origin.h"

namespace cartolan {

QString serviceOrigin() { return QStringLiteral(CARTOLAN_SERVICE_ORIGIN); }

}  // namespace cartolan
