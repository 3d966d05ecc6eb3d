// One key ceremony as this device drives it, from the user's start until the
// secret has arrived (joiner) or been delivered (granter), or the run has
// stopped in a stage the ceremony view explains. The other device is reached
// only through a CeremonyRelay, polled at a fixed interval.
//
// A run is observable: changed() fires after every stage change. Each start
// begins a new generation; every step re-checks after each wait that the run
// still exists, is not disposed and is of its generation, and otherwise ends
// without touching it. That is how a new start, cancel, refuse or dispose
// ends an older chain of steps. No step throws.
//
// The agreement and its session key live only in memory, from the agreement
// until the end of confirm(), and are dropped on refuse, cancel and
// interference. User-interface thread only.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "model/ceremony.h"
#include "model/ceremony_relay.h"
#include "model/filing_key.h"

namespace cartolan {

enum class CeremonyStage {
  idle,        // not started, or stopped by the user
  waiting,     // waiting for the other device through the relay
  compare,     // both sides agreed: the number is shown for the user to compare
  finishing,   // confirmed: the joiner waits for the secret, the granter seals and delivers it
  done,        // the secret arrived (joiner) or was delivered (granter)
  refused,     // the user said the numbers differ
  interfered,  // a value from the other side did not fit
  gone,        // the other side or the relay ended the session
  timedOut,    // nothing arrived in time
  failed,      // the relay would not start (errorCode() may say why), a granter holds no key,
               // or a joiner could not keep what arrived ("not_stored")
};

// Gives the stored filing key, or none (a granter's source of the secret).
using CeremonyKeyReader = std::function<QCoro::Task<std::optional<FilingKey>>()>;
// Keeps the 32 bytes a joiner received; true when they are kept.
using CeremonyReceiver = std::function<QCoro::Task<bool>(QByteArray secret)>;

struct CeremonyRunOptions {
  static constexpr std::chrono::milliseconds kPollInterval{1500};
  static constexpr std::chrono::milliseconds kLongestWait{600'000};
  // ceil(longest wait / interval)
  static constexpr int kProbes = int((kLongestWait.count() + kPollInterval.count() - 1) / kPollInterval.count());

  std::chrono::milliseconds pollInterval = kPollInterval;
  // How many times one wait asks the relay before it gives up.
  int probes = kProbes;
  // Waits between two probes; QCoro::sleepFor when empty.
  std::function<QCoro::Task<>(std::chrono::milliseconds)> delay;
};

class CeremonyRun : public QObject {
  Q_OBJECT

 public:
  // The error code a joiner's run fails with when the receiver did not keep the secret.
  static inline const QString kNotStored = QStringLiteral("not_stored");

  // A joiner: takes the filing key (purpose keyring) and hands it to `receiver`.
  static std::unique_ptr<CeremonyRun> join(CeremonyReceiver receiver, std::shared_ptr<CeremonyRelay> relay,
                                           CeremonyRunOptions options = {});
  // A granter: gives what `purpose` asks of the key that `keyReader` reads.
  static std::unique_ptr<CeremonyRun> grant(CeremonyPurpose purpose, std::shared_ptr<CeremonyRelay> relay,
                                            CeremonyKeyReader keyReader, CeremonyRunOptions options = {});

  // Disposes the run (see dispose()).
  ~CeremonyRun() override;

  CeremonyStage stage() const { return m_stage; }
  // The relay's code of a failed start ("limit", …), or kNotStored; none otherwise.
  const std::optional<QString>& errorCode() const { return m_error; }
  bool isJoiner() const { return static_cast<bool>(m_receiver); }
  CeremonyPurpose purpose() const { return m_purpose; }
  // The comparison number while the stage is compare or finishing.
  std::optional<QString> number() const;

  // Starts a new attempt: aborts the session of an active earlier one first
  // (and waits for that), then waits for the other device.
  QCoro::Task<> start();
  // The user saw the same number on both screens. Only in compare.
  QCoro::Task<> confirm();
  // The user saw two different numbers: refused, and the session aborted.
  QCoro::Task<> refuse();
  // Stops waiting: an active run returns to idle and its session is aborted;
  // in any other stage nothing visible changes.
  QCoro::Task<> cancel();
  // Ends the run for good: an active session is aborted without waiting for
  // the relay, and no listener hears of it again. Later calls do nothing.
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  CeremonyRun(CeremonyPurpose purpose, std::shared_ptr<CeremonyRelay> relay, CeremonyKeyReader keyReader,
              CeremonyReceiver receiver, CeremonyRunOptions options);

  bool isActive() const;
  void setStage(CeremonyStage stage);
  // Whether the run behind `self` still exists and is at generation `g`, not disposed.
  static bool current(const QPointer<CeremonyRun>& self, quint64 g);

  QCoro::Task<> joinSteps(quint64 g);
  QCoro::Task<> grantSteps(quint64 g);
  QCoro::Task<> receiveSteps(quint64 g);
  QCoro::Task<> deliverSteps(quint64 g);
  QCoro::Task<> interference(quint64 g);
  template <typename T>
  using Probe = std::function<QCoro::Task<std::optional<T>>()>;
  template <typename T>
  using Answers = std::function<bool(const T&)>;
  // Asks `probe` up to `probes` times, waiting between, until `answers` holds
  // for its result. None after the last probe or once the run is no longer
  // current; the caller tells the two apart with current(). Both functions
  // are the caller's, which outlives the poll.
  template <typename T>
  QCoro::Task<std::optional<T>> poll(quint64 g, const Probe<T>& probe, const Answers<T>& answers);

  const std::shared_ptr<CeremonyRelay> m_relay;
  const CeremonyPurpose m_purpose;
  const CeremonyKeyReader m_keyReader;
  const CeremonyReceiver m_receiver;
  const CeremonyRunOptions m_options;

  CeremonyStage m_stage = CeremonyStage::idle;
  std::optional<QString> m_error;
  std::optional<QString> m_sessionId;
  std::optional<CeremonyAgreement> m_agreement;
  quint64 m_generation = 0;
  bool m_disposed = false;
};

}  // namespace cartolan
