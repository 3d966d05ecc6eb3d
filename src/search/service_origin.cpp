/*
 * Gives the origin built in through CARTOLAN_SERVICE_ORIGIN and cuts an origin down to its host
 * name, without scheme or port.
 */
#include "search/service_origin.h"

#include <QUrl>

#ifndef CARTOLAN_SERVICE_ORIGIN
#error "CARTOLAN_SERVICE_ORIGIN is set by the build"
#endif

namespace cartolan {

QString serviceOrigin() { return QStringLiteral(CARTOLAN_SERVICE_ORIGIN); }

QString siteOf(const QString& origin) {
  const QString host = QUrl(origin).host();
  return host.isEmpty() ? origin : host;
}

QString serviceSite() { return siteOf(serviceOrigin()); }

}  // namespace cartolan
