/*
 * Drives one side of the ceremony as a chain of coroutines that moves the stage from waiting
 * through compare and finishing to an end stage, announcing each move with changed(). start()
 * carries the exchange as far as the comparison number and returns; confirm() picks it up from
 * there, so no secret moves before the user agrees. The chains share a generation counter:
 * start(), refuse(), cancel() and dispose() raise it, and a chain that wakes from a wait with an
 * old number leaves the stage alone. Session id and agreement are kept as members between the two
 * halves.
 */
#include "model/ceremony_run.h"

#include <QCoroTimer>

#include <exception>
#include <utility>

#include "model/sealing.h"

namespace cartolan {

namespace {

// Sends the abort and forgets it. It holds the relay and the id only, never
// the run, which may be gone long before the relay answers.
QCoro::Task<> abortDetached(std::shared_ptr<CeremonyRelay> relay, QString id) { co_await relay->abort(std::move(id)); }

// Wraps the result in an optional, as poll() expects. take() gives a value even when nothing has
// been delivered, so the answer test decides whether to ask again.
QCoro::Task<std::optional<CeremonyTake>> takeProbe(std::shared_ptr<CeremonyRelay> relay, QString id) {
  co_return co_await relay->take(std::move(id));
}

// The by-value parameters keep the relay alive in this frame for the length of the request.
QCoro::Task<std::optional<PendingCeremony>> pendingProbe(std::shared_ptr<CeremonyRelay> relay,
                                                         CeremonyPurpose purpose) {
  co_return co_await relay->pending(purpose);
}

// None covers both an absent key and text that does not decode; the callers treat either as
// interference.
std::optional<QByteArray> keyOf(const std::optional<QString>& base64) {
  if (!base64) return std::nullopt;
  return sealing::fromBase64(*base64);
}

QCoro::Task<> sleepFor(std::chrono::milliseconds duration) { co_await QCoro::sleepFor(duration); }

}  // namespace

// A joining run asks for the keyring purpose and gets an empty key reader, since it has no key to
// give; grant() leaves out the receiver instead.
std::unique_ptr<CeremonyRun> CeremonyRun::join(CeremonyReceiver receiver, std::shared_ptr<CeremonyRelay> relay,
                                               CeremonyRunOptions options) {
  return std::unique_ptr<CeremonyRun>(
      new CeremonyRun(CeremonyPurpose::keyring, std::move(relay), {}, std::move(receiver), std::move(options)));
}

std::unique_ptr<CeremonyRun> CeremonyRun::grant(CeremonyPurpose purpose, std::shared_ptr<CeremonyRelay> relay,
                                                CeremonyKeyReader keyReader, CeremonyRunOptions options) {
  return std::unique_ptr<CeremonyRun>(
      new CeremonyRun(purpose, std::move(relay), std::move(keyReader), {}, std::move(options)));
}

CeremonyRun::CeremonyRun(CeremonyPurpose purpose, std::shared_ptr<CeremonyRelay> relay, CeremonyKeyReader keyReader,
                         CeremonyReceiver receiver, CeremonyRunOptions options)
    : m_relay(std::move(relay)),
      m_purpose(purpose),
      m_keyReader(std::move(keyReader)),
      m_receiver(std::move(receiver)),
      m_options([&] {
        CeremonyRunOptions filled = std::move(options);
        // poll() calls the delay without testing it, so an empty one must be filled in here.
        if (!filled.delay) filled.delay = sleepFor;
        return filled;
      }()) {}

CeremonyRun::~CeremonyRun() { dispose(); }

// The number is given only while the user compares or the hand-over runs. In finishing it
// disappears as soon as the agreement is reset, even before the next stage is set.
std::optional<QString> CeremonyRun::number() const {
  if (!m_agreement || (m_stage != CeremonyStage::compare && m_stage != CeremonyStage::finishing)) return std::nullopt;
  return m_agreement->number();
}

// Tells start(), cancel() and dispose() whether a session may still need an abort; a run that has
// reached an end stage sends none.
bool CeremonyRun::isActive() const {
  return m_stage == CeremonyStage::waiting || m_stage == CeremonyStage::compare || m_stage == CeremonyStage::finishing;
}

// A directly connected slot runs inside the emit, so callers update m_error and m_agreement first
// and the slot sees values that fit the stage.
void CeremonyRun::setStage(CeremonyStage stage) {
  if (m_disposed) return;
  m_stage = stage;
  Q_EMIT changed();
}

// Static and given a QPointer because it is asked after waits in which the run may have been
// destroyed. The pointer is tested first, so no member of a dead object is read.
bool CeremonyRun::current(const QPointer<CeremonyRun>& self, quint64 g) {
  return self && !self->m_disposed && self->m_generation == g;
}

// Gives the first result that `answers` accepts. None means either that the probes ran out or that
// the run is no longer current, so callers check current() again to tell the two apart. Both
// callables are references into the caller's frame and must outlive the wait.
template <typename T>
QCoro::Task<std::optional<T>> CeremonyRun::poll(quint64 g, const Probe<T>& probe, const Answers<T>& answers) {
  const QPointer<CeremonyRun> self(this);
  // The options are copied to locals, so the loop does not reach through `this` for them after a
  // wait.
  const auto delay = m_options.delay;
  const auto interval = m_options.pollInterval;
  const int probes = m_options.probes;
  for (int asked = 0; asked < probes; ++asked) {
    if (!current(self, g)) co_return std::nullopt;
    std::optional<T> result = co_await probe();
    if (!current(self, g)) co_return std::nullopt;
    if (result && answers(*result)) co_return result;
    // No delay follows the last probe: three probes have two delays between them. After a delay
    // the check at the top of the loop runs before anything more is asked.
    if (asked + 1 < probes) co_await delay(interval);
  }
  co_return std::nullopt;
}

QCoro::Task<> CeremonyRun::start() {
  if (m_disposed) co_return;
  const QPointer<CeremonyRun> self(this);
  const auto relay = m_relay;
  // Read before the stage is set to waiting, which would make isActive() true in every case; the
  // old id is likewise saved before it is cleared.
  const bool wasActive = isActive();
  const std::optional<QString> earlier = m_sessionId;
  // Raised before the first wait, so an earlier chain that is still suspended finds itself
  // outdated when it wakes.
  const quint64 g = ++m_generation;
  m_error.reset();
  m_agreement.reset();
  m_sessionId.reset();
  setStage(CeremonyStage::waiting);
  // The old session ends before a new offer is made. A granter is given the oldest unanswered
  // offer, so one left open could be picked up ahead of the new one.
  if (wasActive && earlier) co_await relay->abort(*earlier);
  if (!current(self, g)) co_return;
  if (isJoiner())
    co_await joinSteps(g);
  else
    co_await grantSteps(g);
}

QCoro::Task<> CeremonyRun::joinSteps(quint64 g) {
  const QPointer<CeremonyRun> self(this);
  const auto relay = m_relay;
  const CeremonyJoiner joiner(CeremonyParty::generate(), m_purpose);

  // Only the commitment goes out now; the public key is held back until the granter's key has
  // arrived.
  const CeremonyStart offered = co_await relay->offer(m_purpose, sealing::toBase64(joiner.commitment()));
  if (!current(self, g)) {
    // Stopped, started again or gone while the offer was on its way: the
    // session it opened is nobody's now, so end it rather than let it expire.
    if (offered.id && !offered.id->isEmpty()) co_await relay->abort(*offered.id);
    co_return;
  }
  if (!offered.id || offered.id->isEmpty()) {
    // Empty when no reply came or the id was unusable, so the failed stage can come without an
    // error code.
    m_error = offered.error;
    setStage(CeremonyStage::failed);
    co_return;
  }
  const QString id = *offered.id;
  // From here on cancel(), refuse() and dispose() can end this session.
  m_sessionId = id;

  // Named, not temporaries: GCC mishandles temporaries that outlive a co_await.
  const Probe<CeremonySnapshot> granterState = [relay, id] { return relay->state(id); };
  const Answers<CeremonySnapshot> granterAnswered = [](const CeremonySnapshot& s) {
    return s.gone || s.granterKey.has_value();
  };
  const std::optional<CeremonySnapshot> snapshot = co_await poll(g, granterState, granterAnswered);
  if (!current(self, g)) co_return;
  if (!snapshot) {
    co_await relay->abort(id);
    // The abort is a wait like any other: if the user cancels or starts again during it, the
    // time-out must not overwrite the newer stage.
    if (current(self, g)) setStage(CeremonyStage::timedOut);
    co_return;
  }
  if (snapshot->gone) {
    setStage(CeremonyStage::gone);
    co_return;
  }

  const std::optional<QByteArray> granterKey = keyOf(snapshot->granterKey);
  std::optional<CeremonyAgreement> agreement;
  if (granterKey) agreement = joiner.agree(id, *granterKey);
  if (!agreement) {
    co_await interference(g);
    co_return;
  }

  // The agreement is worked out before this step, so an unusable granter key ends the run with the
  // joiner's public key still undisclosed.
  const bool revealed = co_await relay->reveal(id, sealing::toBase64(joiner.party().publicKey));
  if (!current(self, g)) co_return;
  if (!revealed) {
    setStage(CeremonyStage::gone);
    co_return;
  }
  m_agreement = std::move(agreement);
  setStage(CeremonyStage::compare);
}

QCoro::Task<> CeremonyRun::grantSteps(quint64 g) {
  const QPointer<CeremonyRun> self(this);
  const auto relay = m_relay;
  const CeremonyPurpose purpose = m_purpose;

  const Probe<PendingCeremony> pendingOffer = [relay, purpose] { return pendingProbe(relay, purpose); };
  // Any offer will do, because pending() gives none until there is one.
  const Answers<PendingCeremony> anyOffer = [](const PendingCeremony&) { return true; };
  const std::optional<PendingCeremony> offer = co_await poll(g, pendingOffer, anyOffer);
  if (!current(self, g)) co_return;
  if (!offer) {
    setStage(CeremonyStage::timedOut);  // no session of ours to abort
    co_return;
  }
  const QString id = offer->id;
  m_sessionId = id;
  const std::optional<QByteArray> commitment = sealing::fromBase64(offer->commitment);
  // A commitment is a SHA-256 digest of 32 bytes, the same length as a key. One of another length
  // could never match, so the run stops before the granter's own key is sent.
  if (!commitment || commitment->size() != sealing::kKeyBytes) {
    co_await interference(g);
    co_return;
  }

  const CeremonyGranter granter(CeremonyParty::generate(), purpose, id, *commitment);
  const bool answered = co_await relay->answer(id, sealing::toBase64(granter.party().publicKey));
  if (!current(self, g)) co_return;
  if (!answered) {
    setStage(CeremonyStage::gone);
    co_return;
  }

  const Probe<CeremonySnapshot> joinerState = [relay, id] { return relay->state(id); };
  const Answers<CeremonySnapshot> joinerRevealed = [](const CeremonySnapshot& s) {
    return s.gone || s.joinerKey.has_value();
  };
  const std::optional<CeremonySnapshot> snapshot = co_await poll(g, joinerState, joinerRevealed);
  if (!current(self, g)) co_return;
  if (!snapshot) {
    setStage(CeremonyStage::timedOut);
    co_return;
  }
  if (snapshot->gone) {
    setStage(CeremonyStage::gone);
    co_return;
  }

  const std::optional<QByteArray> joinerKey = keyOf(snapshot->joinerKey);
  std::optional<CeremonyAgreement> agreement;
  // This also compares the revealed key with the commitment from the offer; a mismatch gives none
  // and ends as interference.
  if (joinerKey) agreement = granter.agree(*joinerKey);
  if (!agreement) {
    co_await interference(g);
    co_return;
  }
  m_agreement = std::move(agreement);
  setStage(CeremonyStage::compare);
}

QCoro::Task<> CeremonyRun::confirm() {
  if (m_disposed || m_stage != CeremonyStage::compare || !m_agreement || !m_sessionId) co_return;
  const quint64 g = m_generation;
  // Set before any wait, so a second confirm() finds the stage already past compare and does
  // nothing.
  setStage(CeremonyStage::finishing);
  if (isJoiner())
    co_await receiveSteps(g);
  else
    co_await deliverSteps(g);
}

QCoro::Task<> CeremonyRun::receiveSteps(quint64 g) {
  const QPointer<CeremonyRun> self(this);
  const auto relay = m_relay;
  // Copied so that the callable stays alive in this frame while it is awaited, even if the run is
  // destroyed.
  const auto receiver = m_receiver;
  const QString id = *m_sessionId;

  const Probe<CeremonyTake> takeBlob = [relay, id] { return takeProbe(relay, id); };
  const Answers<CeremonyTake> blobOrGone = [](const CeremonyTake& t) { return t.gone || t.blob.has_value(); };
  const std::optional<CeremonyTake> taken = co_await poll(g, takeBlob, blobOrGone);
  if (!current(self, g)) co_return;
  if (!taken) {
    co_await relay->abort(id);
    if (current(self, g)) setStage(CeremonyStage::timedOut);
    co_return;
  }
  if (taken->gone) {
    setStage(CeremonyStage::gone);
    co_return;
  }
  std::optional<QByteArray> secret;
  // The blob is set at this point: poll() returned a result that was either gone or had a blob,
  // and gone has been dealt with above.
  if (m_agreement) secret = m_agreement->open(*taken->blob);
  if (!secret) {
    co_await interference(g);
    co_return;
  }

  bool stored = false;
  try {
    stored = co_await receiver(*secret);
  } catch (const std::exception&) {
    stored = false;  // what was not kept is reported, never thrown through the run
  }
  if (!self) co_return;
  self->m_agreement.reset();
  if (!current(self, g)) co_return;
  if (!stored) {
    m_error = kNotStored;
    setStage(CeremonyStage::failed);
    co_return;
  }
  setStage(CeremonyStage::done);
}

QCoro::Task<> CeremonyRun::deliverSteps(quint64 g) {
  const QPointer<CeremonyRun> self(this);
  const auto relay = m_relay;
  const auto keyReader = m_keyReader;
  const CeremonyPurpose purpose = m_purpose;
  // Taken while the run is known to be current; cancel() clears the member, and the abort and
  // delivery below still need the id.
  const QString id = *m_sessionId;

  std::optional<FilingKey> key;
  try {
    if (keyReader) key = co_await keyReader();
  } catch (const std::exception&) {
    key.reset();  // a store that fails holds no key to give
  }
  if (!current(self, g)) co_return;
  if (!key || !m_agreement) {
    // Ends the session so that the joiner is not left polling for a blob that will not come.
    co_await relay->abort(id);
    if (current(self, g)) setStage(CeremonyStage::failed);
    co_return;
  }

  // The key is read and sealed only after the user has confirmed the number. For the note purpose
  // the sub-key is sealed, not the filing key.
  const QString blob = m_agreement->seal(Ceremony::secretFor(*key, purpose));
  const bool delivered = co_await relay->deliver(id, blob);
  if (!current(self, g)) co_return;
  m_agreement.reset();
  setStage(delivered ? CeremonyStage::done : CeremonyStage::gone);
}

// Common end for a value that does not decode, match or open. The agreement goes before the wait,
// so the number is withdrawn at once.
QCoro::Task<> CeremonyRun::interference(quint64 g) {
  const QPointer<CeremonyRun> self(this);
  const auto relay = m_relay;
  const std::optional<QString> id = m_sessionId;
  m_agreement.reset();
  if (id) co_await relay->abort(*id);
  // The run still counts as active while the abort is under way, so a cancel() in that gap wins
  // and its idle stage stays.
  if (current(self, g)) setStage(CeremonyStage::interfered);
}

// Ends in a stage of its own and leaves the session id set. A later cancel() or start() sends no
// second abort, because refused is not an active stage.
QCoro::Task<> CeremonyRun::refuse() {
  if (m_disposed) co_return;
  const auto relay = m_relay;
  const std::optional<QString> id = m_sessionId;
  ++m_generation;
  m_agreement.reset();
  setStage(CeremonyStage::refused);
  if (id) co_await relay->abort(*id);
}

QCoro::Task<> CeremonyRun::cancel() {
  if (m_disposed) co_return;
  const auto relay = m_relay;
  // Must be read before the stage becomes idle. A run already at an end stage keeps that stage,
  // and no abort is sent.
  const bool wasActive = isActive();
  const std::optional<QString> id = m_sessionId;
  ++m_generation;
  m_agreement.reset();
  m_sessionId.reset();
  // The stage first, so the view answers the button at once; the old chain
  // has already stopped being current.
  if (wasActive) setStage(CeremonyStage::idle);
  if (wasActive && id) co_await relay->abort(*id);
}

// Also called by the destructor; a second call does nothing. It cannot wait, so the abort is sent
// detached, and m_disposed keeps any chain that wakes later from changing the stage.
void CeremonyRun::dispose() {
  if (m_disposed) return;
  const bool wasActive = isActive();
  const std::optional<QString> id = m_sessionId;
  ++m_generation;
  m_disposed = true;
  m_agreement.reset();
  if (wasActive && id) abortDetached(m_relay, *id);
  // Null receiver and method drop every connection to changed(), whoever made it.
  disconnect(this, &CeremonyRun::changed, nullptr, nullptr);
}

}  // namespace cartolan
