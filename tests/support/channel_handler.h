// Host channel handlers for tests: one installed for the life of an object,
// and one that answers every method with a fixed reply or failure.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <utility>

#include "index/host_channel.h"

namespace cartolan::test {

// Installs a handler for one channel for the life of the object.
class ChannelHandler {
 public:
  ChannelHandler(QString channel, HostChannel::Handler handler) : m_channel(std::move(channel)) {
    HostChannel::setHandler(m_channel, std::move(handler));
  }
  ~ChannelHandler() { HostChannel::setHandler(m_channel, {}); }
  ChannelHandler(const ChannelHandler&) = delete;
  ChannelHandler& operator=(const ChannelHandler&) = delete;

 private:
  QString m_channel;
};

// A host that answers every method with `reply`, or throws what `fail` throws.
inline HostChannel::Handler answering(QVariant reply, std::function<void()> fail = {}) {
  return [reply, fail](QString, QVariantMap) -> QCoro::Task<QVariant> {
    return [](QVariant reply, std::function<void()> fail) -> QCoro::Task<QVariant> {
      if (fail) fail();
      co_return reply;
    }(reply, fail);
  };
}

}  // namespace cartolan::test
