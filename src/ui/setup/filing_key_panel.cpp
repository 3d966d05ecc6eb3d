/*
 * Shows whether this device holds the sync key and runs the actions that make it, hand it over or
 * take it. Handlers change members and call redraw(), which alone derives texts, visibility and
 * enabled state from them. The slow actions are coroutines that hold the panel through a QPointer
 * and test it after waiting, since the panel may have closed meanwhile. A new key, whether made,
 * fetched by code or received in a ceremony, takes one path: keep() stores it, reannounceShown()
 * queues the categories, and settleNewKey() updates the panel.
 */
#include "ui/setup/filing_key_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "data/cartolan_database.h"
#include "data/sqlite/connection.h"
#include "model/ceremony_relay.h"
#include "model/filing_outbox.h"
#include "model/key_relay.h"
#include "search/service_origin.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/page_parts.h"
#include "ui/kit/panel.h"
#include "ui/kit/shown.h"
#include "ui/kit/theme.h"
#include "ui/kit/title_row.h"
#include "ui/setup/ceremony_view.h"
#include "ui/setup/notice_line.h"

namespace cartolan {

namespace {

constexpr int kHeadIcon = 22;

// Shared by the take ceremony's done line and by the notice after a key arrives by ceremony or by
// code, so that they read the same.
const QString kTakeSentence = QStringLiteral("Both devices now use the same key. Sync to bring the names across.");

// The monospaced look of a transfer code, shown or typed.
QFont codeFont() {
  TextStyle style = mono(QColor::fromRgba(palette::ink), 15, QFont::DemiBold);
  style.letterSpacing = 1.5;
  return style.font();
}

QLabel* mutedText(const QString& text) { return textLabel(text, TextRole::bodySmall); }

QLabel* smallText(const QString& text) { return textLabel(text, TextRole::bodySmall, palette::bodyText); }

// Writes the key; false when the store did not keep it, also when it threw.
QCoro::Task<bool> keep(FilingKeyStore* store, FilingKey key) {
  // The wait has to happen inside the try block: a write can fail when it is started or while it
  // is awaited, and both must end as false. The key is taken by value, so the coroutine owns its
  // copy while it is suspended.
  try {
    auto write = store->write(std::move(key));
    co_return co_await write;
  } catch (const std::exception&) {
    co_return false;
  }
}

// Queues the categories again; a database failure is shown, and the key
// that was stored stays.
void reannounceShown(CartolanDatabase* database, QWidget* context) {
  // Catching here lets the calling coroutine go on to settleNewKey(). Otherwise a database failure
  // would leave a stored key that the panel does not show, with its buttons still disabled.
  try {
    FilingKeyPanel::reannounce(database->connection());
  } catch (...) {
    showFailure(context, std::current_exception());
  }
}

}  // namespace

// useCode() asks this once TransferCode::parse has refused the text. Upper case comes first, so a
// small “o” is found too: “abcd-efgh-jkmn-pqro” gives the message about the letter O, while
// “ABCD-EFGH” has neither O nor zero and is called incomplete.
QString FilingKeyPanel::whyNotACode(const QString& typed) {
  QString cleaned = typed.toUpper();
  cleaned.remove(QLatin1Char('-'));
  cleaned.removeIf([](QChar c) { return c.isSpace(); });
  if (cleaned.contains(QLatin1Char('O')) || cleaned.contains(QLatin1Char('0')))
    return QStringLiteral(
        "A code never contains the letter O or a zero — check that character against your other device.");
  return QStringLiteral("That is not a complete code. It is 16 characters, in four groups.");
}

void FilingKeyPanel::reannounce(sqlite::Connection& connection) { queueEverythingSealed(connection); }

// Builds every widget once; later changes only show, hide, relabel or enable them. The order is
// fixed: the runs, then the views drawn from them, then redraw(), which needs the widgets, and
// last load(), which fetches the key.
FilingKeyPanel::FilingKeyPanel(CartolanDatabase& database, FilingKeyStore& keyStore,
                               std::shared_ptr<CeremonyRelay> ceremonyRelay, std::shared_ptr<KeyRelay> keyRelay,
                               std::function<void()> onKeyChanged, CeremonyRunOptions ceremonyOptions,
                               QWidget* parent)
    : QWidget(parent),
      m_database(database),
      m_keyStore(keyStore),
      m_ceremonyRelay(std::move(ceremonyRelay)),
      m_keyRelay(std::move(keyRelay)),
      m_onKeyChanged(std::move(onKeyChanged)) {
  setObjectName(QStringLiteral("filing-key-panel"));

  // The runs first: the views below are drawn from them.
  FilingKeyStore* store = &m_keyStore;
  // Reads from the store and not from m_key, which is still empty here and is filled by load()
  // later. The store is captured by pointer, so it has to outlive the runs.
  const CeremonyKeyReader readKey = [store] { return store->read(); };
  // The two giving runs share relay, key reader and options and differ in their purpose: keyring
  // for another device, note for the browser.
  m_give = CeremonyRun::grant(CeremonyPurpose::keyring, m_ceremonyRelay, readKey, ceremonyOptions);
  m_web = CeremonyRun::grant(CeremonyPurpose::note, m_ceremonyRelay, readKey, ceremonyOptions);
  // The callback calls a static function with a guarded pointer to the panel and plain pointers to
  // the database and the store. A key that arrives as the panel closes can thus still be stored
  // without touching a deleted panel.
  m_take = CeremonyRun::join(
      [self = QPointer<FilingKeyPanel>(this), db = &m_database, store](QByteArray secret) {
        return receivedByCeremony(self, db, store, std::move(secret));
      },
      m_ceremonyRelay, ceremonyOptions);

  const QString site = serviceSite();
  auto* inside = new QWidget;
  QVBoxLayout* column = panelColumn(inside, 0);

  // The header.
  auto* headRow = new QHBoxLayout;
  headRow->setSpacing(10);
  m_headIcon = new QLabel;
  m_headIcon->setFixedSize(kHeadIcon, kHeadIcon);
  headRow->addWidget(m_headIcon, 0, Qt::AlignVCenter);
  // Made empty, like the two texts below it: redraw() writes them, since they depend on whether a
  // key is held.
  m_headTitle = textLabel(QString(), TextRole::titleMedium);
  m_headTitle->setObjectName(QStringLiteral("key-title"));
  m_headTitle->setWordWrap(true);
  headRow->addWidget(m_headTitle, 1);
  column->addLayout(headRow);
  column->addSpacing(8);
  m_headReadable = textLabel(QString(), TextRole::labelLarge);
  column->addWidget(m_headReadable);
  column->addSpacing(4);
  m_headExplain = mutedText(QString());
  column->addWidget(m_headExplain);
  column->addSpacing(6);
  column->addWidget(smallText(QStringLiteral(
      "If you lose this key, every name that has been synced becomes unreadable — on every device, permanently. "
      "Nobody can recover it, including us.")));
  m_noticeLine = new NoticeLine(NoticeLine::Kind::success);
  m_noticeLine->setObjectName(QStringLiteral("key-notice"));
  m_noticeLine->setContentsMargins(0, 10, 0, 0);
  column->addWidget(m_noticeLine);
  m_errorLine = new NoticeLine(NoticeLine::Kind::problem);
  m_errorLine->setObjectName(QStringLiteral("key-error"));
  m_errorLine->setContentsMargins(0, 10, 0, 0);
  column->addWidget(m_errorLine);
  column->addSpacing(8);

  // Give the key to my other device.
  auto* give = new CeremonyView(*m_give, QStringLiteral("your other device"),
                                QStringLiteral("Connect to my other device"),
                                QStringLiteral("On your other device, open Take the key from my other device and press "
                                               "Start."),
                                QStringLiteral("Sent. Your other device has the key once you confirm the same number "
                                               "there."));
  give->setObjectName(QStringLiteral("ceremony-give"));

  auto* codeBox = new QWidget;
  QVBoxLayout* codeColumn = panelColumn(codeBox, 8);
  m_codeShown = new QWidget;
  QVBoxLayout* shownColumn = panelColumn(m_codeShown, 6);
  shownColumn->addWidget(textLabel(QStringLiteral("Type this on your other device"), TextRole::labelLarge));
  m_codeText = new QLabel;
  m_codeText->setObjectName(QStringLiteral("transfer-code"));
  // Plain text keeps the label from reading the code as markup, and the next line lets the user
  // select it with mouse or keyboard.
  m_codeText->setTextFormat(Qt::PlainText);
  m_codeText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_codeText->setFont(codeFont());
  m_codeText->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(palette::ink).name()));
  shownColumn->addWidget(m_codeText);
  shownColumn->addWidget(mutedText(QStringLiteral(
      "Type it on your other device within half an hour; it works once. After that the key stays there — it is never "
      "asked for again. The key itself never reaches the server, only a locked copy this code opens.")));
  codeColumn->addWidget(m_codeShown);
  m_showButton = new QPushButton;
  m_showButton->setObjectName(QStringLiteral("show-code"));
  makeOutlinedButton(m_showButton);
  connect(m_showButton, &QPushButton::clicked, this, [this] { showCode(); });
  codeColumn->addWidget(m_showButton, 0, Qt::AlignLeft);
  // The button only flips the flag; redraw() shows the body and turns the arrow. The flag belongs
  // to the panel, so the area stays open while the code inside it changes.
  m_showArea = codeArea(QStringLiteral("Not both at hand? Show a code instead"), QStringLiteral("show-code-area"), codeBox, [this] {
    m_showCodeOpen = !m_showCodeOpen;
    redraw();
  });

  m_giveSection = new DisclosureSlider(
      lineIcon(LineIcon::linkedDevices, rowIconColour()), QStringLiteral("Give the key to my other device"),
      std::nullopt, false,
      [this] {
        // An unset value counts as closed, so the first press gives true and opens the section.
        // The slider's state is handed back to it by redraw() through setExpanded().
        m_giveOpen = !m_giveOpen.value_or(false);
        redraw();
      },
      {mutedText(QStringLiteral("Open Sync key on both devices at once. Your other device asks, this one answers, and "
                                "you compare a number on the two screens.")),
       give, m_showArea.box},
      true);
  m_giveSection->setObjectName(QStringLiteral("give-section"));
  column->addWidget(m_giveSection);

  // Read my notes on the web.
  auto* web = new CeremonyView(
      *m_web, QStringLiteral("your browser"), QStringLiteral("Connect my browser"),
      QStringLiteral("In your browser, open My notes at %1 and press Connect Cartolan.").arg(site),
      QStringLiteral("Sent. Your notes open in your browser once you confirm the same number there."));
  web->setObjectName(QStringLiteral("ceremony-web"));
  m_webSection = new DisclosureSlider(
      lineIcon(LineIcon::globe, rowIconColour()), QStringLiteral("Read my notes on the web"), std::nullopt, false,
      [this] {
        m_webOpen = !m_webOpen.value_or(false);
        redraw();
      },
      {mutedText(QStringLiteral("Your notes are stored sealed. Sign in at %1, open My notes and press Connect "
                                "Cartolan there. Both screens then show a number — check they match. Your browser "
                                "gets your notes and nothing else, not the names of your categories.")
                     .arg(site)),
       web},
      true);
  m_webSection->setObjectName(QStringLiteral("web-section"));
  column->addWidget(m_webSection);

  // Take the key from my other device.
  m_takeExplain = mutedText(QString());
  auto* take = new CeremonyView(*m_take, QStringLiteral("your other device"), QStringLiteral("Start"),
                                QStringLiteral("On your other device, open Give the key to my other device and press "
                                               "Connect to my other device."),
                                kTakeSentence);
  take->setObjectName(QStringLiteral("ceremony-take"));

  auto* typeBox = new QWidget;
  QVBoxLayout* typeColumn = panelColumn(typeBox, 4);
  QLabel* fieldLabel = textLabel(QStringLiteral("Code from your other device"), TextRole::labelLarge);
  typeColumn->addWidget(fieldLabel);
  m_codeField = new QLineEdit;
  m_codeField->setObjectName(QStringLiteral("code-field"));
  m_codeField->setAccessibleName(QStringLiteral("Code from your other device"));
  m_codeField->setPlaceholderText(QStringLiteral("ABCD-EFGH-JKMN-PQRS"));
  QFont fieldFont = codeFont();
  fieldFont.setCapitalization(QFont::AllUppercase);  // shown in capitals; read in any case
  m_codeField->setFont(fieldFont);
  // Prediction could change a code that is no dictionary word, and the sensitive hint asks the
  // input method not to remember what is typed.
  m_codeField->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                   Qt::ImhSensitiveData);
  fieldLabel->setBuddy(m_codeField);
  connect(m_codeField, &QLineEdit::returnPressed, this, [this] { useCode(); });
  typeColumn->addWidget(m_codeField);
  typeColumn->addWidget(mutedText(QStringLiteral("Dashes optional")));
  typeColumn->addSpacing(6);
  m_useButton = new QPushButton(QStringLiteral("Use this code"));
  m_useButton->setObjectName(QStringLiteral("use-code"));
  makeFilledButton(m_useButton);
  connect(m_useButton, &QPushButton::clicked, this, [this] { useCode(); });
  typeColumn->addWidget(m_useButton);
  // Does the same as “Use this code”. redraw() shows one of the two: this one when a key is held
  // and would be replaced, the other when there is none.
  m_replaceButton = new QPushButton(QStringLiteral("Replace this device’s key"));
  m_replaceButton->setObjectName(QStringLiteral("replace-key"));
  makeOutlinedButton(m_replaceButton);
  connect(m_replaceButton, &QPushButton::clicked, this, [this] { useCode(); });
  typeColumn->addWidget(m_replaceButton, 0, Qt::AlignLeft);
  m_typeArea = codeArea(QStringLiteral("Not both at hand? Type a code instead"), QStringLiteral("type-code-area"), typeBox, [this] {
    m_typeCodeOpen = !m_typeCodeOpen;
    redraw();
  });

  m_takeSection = new DisclosureSlider(
      lineIcon(LineIcon::devices, rowIconColour()), QStringLiteral("Take the key from my other device"),
      std::nullopt, false,
      [this] {
        // Until the user chooses, the section is open exactly when the device has no key, and the
        // fallback here has to match the one in redraw(). Without a key the first press turns true
        // into false and closes it; with a key it turns false into true and opens it.
        m_takeOpen = !m_takeOpen.value_or(!m_key.has_value());
        redraw();
      },
      {m_takeExplain, take, m_typeArea.box}, true);
  m_takeSection->setObjectName(QStringLiteral("take-section"));
  column->addWidget(m_takeSection);

  // The footer of a device without a key.
  m_footer = new QWidget;
  QVBoxLayout* footer = panelColumn(m_footer, 6);
  footer->addWidget(makeDivider());
  footer->addSpacing(6);
  footer->addWidget(textLabel(QStringLiteral("Setting this up for the first time?"), TextRole::labelLarge));
  footer->addWidget(
      mutedText(QStringLiteral("Only one of your devices makes the key. The other one takes the key from it.")));
  footer->addSpacing(4);
  m_makeButton = new QPushButton(QStringLiteral("Make a key on this device"));
  m_makeButton->setObjectName(QStringLiteral("make-key"));
  // At the largest text size its text alone nearly fills the card.
  makeSlimOutlinedButton(m_makeButton);
  connect(m_makeButton, &QPushButton::clicked, this, [this] { makeKey(); });
  footer->addWidget(m_makeButton, 0, Qt::AlignLeft);
  column->addWidget(m_footer);

  m_card = new Panel(inside, QMargins(18, 16, 18, 16));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(m_card);
  outer->addStretch(1);

  // m_loaded is still false, so this only hides the card. A device that holds a key therefore does
  // not first show the texts for one without.
  redraw();
  load();
}

// The views are child widgets, which QWidget's own destructor deletes after this body, so they
// still exist while the runs are disposed.
FilingKeyPanel::~FilingKeyPanel() {
  // Each aborts its relay session if one is under way; the views that show
  // them hear nothing more.
  m_give->dispose();
  m_web->dispose();
  m_take->dispose();
}

// Builds one foldable block: a divider, the toggle row, and a body with the shared explanation
// above the given content. It returns the parts because redraw() needs the toggle for its arrow
// and the body to show or hide it; the caller places the box. The toggle changes nothing by itself
// but calls onToggle.
FilingKeyPanel::CodeArea FilingKeyPanel::codeArea(const QString& title, const QString& name, QWidget* content,
                                                  std::function<void()> onToggle) {
  CodeArea area;
  area.box = new QWidget;
  QVBoxLayout* column = panelColumn(area.box, 6);
  column->addWidget(makeDivider());
  // A row rather than a push button, so that a long title wraps at large text.
  area.toggle = new RowButton(RowIcon{glyphIcon(Glyph::expand, QColor::fromRgba(palette::teal), 18), 18}, title,
                              std::nullopt, std::nullopt);
  area.toggle->setObjectName(name);
  area.toggle->setCursor(Qt::PointingHandCursor);
  area.toggle->row()->heading()->setStyleSheet(
      QStringLiteral("color: %1; font-weight: 600;").arg(QColor::fromRgba(palette::teal).name()));
  connect(area.toggle, &RowButton::clicked, this, [onToggle = std::move(onToggle)] { onToggle(); });
  column->addWidget(area.toggle);
  area.body = new QWidget;
  QVBoxLayout* body = panelColumn(area.body, 8);
  body->addWidget(mutedText(QStringLiteral(
      "A code is only for when the two devices cannot be open at the same time. It is 16 characters and you type it "
      "once. Use it within half an hour — after that, make a new one. Once the key has arrived, it stays on the "
      "device: you never enter it again.")));
  body->addWidget(content);
  column->addWidget(area.body);
  return area;
}

// A failed read counts as having no key and still sets m_loaded, so the card appears in either
// case. The card is hidden until then, which keeps its buttons from changing m_key before the
// stored value has been put there.
void FilingKeyPanel::load() {
  startGuarded(this, [self = QPointer<FilingKeyPanel>(this), store = &m_keyStore]() -> QCoro::Task<> {
    std::optional<FilingKey> key;
    try {
      auto read = store->read();
      key = co_await read;
    } catch (const std::exception&) {
      key.reset();  // a store that fails holds no key
    }
    if (!self) co_return;
    self->m_key = std::move(key);
    self->m_loaded = true;
    self->redraw();
  });
}

void FilingKeyPanel::makeKey() {
  if (m_busy) return;
  // Set before the coroutine starts, so a second press cannot begin another action while this one
  // waits. The redraw() that follows disables the buttons as well.
  m_busy = true;
  redraw();
  startGuarded(this, [self = QPointer<FilingKeyPanel>(this), db = &m_database,
                      store = &m_keyStore]() -> QCoro::Task<> {
    // The key stays local until the store has kept it. m_key is set only in settleNewKey(), so the
    // panel does not claim a key that would be gone at the next start.
    const FilingKey key = FilingKey::generate();
    auto write = keep(store, key);
    const bool kept = co_await write;
    // Comes before the test for a closed panel: the key is stored by now, so the categories have
    // to be queued under it even when nobody is looking.
    if (kept) reannounceShown(db, self);
    if (!self) co_return;
    self->settleNewKey(kept ? std::optional(key) : std::nullopt,
                       QStringLiteral("This device has a key. On your other device, choose Take the key from my other "
                                      "device."),
                       true);
  });
}

// The coroutine takes its own copy of the key and a share in the relay, so sending does not depend
// on the panel's members.
void FilingKeyPanel::showCode() {
  if (!m_key || m_busy) return;
  m_busy = true;
  redraw();
  startGuarded(this, [self = QPointer<FilingKeyPanel>(this), key = *m_key,
                      relay = m_keyRelay]() -> QCoro::Task<> {
    auto send = sendKeyByCode(key, relay);
    const std::optional<TransferCode> code = co_await send;
    if (!self) co_return;
    self->m_busy = false;
    self->m_notice.reset();
    // Assigned in both cases: a new code replaces the one on screen, and a failed send removes it,
    // so a code is not left standing beside the error.
    self->m_code = code;
    if (code)
      self->m_error.reset();
    else
      self->m_error = QStringLiteral("That could not be sent. Try again when you have a connection.");
    self->redraw();
  });
}

// A text that cannot be a code is refused here without asking the relay, and before m_busy is set,
// so this early return has nothing to release. “Use this code”, “Replace this device’s key” and
// the Return key all lead here, which is why m_busy is tested and not only the buttons disabled.
void FilingKeyPanel::useCode() {
  if (m_busy) return;
  const QString typed = m_codeField->text();
  const std::optional<TransferCode> code = TransferCode::parse(typed);
  if (!code) {
    m_notice.reset();
    m_error = whyNotACode(typed);
    redraw();
    return;
  }
  m_busy = true;
  redraw();
  startGuarded(this, [self = QPointer<FilingKeyPanel>(this), code = *code, relay = m_keyRelay, db = &m_database,
                      store = &m_keyStore]() -> QCoro::Task<> {
    auto fetch = fetchKeyByCode(code, relay);
    const std::optional<FilingKey> key = co_await fetch;
    if (!self) co_return;  // closed meanwhile: nothing is stored
    // No key came back, so nothing is stored, and a key the device already holds stays in use.
    // This path releases m_busy itself because it does not reach settleNewKey().
    if (!key) {
      self->m_busy = false;
      self->m_notice.reset();
      self->m_error = QStringLiteral("That code did not work. Show a new one on your other device and try again.");
      self->redraw();
      co_return;
    }
    auto write = keep(store, *key);
    const bool kept = co_await write;
    // From here the key is stored, so the queueing is done whether or not the panel is still open,
    // unlike the fetch above, whose result is dropped when it has closed.
    if (kept) reannounceShown(db, self);
    if (!self) co_return;
    // Emptied only after the key was kept; if storing failed, the typed code stays in the field.
    if (kept) self->m_codeField->clear();
    self->settleNewKey(kept ? key : std::nullopt, kTakeSentence, true);
  });
}

// Called by the take run with the secret it received. Unlike useCode(), it stores the key even
// when the panel has gone, because the ceremony itself is what the user confirmed. The result
// tells the run whether the key was kept.
QCoro::Task<bool> FilingKeyPanel::receivedByCeremony(QPointer<FilingKeyPanel> self, CartolanDatabase* database,
                                                     FilingKeyStore* keyStore, QByteArray secret) {
  const FilingKey key{std::move(secret)};
  auto write = keep(keyStore, key);
  const bool kept = co_await write;
  if (kept) reannounceShown(database, self);
  // settleNewKey() sets m_key, after which an unset m_takeOpen means closed: value_or(!held) would
  // go from true to false and fold the section away. Setting it to true first prevents that, and a
  // choice the user already made is left alone.
  if (self) {
    // The section that shows the ceremony's done line stays open.
    if (kept && !self->m_takeOpen) self->m_takeOpen = true;
    // Passes false because a ceremony never sets m_busy. A button action may be waiting at the
    // same time, and its flag must stay until that action ends.
    self->settleNewKey(kept ? std::optional(key) : std::nullopt, kTakeSentence, false);
  }
  co_return kept;
}

// The common end of every way to get a key. An empty stored value means the store did not keep it:
// the error is shown, while m_key and a code on screen stay as they were. Notice and error replace
// each other, so at most one of them is shown after this.
void FilingKeyPanel::settleNewKey(std::optional<FilingKey> stored, const QString& notice, bool busyAction) {
  if (busyAction) m_busy = false;
  if (!stored) {
    m_notice.reset();
    m_error = kNotStored;
    redraw();
    return;
  }
  m_key = std::move(stored);
  // A code shown earlier opens the key this device no longer uses.
  m_code.reset();
  m_error.reset();
  m_notice = notice;
  redraw();
  // Comes last, so the owner's callback finds the panel already holding and showing the new key.
  if (m_onKeyChanged) guarded(this, m_onKeyChanged);
}

// Sets every changing part from the members on each call, so handlers need not know which widgets
// depend on what they changed. Nothing below the first test runs until load() has finished.
void FilingKeyPanel::redraw() {
  setShown(m_card, m_loaded);
  if (!m_loaded) return;
  const bool held = m_key.has_value();

  const QRgb headColour = held ? palette::teal : palette::mutedText;
  // The pixmap is requested for the screen's pixel ratio to stay sharp: at a ratio of 2, the icon
  // of 22 units asks for 44 pixels a side.
  m_headIcon->setPixmap(lineIcon(held ? LineIcon::key : LineIcon::lockOpen, QColor::fromRgba(headColour))
                            .pixmap(QSize(kHeadIcon, kHeadIcon), devicePixelRatioF()));
  m_headTitle->setText(held ? QStringLiteral("This device has a key") : QStringLiteral("This device has no key yet"));
  m_headTitle->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(headColour).name()));
  m_headReadable->setText(held ? QStringLiteral("Category names are readable on this device")
                               : QStringLiteral("Category names are not readable on your other device"));
  m_headExplain->setText(
      held ? QStringLiteral("Categories you name here arrive named on any device holding the same key.")
           : QStringLiteral("Names are never sent — only a fingerprint of them — so a category from your other "
                            "device arrives without its words. A key kept on your devices, and never on the server, "
                            "lets them arrive named."));
  // The text is written only when there is one; without it the line is hidden.
  if (m_notice) m_noticeLine->setText(*m_notice);
  setShown(m_noticeLine, m_notice.has_value());
  if (m_error) m_errorLine->setText(*m_error);
  setShown(m_errorLine, m_error.has_value());

  // Giving needs a key, so this section and the web one below show only when one is held. Taking
  // stays available in both states, since a held key can be replaced.
  setShown(m_giveSection, held);
  m_giveSection->setExpanded(m_giveOpen.value_or(false));
  setShown(m_showArea.body, m_showCodeOpen);
  m_showArea.toggle->row()->setLeadingIcon(
      glyphIcon(m_showCodeOpen ? Glyph::collapse : Glyph::expand, QColor::fromRgba(palette::teal), 18));
  if (m_code) m_codeText->setText(m_code->grouped());
  setShown(m_codeShown, m_code.has_value());
  m_showButton->setText(m_code ? QStringLiteral("Show a different code") : QStringLiteral("Show a code"));
  // Needs no test for a key: the button sits in the section that is hidden without one, and
  // showCode() checks again.
  m_showButton->setEnabled(!m_busy);

  setShown(m_webSection, held);
  m_webSection->setExpanded(m_webOpen.value_or(false));

  // Without a choice by the user the section follows the key: open on a device that has none,
  // closed once it holds one.
  m_takeSection->setExpanded(m_takeOpen.value_or(!held));
  m_takeExplain->setText(
      held ? QStringLiteral("Both devices made their own key? Then they cannot read each other. Take the key from the "
                            "one you want to keep, and this device will use it instead. Anything sealed under this "
                            "device’s current key stops being readable here — names you typed on this device are not "
                            "affected.")
           : QStringLiteral("Open Sync key on your other device too, choose Give the key to my other device there, "
                            "and press Start here."));
  setShown(m_typeArea.body, m_typeCodeOpen);
  m_typeArea.toggle->row()->setLeadingIcon(
      glyphIcon(m_typeCodeOpen ? Glyph::collapse : Glyph::expand, QColor::fromRgba(palette::teal), 18));
  setShown(m_useButton, !held);
  setShown(m_replaceButton, held);
  m_useButton->setEnabled(!m_busy);
  m_replaceButton->setEnabled(!m_busy);

  // Making a key is offered only while there is none; a device that holds one can change it only
  // by taking another.
  setShown(m_footer, !held);
  m_makeButton->setEnabled(!m_busy);
}

}  // namespace cartolan
