// Named channels to the program that hosts the app, answered by method calls
// with a method name and an argument map ("app.cartolan/platform",
// "app.cartolan/indexing"). The desktop program installs no handler, so every
// call there ends in MissingHostHandler and the callers take their fallbacks;
// a host (or a test) answers a channel by installing a handler for its name.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <stdexcept>

namespace cartolan {

// No handler answers the channel.
class MissingHostHandler : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The host answered the call with an error of its own.
class HostPlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HostChannel {
 public:
  // Gives the reply (a null QVariant for a missing reply) or throws.
  using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariantMap arguments)>;

  explicit HostChannel(QString name) : m_name(std::move(name)) {}

  const QString& name() const { return m_name; }

  // Calls `method` on the channel's handler: its reply, what it throws, or
  // MissingHostHandler when no handler is installed. No time limit of its own.
  QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments = {}) const;

  // Installs the handler of channel `name` for the whole process, replacing
  // the one before; an empty handler removes it. User-interface thread only.
  static void setHandler(const QString& name, Handler handler);

 private:
  QString m_name;
};

}  // namespace cartolan
