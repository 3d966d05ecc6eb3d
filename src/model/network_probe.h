// What kind of connection the computer has, asked before a model pack is
// downloaded so that several hundred megabytes do not go over a connection
// charged by the amount of data unless the user allowed it. The question goes
// to the host on the "app.cartolan/platform" channel; a host that does not
// answer it (the desktop) leaves downloads unheld: the connection counts as
// unmetered.
#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace cartolan {

enum class NetworkKind { offline, metered, unmetered };

struct NetworkStatus {
  NetworkKind kind = NetworkKind::unmetered;
  // As the host reports it: "wifi", "cellular", "ethernet" or another word.
  std::optional<QString> transport;

  // The words for the connection: "mobile data", "this Wi-Fi (metered)",
  // "Wi-Fi", "a wired connection", "a metered connection" or "this connection".
  QString name() const;

  friend bool operator==(const NetworkStatus&, const NetworkStatus&) = default;
};

class NetworkProbe {
 public:
  virtual ~NetworkProbe() = default;
  virtual QCoro::Task<NetworkStatus> status() const = 0;
};

// Asks the host's "networkStatus". A missing handler and a host error read as
// unmetered, a missing reply as metered; any other failure passes on.
class PlatformNetworkProbe final : public NetworkProbe {
 public:
  QCoro::Task<NetworkStatus> status() const override;
};

// Why a download of `sizeLabel` (such as "420 MB") should wait on this
// connection, as a sentence for the user; none when it may go ahead.
std::optional<QString> downloadBlockedReason(const NetworkStatus& status, bool allowMetered,
                                             const QString& sizeLabel);

}  // namespace cartolan
