/*
 * Turns two answers, the sync run's about the sign-in and the key store's about the key, into one
 * state and draws it. read() is the only place that changes the state: ask() starts it when the
 * card is made and when the run reports a change while idle, and open() awaits it once the key
 * page has closed. Reads wait for their answers and can overlap, so they share a counter that lets
 * only the newest one store its result. redraw() asks nothing; it puts the current state on the
 * widgets.
 */
#include "ui/setup/sync_key_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/filing_key.h"
#include "model/sync_pipeline.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/panel.h"
#include "ui/kit/shown.h"
#include "ui/kit/theme.h"
#include "ui/setup/status_lines.h"

namespace cartolan {

namespace {

constexpr int kIcon = 18;

}  // namespace

SyncKeyCard::SyncKeyCard(SyncPipeline& pipeline, FilingKeyStore& keyStore, std::function<QCoro::Task<>()> onOpen,
                         QWidget* parent)
    : QWidget(parent), m_pipeline(&pipeline), m_keyStore(keyStore), m_onOpen(std::move(onOpen)) {
  setObjectName(QStringLiteral("sync-key-card"));
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  m_icon = new QLabel;
  m_icon->setObjectName(QStringLiteral("key-icon"));
  m_icon->setFixedSize(kIcon, kIcon);
  header->addWidget(m_icon);
  header->addWidget(panelTitle(QStringLiteral("Sync key")), 1);
  m_button = new QPushButton;
  m_button->setObjectName(QStringLiteral("key-button"));
  makeTextButton(m_button);
  connect(m_button, &QPushButton::clicked, this, [this] { open(); });
  header->addWidget(m_button);
  column->addLayout(header);
  m_line = addTo(column, mutedLine());
  m_line->setObjectName(QStringLiteral("key-line"));
  m_panel = new Panel(body, QMargins(16, 14, 16, 14));
  fill->addWidget(m_panel);

  // A run under way has a stage, and its changes are passed over; the change that leaves no stage
  // starts a fresh read.
  connect(m_pipeline, &SyncPipeline::changed, this, [this] {
    if (m_pipeline && !m_pipeline->stage()) ask();
  });
  ask();
  // The state is still unknown unless the read has already finished, so this normally hides the
  // panel until the first answer comes.
  redraw();
}

// The card may be destroyed during either wait, so `self` is checked before a member is touched
// again. What is needed across the waits is copied into locals first.
QCoro::Task<> SyncKeyCard::read() {
  QPointer<SyncKeyCard> self(this);
  QPointer<SyncPipeline> pipeline = m_pipeline;
  FilingKeyStore* keys = &m_keyStore;
  // Taking a number makes each read still waiting out of date. If read 1 waits while read 2
  // starts, m_reading is 2, and read 1 finds 1 != 2 and drops its answer, even when it comes last.
  const quint64 reading = ++m_reading;
  if (!pipeline) co_return;
  QCoro::Task<bool> signing = pipeline->isSignedIn();
  const bool signedIn = co_await std::move(signing);
  KeyState state = KeyState::awaitingSignIn;
  // Without a sign-in the key store is not asked, and the state stays awaitingSignIn.
  if (signedIn) {
    if (!self) co_return;
    QCoro::Task<std::optional<FilingKey>> key = keys->read();
    state = (co_await std::move(key)).has_value() ? KeyState::present : KeyState::missing;
  }
  if (!self || reading != m_reading) co_return;
  m_state = state;
  redraw();
}

void SyncKeyCard::ask() {
  startGuarded(this, [this]() -> QCoro::Task<> { co_await read(); });
}

void SyncKeyCard::open() {
  if (!m_onOpen) return;
  // The callback is copied into the lambda, and `self` is checked after the page closes because
  // the card may have gone while it was open.
  startGuarded(this, [this, open = m_onOpen]() -> QCoro::Task<> {
    QPointer<SyncKeyCard> self(this);
    QCoro::Task<> opened = open();
    co_await std::move(opened);
    if (self) co_await read();
  });
}

void SyncKeyCard::redraw() {
  setShown(m_panel, m_state != KeyState::unknown);
  Glyph glyph = Glyph::key;
  QRgb colour = palette::warningBorder;
  QString line;
  QString button;
  // Unknown returns before the icon, line and button are touched, which is fine because the panel
  // is hidden by then.
  switch (m_state) {
    case KeyState::unknown: return;
    case KeyState::missing:
      line = QStringLiteral("To sync between your devices, they share one key. Set it up once — make it on your "
                            "first device, then pass it to the others.");
      button = QStringLiteral("Set up");
      break;
    case KeyState::present:
      glyph = Glyph::checkCircle, colour = palette::teal;
      line = QStringLiteral("This device has the key. Nothing more to do here.");
      button = QStringLiteral("Manage");
      break;
    // The button text stays empty here, and the last line of redraw() hides a button without text.
    case KeyState::awaitingSignIn:
      glyph = Glyph::lock, colour = palette::silenced;
      line = QStringLiteral("Sign in first; the key is set up after that.");
      break;
  }
  // The glyph is drawn for the screen's pixel ratio as it is at this redraw.
  m_icon->setPixmap(glyphPixmap(glyph, QColor::fromRgba(colour), kIcon, devicePixelRatioF()));
  m_icon->setProperty("icon", glyph == Glyph::key    ? QStringLiteral("key")
                             : glyph == Glyph::lock ? QStringLiteral("lock")
                                                    : QStringLiteral("check"));
  m_line->setText(line);
  m_button->setText(button);
  setShown(m_button, !button.isEmpty());
}

}  // namespace cartolan
