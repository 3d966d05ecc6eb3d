// Screen states of the sync key panel and its ceremony views. The key store
// and both relays live in memory here, so the pictures need no keyring and no
// service; a ceremony's other side is a second run on the same relay.
#include <QAbstractButton>
#include <QCoroTask>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>

#include <chrono>
#include <memory>
#include <optional>

#include "model/ceremony_relay.h"
#include "model/ceremony_run.h"
#include "model/filing_key.h"
#include "model/key_relay.h"
#include "support/screen_catalogue.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/setup/ceremony_view.h"
#include "ui/setup/filing_key_panel.h"

namespace cartolan::test {
namespace {

using namespace std::chrono_literals;

// Builds a filing key panel over in-memory storage and relays, brings it to one state by clicking
// children found by object name, and hands it over as a widget. KeyPanelState carries this: open()
// must come first, because find(), view() and otherSide() work through the panel it creates, and
// done() comes last, because it leaves the panel pointer empty. Where a ceremony needs a partner,
// a second CeremonyRun works on the same relay, so the two sides meet only in its sessions. Waits
// stand between steps where a coroutine has to get somewhere first.
class MemoryKeyStore final : public FilingKeyStore {
 public:
  std::optional<FilingKey> key;
  bool refuse = false;

  QCoro::Task<std::optional<FilingKey>> read() override { co_return key; }
  QCoro::Task<bool> write(FilingKey given) override {
    // A refused write returns before the move, so a key stored earlier stays readable.
    if (refuse) co_return false;
    key = std::move(given);
    co_return true;
  }
};

class MemoryKeyRelay final : public KeyRelay {
 public:
  QCoro::Task<bool> put(QString given) override {
    blob = std::move(given);
    co_return true;
  }
  // std::exchange empties the slot as it reads, so a second take() without a new put() gets
  // nothing.
  QCoro::Task<std::optional<QString>> take() override { co_return std::exchange(blob, std::nullopt); }

  std::optional<QString> blob;
};

// The service's ceremony relay in a few lines: sessions by id, never expiring.
class MemoryCeremonyRelay final : public CeremonyRelay {
 public:
  std::optional<QString> refuseOffers;  // the error code every offer gets

  QCoro::Task<CeremonyStart> offer(CeremonyPurpose purpose, QString commitment) override {
    if (refuseOffers) co_return CeremonyStart{std::nullopt, refuseOffers};
    // Ids run s1, s2 and so on; this holds them unique only while no session is ever erased from
    // the map.
    const QString id = QStringLiteral("s%1").arg(m_sessions.size() + 1);
    Session session;
    session.purpose = purpose;
    session.commitment = commitment;
    m_sessions.insert(id, session);
    m_order.append(id);
    co_return CeremonyStart{id, std::nullopt};
  }
  QCoro::Task<std::optional<PendingCeremony>> pending(CeremonyPurpose purpose) override {
    // Walks m_order and not the map, whose string keys would sort s10 before s2, so the oldest
    // open offer wins. Answered and aborted sessions are passed over.
    for (const QString& id : m_order) {
      const Session& s = m_sessions[id];
      if (s.purpose == purpose && !s.granterKey && !s.gone) co_return PendingCeremony{id, s.commitment};
    }
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<CeremonySnapshot>> state(QString id) override {
    // operator[] would insert an empty session for an unknown id, so contains() is asked first. An
    // unknown id reads as gone.
    if (!m_sessions.contains(id)) co_return CeremonySnapshot{true, std::nullopt, std::nullopt};
    const Session& s = m_sessions[id];
    co_return CeremonySnapshot{s.gone, s.granterKey, s.joinerKey};
  }
  QCoro::Task<bool> answer(QString id, QString key) override {
    if (!m_sessions.contains(id)) co_return false;
    m_sessions[id].granterKey = key;
    co_return true;
  }
  QCoro::Task<bool> reveal(QString id, QString key) override {
    if (!m_sessions.contains(id)) co_return false;
    m_sessions[id].joinerKey = key;
    co_return true;
  }
  QCoro::Task<CeremonyTake> take(QString id) override {
    // The flag tells two empty results apart: a session with nothing delivered yet gives false, a
    // gone or unknown one gives true. The blob is copied out, so a later take() finds it again.
    if (!m_sessions.contains(id) || m_sessions[id].gone) co_return CeremonyTake{std::nullopt, true};
    co_return CeremonyTake{m_sessions[id].blob, false};
  }
  QCoro::Task<bool> deliver(QString id, QString blob) override {
    if (!m_sessions.contains(id)) co_return false;
    m_sessions[id].blob = blob;
    co_return true;
  }
  QCoro::Task<> abort(QString id) override {
    // With s1 and s2 present, erasing s1 would make the next offer s2 again, so the entry stays
    // and only its flag changes.
    if (m_sessions.contains(id)) m_sessions[id].gone = true;
    co_return;
  }

 private:
  struct Session {
    CeremonyPurpose purpose = CeremonyPurpose::keyring;
    QString commitment;
    std::optional<QString> granterKey;
    std::optional<QString> joinerKey;
    std::optional<QString> blob;
    bool gone = false;
  };
  QMap<QString, Session> m_sessions;
  QStringList m_order;
};

// Keeps what the panel borrows for as long as the panel lives.
class Keeper : public QObject {
 public:
  Keeper(QObject* parent, std::shared_ptr<void> held) : QObject(parent), m_held(std::move(held)) {}

 private:
  // The pointer still runs the deleter of the real type. As a child of the panel, the Keeper is
  // deleted after the panel's own members, so they can use the store to their end.
  std::shared_ptr<void> m_held;
};

struct KeyPanelState {
  std::shared_ptr<MemoryKeyStore> store = std::make_shared<MemoryKeyStore>();
  std::shared_ptr<MemoryCeremonyRelay> ceremony = std::make_shared<MemoryCeremonyRelay>();
  std::shared_ptr<MemoryKeyRelay> keys = std::make_shared<MemoryKeyRelay>();
  // Declared last so that it is destroyed first, ahead of the store and relays it was given.
  std::unique_ptr<FilingKeyPanel> panel;

  static CeremonyRunOptions quick() {
    CeremonyRunOptions options;
    options.pollInterval = 5ms;
    return options;
  }

  FilingKeyPanel* open(ScreenContext& c, bool withKey) {
    // The key goes in before the panel exists, so anything read while the panel loads already sees
    // it.
    if (withKey) store->key = FilingKey::generate();
    panel = std::make_unique<FilingKeyPanel>(c.library().database(), *store, ceremony, keys, [] {}, quick());
    // The panel gets the store by reference, while this KeyPanelState ends with the lambda that
    // made it; the Keeper carries the store on with the returned panel.
    new Keeper(panel.get(), store);
    c.waitUntil([&] { return panel->isLoaded(); });
    return panel.get();
  }
  template <typename T = QAbstractButton>
  T* find(const char* name) const {
    return panel->findChild<T*>(QString::fromLatin1(name));
  }
  void openSection(const char* name) const {
    auto* section = find<DisclosureSlider>(name);
    // Clicks only a closed section, so a call on an open one leaves it as it is.
    if (!section->isExpanded()) section->header()->click();
  }
  CeremonyView* view(const char* name) const { return find<CeremonyView>(name); }
  QAbstractButton* inView(const char* view, const char* button) const {
    // The ceremony views share button names such as ceremony-start, so the search begins inside
    // one view. The parameter hides the method of the same name, hence this->.
    return this->view(view)->findChild<QAbstractButton*>(QString::fromLatin1(button));
  }
  // A run on the same relay for the other side, kept with the panel.
  CeremonyRun* otherSide(std::unique_ptr<CeremonyRun> run) {
    CeremonyRun* raw = run.release();
    // Ownership passes from the unique_ptr to the panel, which deletes the run with its other
    // children. Before open() there would be no parent to take it.
    raw->setParent(panel.get());
    return raw;
  }
  std::unique_ptr<QWidget> done() { return std::move(panel); }
};

QCoro::Task<bool> keepNothing(QByteArray) { co_return true; }

QCoro::Task<std::optional<FilingKey>> someKey() { co_return FilingKey::generate(); }

// A QCoro task starts running when it is called and goes on after its Task object is dropped, so
// the run proceeds while the state waits on its stage.
void kick(QCoro::Task<> task) { Q_UNUSED(task); }

const ScreenState kNoKey{"sync-key/no-key", [](ScreenContext& c) {
  KeyPanelState s;
  s.open(c, false);
  return s.done();
}};

const ScreenState kNotStored{"sync-key/not-stored", [](ScreenContext& c) {
  KeyPanelState s;
  // Set before the click, so the write that follows returns false and the store stays empty.
  s.store->refuse = true;
  s.open(c, false);
  s.find("make-key")->click();
  c.waitUntil([&] { return !s.panel->isBusy(); });
  s.find("type-code-area")->click();
  return s.done();
}};

const ScreenState kCodes{"sync-key/codes", [](ScreenContext& c) {
  KeyPanelState s;
  s.open(c, true);
  s.openSection("give-section");
  s.find("show-code-area")->click();
  s.find("show-code")->click();
  c.waitUntil([&] { return !s.panel->isBusy(); });
  s.openSection("take-section");
  s.find("type-code-area")->click();
  s.find<QLineEdit>("code-field")->setText(QStringLiteral("abcd efgh jkmn pq"));
  // setText() does not emit returnPressed, so the signal is emitted by hand, as the Enter key
  // would do.
  s.find<QLineEdit>("code-field")->returnPressed();
  return s.done();
}};

// The panel gives; a taking run on the same relay asks.
const ScreenState kCompare{"sync-key/compare", [](ScreenContext& c) {
  KeyPanelState s;
  s.open(c, true);
  CeremonyRun* asker = s.otherSide(CeremonyRun::join(keepNothing, s.ceremony, KeyPanelState::quick()));
  s.openSection("give-section");
  // The asking side starts first, so its offer can be on the relay when the giving side looks for
  // a pending one; kEnds keeps the same order with the roles swapped.
  kick(asker->start());
  s.inView("ceremony-give", "ceremony-start")->click();
  c.waitUntil([&] { return asker->stage() == CeremonyStage::compare; });
  // Each side polls by itself, so the asker reaching compare does not prove that the panel shows
  // its number yet. isVisibleTo() is used because the panel has not been shown, and isVisible()
  // would be false.
  c.waitUntil([&] { return s.view("ceremony-give")->findChild<QWidget*>("ceremony-number")->isVisibleTo(s.panel.get()); });
  return s.done();
}};

// The panel takes: the numbers were refused; the browser's ceremony found no
// key at confirmation; waiting for a browser.
const ScreenState kEnds{"sync-key/ends", [](ScreenContext& c) {
  KeyPanelState s;
  s.open(c, true);
  CeremonyRun* giver = s.otherSide(
      CeremonyRun::grant(CeremonyPurpose::keyring, s.ceremony, someKey, KeyPanelState::quick()));
  s.openSection("take-section");
  s.inView("ceremony-take", "ceremony-start")->click();
  kick(giver->start());
  c.waitUntil([&] { return giver->stage() == CeremonyStage::compare; });
  c.waitUntil([&] { return s.view("ceremony-take")->findChild<QWidget*>("ceremony-number")->isVisibleTo(s.panel.get()); });
  s.inView("ceremony-take", "ceremony-refuse")->click();
  s.openSection("web-section");
  // The giver above was started for the take view; no further run is made for this one.
  s.inView("ceremony-web", "ceremony-start")->click();
  return s.done();
}};

const ScreenState kLimit{"sync-key/limit", [](ScreenContext& c) {
  KeyPanelState s;
  // With the code set, offer() returns it before creating a session, so the ceremony ends at its
  // first step.
  s.ceremony->refuseOffers = QStringLiteral("limit");
  s.open(c, false);
  s.inView("ceremony-take", "ceremony-start")->click();
  c.waitUntil([&] { return s.inView("ceremony-take", "ceremony-again")->isVisibleTo(s.panel.get()); });
  return s.done();
}};

}  // namespace
}  // namespace cartolan::test
