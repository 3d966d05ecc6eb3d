#include "index/host_channel.h"

#include <QHash>

namespace cartolan {

namespace {

QHash<QString, HostChannel::Handler>& handlers() {
  static QHash<QString, HostChannel::Handler> installed;
  return installed;
}

}  // namespace

QCoro::Task<QVariant> HostChannel::invokeMethod(QString method, QVariantMap arguments) const {
  // A copy, so a handler replaced during the call finishes this call intact.
  const Handler handler = handlers().value(m_name);
  if (!handler) throw MissingHostHandler("no handler for " + m_name.toStdString());
  QCoro::Task<QVariant> call = handler(std::move(method), std::move(arguments));
  co_return co_await std::move(call);
}

void HostChannel::setHandler(const QString& name, Handler handler) {
  if (handler)
    handlers().insert(name, std::move(handler));
  else
    handlers().remove(name);
}

}  // namespace cartolan
