/*
 * Turns a SourcesPaneState into the visible list of sources: type chips, a summary, one card per
 * ranked source and the notices about the online answer. setState() is the way in: it compares the
 * new state with the one on show and either rebuilds everything through build() or changes the
 * flash, the find highlights and the waiting notice in place. Those in-place paths work on the
 * row, text and notice pointers that the last build() collected, so each build empties and refills
 * them. The pane does not change its own filter or flash; it emits a signal and shows the result
 * once a new state comes in. Opening, saving and note writing run as coroutines that may outlive
 * the pane, so they hold a QPointer to it.
 */
#include "ui/ask/sources_pane.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "data/cartolan_database.h"
#include "data/file_types.h"
#include "data/iso_time.h"
#include "data/note_repository.h"
#include "data/number_format.h"
#include "data/saved_repository.h"
#include "index/platform_host.h"
#include "ui/ask/folder_label.h"
#include "ui/ask/found_text.h"
#include "ui/ask/speak_button.h"
#include "ui/ask/work_cover.h"
#include "ui/kit/not_opened.h"
#include "ui/kit/chip_strip.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/drawn_icons.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/glyph.h"
#include "ui/kit/group_label.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/mono_label.h"
#include "ui/kit/number_disc.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/shown.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"
#include "ui/library/file_preview.h"
#include "ui/library/file_thumb.h"
#include "ui/library/note_writing.h"
#include "ui/library/reader_screen.h"

namespace cartolan {

// One click moves a chip from off to only, from only to notThis, and from notThis back to off.
// SourcesPane::cycle() takes the same three steps on the sets of types, so a change of order has
// to be made in both places.
ChipState nextChipState(ChipState state) {
  switch (state) {
    case ChipState::off:
      return ChipState::only;
    case ChipState::only:
      return ChipState::notThis;
    case ChipState::notThis:
      return ChipState::off;
  }
  // A value outside the three enumerators falls through the switch and ends here as off.
  return ChipState::off;
}

namespace {

// Used by openSource() for both outcomes, an address it refuses and one that nothing opened, so
// the user reads the same words either way.
const QString kNoLink = QStringLiteral("Nothing on this device opened the link.");

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb ignores. Colour
// literals in this file therefore need their top byte set: 0xFFFAF6EE is opaque, while 0x00FAF6EE
// would paint nothing.
QColor colourOf(QRgb rgb) { return QColor::fromRgba(rgb); }

// A text label in a role's style and, when given, its own colour (by palette:
// a style sheet per label would slow long lists).
QLabel* roleLabel(const QString& text, TextRole role, std::optional<QRgb> colour = std::nullopt) {
  QLabel* label = plainLabel(text);
  label->setWordWrap(true);
  setTextRole(label, role);
  if (colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colourOf(*colour));
    label->setPalette(p);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colourOf(*colour).name()));
  }
  return label;
}

// The small monospaced style of the facts lines.
MonoLabel* smallMono(const QString& text, qreal size = 9, QRgb colour = palette::mutedText) {
  // Wraps by default. summary() turns that off for its figures, which share one line with the
  // heading.
  auto* label = new MonoLabel(text, colourOf(colour), size);
  label->setWordWrap(true);
  return label;
}

// Without a snack bar host around the context the message is dropped silently. Coroutines call
// this after a wait, so they check that the pane still exists before passing it.
void showSnack(QWidget* context, const QString& text) {
  if (SnackBarHost* snacks = SnackBarHost::maybeOf(context)) snacks->show(text);
}

// The label font of the pane's painted buttons and chips, at the applied text scale.
QFont buttonFont(qreal size, int weight) {
  TextStyle style;
  style.size = size;
  style.weight = weight;
  return style.font();
}

// A painted button of the pane: a pill (height 34, rounded border) or a flat
// text button, an icon and a label; teal when enabled, muted when not. Painted
// by itself: many of them stand in a long list.
class PaneButton : public QAbstractButton {
 public:
  // Both looks share the icon, label, hover fill and focus ring. A pill adds a border that is
  // always drawn and is 34 high instead of 32.
  enum class Look { pill, flat };

  PaneButton(const QString& label, const QIcon& icon, Look look, QWidget* parent = nullptr)
      : QAbstractButton(parent), m_look(look) {
    setText(label);
    setIcon(icon);
    setIconSize(QSize(16, 16));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // With this attribute Qt repaints the button when the pointer enters or leaves; paintEvent()
    // reads underMouse(), so without it the hover fill could appear late or stay behind.
    setAttribute(Qt::WA_Hover);
    setFont(labelFont());
  }

  // The width adds a left margin of 12, the icon, a gap of 6, the text and 14 on the right. A
  // label 40 wide with a 16 pixel icon asks for 12 + 16 + 6 + 40 + 14 = 88. The same offsets are
  // used in paintEvent(), so the two must change together.
  QSize sizeHint() const override {
    const QFontMetricsF metrics(font());
    const qreal width = 12 + iconSize().width() + 6 + metrics.horizontalAdvance(text()) + 14;
    return QSize(int(std::ceil(width)), m_look == Look::pill ? 34 : 32);
  }
  // The minimum equals the preferred size, so a layout that is short of room does not squeeze the
  // button until its label is cut.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel is taken off each side so that the one pixel border runs along pixel centres.
    // On the plain rectangle the antialiased line would blur over two pixels and lose its outer
    // half at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool enabled = isEnabled();
    const QColor ink = colourOf(enabled ? palette::teal : palette::silenced);
    const qreal radius = box.height() / 2;
    if (enabled && (underMouse() || isDown())) {
      p.setPen(Qt::NoPen);
      p.setBrush(colourOf(palette::accentFill));
      p.drawRoundedRect(box, radius, radius);
    }
    if (m_look == Look::pill) {
      p.setPen(QPen(colourOf(enabled ? palette::accentBorder : palette::lightSand), 1));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box, radius, radius);
    }
    if (hasFocus()) {
      p.setPen(QPen(colourOf(palette::accentBorder), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
    }
    const QSize icon = iconSize();
    const QRect iconBox(12, (height() - icon.height()) / 2, icon.width(), icon.height());
    this->icon().paint(&p, iconBox, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
    p.setPen(ink);
    p.setFont(font());
    // QRect::right() is the last pixel inside the box, so with a 16 pixel icon at 12 it is 27 and
    // the text starts at 34, as sizeHint() counted. At the hinted width of 88 this leaves 88 - 27
    // - 7 - 10 = 44 for a text of 40; the text is elided when the button is given less than it
    // needs.
    const QRect textBox(iconBox.right() + 7, 0, width() - iconBox.right() - 7 - 10, height());
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textBox.width()));
  }

  void changeEvent(QEvent* event) override {
    // The font is worked out in the constructor and then kept, so a style change has to work it
    // out again. setFont() raises a font change and not a style change, so this does not call
    // itself.
    if (event->type() == QEvent::StyleChange) setFont(labelFont());
    QAbstractButton::changeEvent(event);
  }

 private:
  static QFont labelFont() { return buttonFont(13, 600); }

  Look m_look;
};

// One type chip: off (paper, sand border, muted text), only (accent fill and
// border, teal text) or not (light sand, silenced text, "− " and the label
// struck through). Its text is the label as shown.
class TypeChip : public QAbstractButton {
 public:
  // The state is fixed for the life of the chip. A click does not restyle it: the pane announces
  // the new sets of types and builds fresh chips from the state that comes back. The object name
  // keeps the bare label, so a chip is found under the same name in all three states.
  TypeChip(const QString& label, ChipState state, QWidget* parent = nullptr) : QAbstractButton(parent), m_state(state) {
    setObjectName(QStringLiteral("extchip:") + label);
    setText(state == ChipState::notThis ? QStringLiteral("− ") + label : label);
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(labelFont());
  }

  ChipState state() const { return m_state; }

  QSize sizeHint() const override {
    // The text is centred when painted, so the extra 28 leaves 14 on either side. A text 20.3 wide
    // gives 21 + 28 = 49. The "− " of an excluded type is part of text() and is measured with it.
    return QSize(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 28, 34);
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRgb fill = palette::paper, border = palette::sand, ink = palette::mutedText;
    // The commas join three assignments into one statement, so the condition governs all of them.
    // Splitting them with semicolons would need braces.
    if (m_state == ChipState::only) fill = palette::accentFill, border = palette::accentBorder, ink = palette::teal;
    if (m_state == ChipState::notThis) fill = palette::lightSand, border = palette::sand, ink = palette::silenced;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Keyboard focus is shown by the border itself, wider and in the accent colour, in place of
    // the state's own border.
    p.setPen(QPen(colourOf(hasFocus() ? palette::accentBorder : border), hasFocus() ? 2 : 1));
    p.setBrush(colourOf(fill));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    QFont f = font();
    // The strike is set on a copy while painting, so the widget's own font stays the same in each
    // state and sizeHint() measures with it.
    f.setStrikeOut(m_state == ChipState::notThis);
    p.setFont(f);
    p.setPen(colourOf(ink));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::StyleChange) setFont(labelFont());
    QAbstractButton::changeEvent(event);
  }

 private:
  static QFont labelFont() { return buttonFont(12, 500); }

  ChipState m_state;
};

// A small rounded badge in given colours.
class ToneBadge : public QLabel {
 public:
  ToneBadge(const QString& text, QRgb fill, QRgb border, QRgb ink, QWidget* parent = nullptr)
      : QLabel(parent), m_fill(fill), m_border(border) {
    // Plain text keeps QLabel from reading anything in the badge as markup.
    setTextFormat(Qt::PlainText);
    setText(text);
    setContentsMargins(8, 2, 8, 2);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colourOf(ink));
    setPalette(p);
    setFont(buttonFont(11, 600));
    // Maximum lets the badge be no wider than its text needs, so it does not stretch across the
    // card.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  }

 protected:
  // The inner braces end the first painter before QLabel paints the text. QLabel opens a painter
  // of its own on this widget, and Qt does not allow two active painters on one device. The order
  // also puts the ground under the text.
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(colourOf(m_border), 1));
      p.setBrush(colourOf(m_fill));
      const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
      p.drawRoundedRect(box, 8, 8);
    }
    QLabel::paintEvent(event);
  }

 private:
  QRgb m_fill;
  QRgb m_border;
};

// The box around a card: transparent, or fading to the accent fill over
// 220 ms while its card is the flashed one.
class CardBox : public QWidget {
 public:
  explicit CardBox(QWidget* parent = nullptr) : QWidget(parent) {}

  // Being told the same thing twice changes nothing, so showFlash() can call this for each row
  // without restarting a fade that is running. Switching on fades in; switching off stops a
  // running fade and clears the box at once, without a fade back.
  void setFlashed(bool flashed) {
    if (flashed == m_flashed) return;
    m_flashed = flashed;
    if (m_fade) m_fade->stop();
    if (!flashed) {
      m_strength = 0;
      update();
      return;
    }
    m_fade = new QVariantAnimation(this);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(220);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      m_strength = value.toReal();
      update();
    });
    // The animation deletes itself when it stops, which is why m_fade is a QPointer: after the 220
    // ms it reads as null instead of dangling.
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
  }
  bool isFlashed() const { return m_flashed; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (m_strength <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = colourOf(palette::accentFill);
    // The strength runs evenly from 0 to 1 and becomes the alpha of the fill, replacing the
    // colour's own. Halfway, at 110 ms, the fill is half transparent; at 0 paintEvent() has
    // already returned and nothing is drawn.
    fill.setAlphaF(m_strength);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 18, 18);
  }

 private:
  bool m_flashed = false;
  qreal m_strength = 0;
  // Set while a fade runs, null once the finished animation has deleted itself.
  QPointer<QVariantAnimation> m_fade;
};

// A passage of the user's files: a tap or Enter opens it in the reader.
class PassageRow : public QWidget {
 public:
  PassageRow(std::function<void()> onTap, QWidget* parent = nullptr) : QWidget(parent), m_onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Remembers whether the press was with the left button, since the release alone cannot tell a
    // tap from a drag that began elsewhere. Accepting the event keeps it from travelling on to the
    // card behind the row.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A tap needs a left press on this row and a left release still inside it, so dragging off the
    // row before letting go cancels. The exchange resets the flag whatever the outcome, and the
    // callback runs last, after the row has finished with the event.
    const bool tap = std::exchange(m_pressed, false) && event->button() == Qt::LeftButton &&
                     rect().contains(event->position().toPoint());
    event->accept();
    if (tap) m_onTap();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
      m_onTap();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    // At rest the row paints nothing and the card shows through. Hover gives it a ground, and
    // focus adds a border to that.
    if (!underMouse() && !hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(hasFocus() ? QPen(colourOf(palette::accentBorder), 2) : Qt::NoPen);
    p.setBrush(colourOf(0xFFFAF6EE));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
  }

 private:
  std::function<void()> m_onTap;
  bool m_pressed = false;
};

// The rounded, slightly darker ground of an online passage.
class PassageBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colourOf(0xFFF8F3E9));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};

// Icons are drawn once per look and shared: a long list holds many.
QPixmap cachedGlyph(Glyph glyph, QRgb colour, int size) {
  // The cache lives as long as the program and is not emptied. Glyph, colour and size make up the
  // key, while the stroke width of 2.0 is fixed and left out; if it ever varies it has to join the
  // key. The pixmap comes back by value, which is cheap because Qt shares its data.
  static QHash<QString, QPixmap> cache;
  const QString key = QStringLiteral("%1/%2/%3").arg(int(glyph)).arg(colour).arg(size);
  auto found = cache.constFind(key);
  if (found == cache.cend()) found = cache.insert(key, glyphPixmap(glyph, colourOf(colour), size, 2.0));
  return *found;
}

// The name alone is the key, and the maker runs the first time that name is asked for. Two icons
// that differ in colour or shape need different names, or the second caller gets the first one's
// icon. "open" is used by both the file card and the save row, with the same maker.
QIcon cachedIcon(const QString& name, const std::function<QIcon()>& make) {
  static QHash<QString, QIcon> cache;
  auto found = cache.constFind(name);
  if (found == cache.cend()) found = cache.insert(name, make());
  return *found;
}

QLabel* iconLabel(Glyph glyph, QRgb colour, int size) {
  auto* label = new QLabel;
  label->setPixmap(cachedGlyph(glyph, colour, size));
  label->setFixedSize(size, size);
  return label;
}

// A line of small text in a role's style, painted (cheaper than a label).
FoundText* smallText(const QString& text, std::optional<QRgb> colour = std::nullopt) {
  TextStyle style = textStyle(TextRole::bodySmall);
  if (colour) style.colour = colourOf(*colour);
  return new FoundText(text, style);
}

// The small monospaced style of the facts lines, painted.
FoundText* monoText(const QString& text, qreal size = 9, QRgb colour = palette::mutedText) {
  return new FoundText(text, mono(colourOf(colour), size));
}

}  // namespace

// The pane -------------------------------------------------------------------

SourcesPane::SourcesPane(SourcesPaneContext context, QWidget* parent) : QWidget(parent), m_context(std::move(context)) {
  // The chips are put in at index 0 of this column by build(), above the scroll area and outside
  // it, so they stay in place while the list scrolls.
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(6);
  m_scroll = new QScrollArea;
  m_scroll->setObjectName(QStringLiteral("sources-list"));
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With the bar always there, the width left for the cards does not change when the list grows
  // past the window, so texts do not wrap anew at that moment.
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_scroll->viewport()->setAutoFillBackground(false);
  m_column->addWidget(m_scroll, 1);
}

SourcesPane::~SourcesPane() = default;

namespace {

// What the rows and the chips are built from: the state without what the
// pane changes in place (the flash, where the cards' find blocks begin, the
// waiting notice beside listed works) and what it does not show (the online
// answer's text and whether more of it is coming).
SourcesPaneState rowsOf(SourcesPaneState state) {
  // Two states that are equal after this step differ at most in things setState() can apply
  // without new widgets, or that the pane does not show. A field the rows depend on must not be
  // blanked here, or the list would go stale; a field that is updated in place must be, or each
  // change of it would rebuild the list.
  state.flashed.reset();
  state.cardBlocksFrom = 0;
  if (state.online) {
    // Waiting is ignored only while works are listed, since then it merely shows or hides its own
    // row. With nothing listed it also decides whether the notice about an empty result appears,
    // so that case has to go through a full build.
    if (!state.online->message && !state.online->items.isEmpty()) state.onlineWaiting = false;
    state.online->answer.reset();
    state.online->answerComing = false;
    state.online->cutShort = false;
  }
  return state;
}

}  // namespace

void SourcesPane::setState(const SourcesPaneState& state) {
  // The waiting row exists only if the last build was made while waiting. When waiting starts over
  // a list built without it, there is nothing to show in place, and this test sends the change to
  // build(). When waiting ends, the existing row is simply hidden.
  const bool waitingShown = !state.onlineWaiting || m_waiting;
  if (!m_built || !waitingShown || rowsOf(state) != rowsOf(m_state) || state.run != m_state.run) {
    // The list of another search starts at its top, not where the last one was left.
    const bool newRun = state.run != m_state.run;
    // The new state is stored before build(), which reads everything from m_state; that is also
    // why the comparison of runs has to be made first.
    m_state = state;
    build();
    // build() puts the old scroll position back, so the jump to the top has to come after it.
    if (newRun) m_scroll->verticalScrollBar()->setValue(0);
    return;
  }
  // The previous state is kept for the two comparisons below, so that highlights and flash are
  // touched only when their part of the state changed.
  const SourcesPaneState before = std::exchange(m_state, state);
  if (m_waiting) setShown(m_waiting, m_state.onlineWaiting);
  if (state.flashed != before.flashed) showFlash();
  if (state.cardBlocksFrom != before.cardBlocksFrom) paintHighlights();
}

void SourcesPane::showFlash() {
  for (const QPointer<QWidget>& row : std::as_const(m_rows)) {
    if (!row) continue;
    // The cast holds because sourceRow() puts nothing but CardBox widgets into m_rows. A row is
    // matched by its object name, the text of its ref; with no flash wanted each row is told
    // false.
    static_cast<CardBox*>(row.data())->setFlashed(m_state.flashed && row->objectName() == m_state.flashed->text());
    // While any card is flashed the filter goes on every row, so a press on another card clears
    // the flash too. Installing it again on the same widget does not make it run twice. The
    // filters stay on afterwards, and eventFilter() does nothing while no flash is set.
    if (m_state.flashed) {
      // A tap anywhere on the row, its controls included, clears the flash.
      row->installEventFilter(this);
      for (QWidget* child : row->findChildren<QWidget*>()) child->installEventFilter(this);
    }
  }
}

// Asks the box itself rather than m_state, so it tells what is on screen. A ref without a row in
// the list gives false.
bool SourcesPane::isFlashShown(const RankedRef& ref) const {
  for (const QPointer<QWidget>& row : m_rows)
    if (row && row->objectName() == ref.text()) return static_cast<CardBox*>(row.data())->isFlashed();
  return false;
}

// Builds again from the same state and keeps the scroll position. It picks up what lies outside
// the state, such as whether each source is now saved.
void SourcesPane::rebuild() { build(); }

// Null is allowed and takes the highlights away. The old controller is disconnected first, so that
// a search in it no longer repaints this pane, and the final call brings the texts in line with
// the new one at once.
void SourcesPane::setFindController(FindController* find) {
  if (m_find == find) return;
  if (m_find) disconnect(m_find, nullptr, this, nullptr);
  m_find = find;
  if (m_find) connect(m_find, &FindController::changed, this, [this] { paintHighlights(); });
  paintHighlights();
}

// Finds the box by the object name sourceRow() gave it. Before the first build the scroll area has
// no content, and a ref that is filtered out has no row; both give null.
QWidget* SourcesPane::rowOf(const RankedRef& ref) const {
  if (!m_scroll->widget()) return nullptr;
  return m_scroll->widget()->findChild<QWidget*>(ref.text());
}

void SourcesPane::build() {
  m_built = true;
  ++m_builds;
  // The old widgets live on until their deferred deletion, so their pointers are still valid here.
  // Emptying the collections first keeps highlights, save marks and the flash from being applied
  // to widgets that are on their way out.
  m_tracked.clear();
  m_saveButtons.clear();
  m_rows.clear();
  m_waiting = nullptr;
  // A control of the old chips or list may be what asked for this build:
  // they leave the pane now and go once its signal has returned.
  if (m_chips) {
    m_chips->hide();
    m_chips->setParent(nullptr);
    m_chips->deleteLater();
  }
  // The chips filter the user's own files by type, so they appear only when those were searched,
  // as does the summary below.
  if (m_state.wantsLocal) {
    m_chips = chipRow();
    m_column->insertWidget(0, m_chips);
    if (isVisible()) m_chips->show();  // at once, not at the layout's next turn
  }

  QScrollBar* bar = m_scroll->verticalScrollBar();
  // Read before the content is exchanged, because the swap changes the bar's range and can move
  // its value.
  const int position = bar->value();
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* items = new QVBoxLayout(content);
  items->setContentsMargins(0, 0, 4, 12);
  items->setSpacing(10);
  if (m_state.wantsLocal) items->addWidget(summary());
  bool local = false, online = false;
  // The conditional picks which of the two flags to set. When the order holds both kinds, each
  // card gets a heading naming its origin; a list of one kind gets none.
  for (const RankedRef& ref : m_state.order) (ref.origin == SourceOrigin::local ? local : online) = true;
  // A broadened search's note stands above the first file that holds only
  // some of the words: the files above it hold them all.
  bool noteDue = m_state.wantsLocal && m_state.results && m_state.results->broadened &&
                 m_state.mode == SearchMode::keyword;
  for (const RankedRef& ref : m_state.order) {
    // The index is checked before visible is read, as sourceRow() does again for itself. For files
    // that hold every word yes, yes, no, no the note goes above the third and noteDue then stops a
    // second one. If all of them hold every word it does not appear.
    if (noteDue && ref.origin == SourceOrigin::local && ref.index >= 0 && ref.index < m_state.visible.size() &&
        !m_state.visible[ref.index].holdsEveryWord) {
      items->addWidget(broadenedNote());
      noteDue = false;
    }
    // A ref that points outside its list yields no row and is passed over.
    if (QWidget* row = sourceRow(ref, local && online)) items->addWidget(row);
  }
  for (QWidget* notice : notices()) items->addWidget(notice);
  items->addStretch(1);

  // takeWidget() gives the old content back to the pane. Calling setWidget() with it still in
  // place would delete it at once, along with the button whose click may be running this very
  // build.
  if (QWidget* old = m_scroll->takeWidget()) {
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  m_scroll->setWidget(content);
  if (isVisible()) content->show();
  // The layout is settled and the content sized before the position is restored. setValue() limits
  // itself to the bar's range, and that range follows the height of the content.
  items->activate();
  content->adjustSize();
  bar->setValue(position);
  // The new texts have no highlights and the new boxes no flash yet, so both are applied again. A
  // flash still set in the state therefore fades in afresh after a rebuild.
  paintHighlights();
  showFlash();
}

QWidget* SourcesPane::chipRow() {
  // "All" counts as chosen when neither set holds anything, and clicking it empties both.
  const bool narrowed = !m_state.onlyTypes.isEmpty() || !m_state.notTypes.isEmpty();
  QList<QWidget*> chips;
  auto* all = new TypeChip(QStringLiteral("All"), narrowed ? ChipState::off : ChipState::only);
  connect(all, &QAbstractButton::clicked, this, guard(this, [this] { clearTypes(); }));
  chips << all;
  // Taken from all the groups found, not from the visible ones. A type that the filter hides keeps
  // its chip this way, and the user can bring it back.
  const QStringList extensions = m_state.results ? extensionsOf(m_state.results->groups) : QStringList();
  for (const QString& extension : extensions) {
    // A type in both sets would count as only, the same precedence cycle() uses.
    const ChipState state = m_state.onlyTypes.contains(extension)  ? ChipState::only
                            : m_state.notTypes.contains(extension) ? ChipState::notThis
                                                                   : ChipState::off;
    auto* chip = new TypeChip(extension, state);
    connect(chip, &QAbstractButton::clicked, this, guard(this, [this, extension] { cycle(extension); }));
    chips << chip;
  }
  // Many types in a narrow window scroll sideways rather than squeeze.
  auto* row = new ChipStrip(chips, nullptr, QMargins(0, 7, 0, 7));
  row->setObjectName(QStringLiteral("type-chips"));
  return row;
}

QStringList SourcesPane::extensionsOf(const QList<FileGroup>& groups) {
  // Each extension once, sorted by character code: groups of pdf, docx and pdf give docx, pdf.
  // Capital letters sort before small ones. No groups give an empty list, and the row then holds
  // just "All".
  QStringList extensions;
  for (const FileGroup& group : groups)
    if (!extensions.contains(group.ext)) extensions << group.ext;
  std::sort(extensions.begin(), extensions.end());
  return extensions;
}

// Works on copies of the sets and leaves m_state alone, so the chips change only when a new state
// brings the sets back. With only = {pdf}, a click on pdf announces only = {} and not = {pdf}; the
// next click, after that state has arrived, announces both empty. Other types keep their place.
void SourcesPane::cycle(const QString& extension) {
  QSet<QString> only = m_state.onlyTypes, notTypes = m_state.notTypes;
  const ChipState state = only.contains(extension)       ? ChipState::only
                          : notTypes.contains(extension) ? ChipState::notThis
                                                         : ChipState::off;
  switch (state) {
    case ChipState::off:
      only.insert(extension);
      break;
    case ChipState::only:
      only.remove(extension);
      notTypes.insert(extension);
      break;
    case ChipState::notThis:
      notTypes.remove(extension);
      break;
  }
  Q_EMIT typesChanged(only, notTypes);
}

void SourcesPane::clearTypes() { Q_EMIT typesChanged({}, {}); }

// The summary ----------------------------------------------------------------

QString SourcesPane::summaryHeading(qint64 shown, qint64 found, SearchMode mode) {
  // The "of" form appears only when fewer are shown than found: 3 and 12 give "3 of 12 files", 12
  // and 12 give "12 files". The noun follows the number found, so one of five reads "1 of 5
  // files", and a meaning search that found one reads "1 closest file".
  const QString count =
      shown < found ? formatCount(shown) + QStringLiteral(" of ") + formatCount(found) : formatCount(found);
  return count + (mode == SearchMode::meaning ? QStringLiteral(" closest ") : QStringLiteral(" ")) +
         (found == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}

// Taking the larger number keeps the heading from counting fewer files than the list holds. With
// 50 listed and 320 counted it gives 320 for a word search and 50 for a meaning search.
qint64 SourcesPane::filesFound(const SearchResults& results, SearchMode mode) {
  const qint64 listed = results.groups.size();
  // The closest files are those the meaning search listed; the files that
  // hold the words are counted whether they are listed or not.
  return mode == SearchMode::meaning ? listed : std::max(listed, results.totalFiles);
}

QString SourcesPane::listedNote(qint64 listed, qint64 totalFiles, SearchMode mode, bool broadened,
                                qint64 everyWord) {
  // Empty means that no note is due: outside keyword mode, with nothing listed, or when the list
  // already holds every file counted.
  if (mode != SearchMode::keyword || listed < 1 || listed >= totalFiles) return {};
  // The files counted hold some of the words; those listed hold them all.
  if (broadened && everyWord == listed)
    return listed == 1 ? QStringLiteral("Only the one that holds every word is listed; the others hold some of them.")
                       : QStringLiteral("Only the %1 that hold every word are listed; the others hold some of them.")
                             .arg(formatCount(listed));
  // The general wording, also used for a broadened search whose list mixes full and partial
  // matches. 50 listed out of 320 gives "Only the 50 that match best are listed."; had the search
  // been broadened with all 50 holding every word, the sentence above would have been used.
  return listed == 1 ? QStringLiteral("Only the one that matches best is listed.")
                     : QStringLiteral("Only the %1 that match best are listed.").arg(formatCount(listed));
}

// Twelve passages in 85 ms with 30 ms of embedding read "12 passages · 85ms (30ms reading the
// question)". An embedding time of 0 leaves the bracket out. Plain digits are used here, where the
// heading goes through formatCount().
QString SourcesPane::summaryFigures(qint64 totalHits, qint64 elapsed, qint64 embeddingTime) {
  QString text = QString::number(totalHits) +
                 (totalHits == 1 ? QStringLiteral(" passage · ") : QStringLiteral(" passages · ")) +
                 QString::number(elapsed) + QStringLiteral("ms");
  if (embeddingTime >= 1)
    text += QStringLiteral(" (") + QString::number(embeddingTime) + QStringLiteral("ms reading the question)");
  return text;
}

QWidget* SourcesPane::summary() {
  // Without results the summary is built over an empty SearchResults instead of being left out.
  const SearchResults results = m_state.results.value_or(SearchResults());
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("sources-summary"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(2, 4, 2, 0);
  column->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  // "<shown> of <found>" only while a type filter hides files of the list;
  // a list cut to the best matches says so in a note of its own.
  const qint64 found = filesFound(results, m_state.mode);
  // With no filter at work shown is set equal to found, which makes summaryHeading() drop the
  // "of". For 50 groups out of 320 files the heading is "320 files"; a filter that leaves 7 of the
  // 50 makes it "7 of 320 files".
  const qint64 shown = m_state.visible.size() < results.groups.size() ? m_state.visible.size() : found;
  auto* heading = new GroupLabel(summaryHeading(shown, found, m_state.mode));
  heading->setObjectName(QStringLiteral("summary-heading"));
  row->addWidget(heading);
  row->addStretch(1);
  MonoLabel* figures = smallMono(summaryFigures(results.totalHits, m_state.elapsed, m_state.embeddingTime));
  figures->setWordWrap(false);
  figures->setObjectName(QStringLiteral("summary-figures"));
  row->addWidget(figures);
  column->addLayout(row);
  // Fewer files listed than hold the words: the list says why the others are not in it.
  const qint64 everyWord =
      std::count_if(results.groups.cbegin(), results.groups.cend(), [](const FileGroup& g) { return g.holdsEveryWord; });
  // Counts all the groups rather than the visible ones, so the note stays the same while the user
  // filters by type.
  const QString listed =
      listedNote(results.groups.size(), results.totalFiles, m_state.mode, results.broadened, everyWord);
  if (!listed.isEmpty()) {
    QLabel* note = roleLabel(listed, TextRole::bodySmall);
    note->setObjectName(QStringLiteral("summary-listed"));
    column->addWidget(note);
  }
  return box;
}

QWidget* SourcesPane::broadenedNote() {
  QLabel* broadened = roleLabel(QStringLiteral("Few files held every word, so these hold at least one of them."),
                                TextRole::bodySmall);
  broadened->setObjectName(QStringLiteral("summary-broadened"));
  broadened->setContentsMargins(2, 0, 2, 0);
  return broadened;
}

// Card rows ------------------------------------------------------------------

QWidget* SourcesPane::sourceRow(const RankedRef& ref, bool bothOrigins) {
  const QString key = ref.text();
  // The find block of the card's title, or -1 when the state gives this card none; the passages
  // are numbered on from it.
  const int titleBlock = m_state.titleBlocks.value(key, -1);
  QWidget* card = nullptr;
  if (ref.origin == SourceOrigin::local) {
    // The index runs over the filtered files, so the number on a file card, index + 1, is its
    // place among the visible ones. A work carries a number of its own instead.
    if (ref.index < 0 || ref.index >= m_state.visible.size()) return nullptr;
    card = fileCard(m_state.visible[ref.index], ref.index + 1, titleBlock);
  } else {
    if (ref.index < 0 || ref.index >= m_state.remote.groups.size()) return nullptr;
    card = workCard(m_state.remote.groups[ref.index], titleBlock);
  }
  auto* box = new CardBox;
  // This name is how rowOf(), showFlash() and isFlashShown() recognise the row, so it has to stay
  // exactly the text of the ref.
  box->setObjectName(key);
  m_rows << box;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(6);
  if (bothOrigins)
    column->addWidget(new GroupLabel(ref.origin == SourceOrigin::local ? QStringLiteral("My files")
                                                                       : QStringLiteral("Vantorel")));
  column->addWidget(card);
  return box;
}

bool SourcesPane::eventFilter(QObject* watched, QEvent* event) {
  // The press is not swallowed: the base class lets it through, so a button on a flashed card
  // still does its work while the flash is asked to go.
  if (event->type() == QEvent::MouseButtonPress && m_state.flashed) Q_EMIT flashClearRequested();
  return QWidget::eventFilter(watched, event);
}

QString SourcesPane::factsLine(const FileGroup& group) {
  // Three hits in a 12 page pdf, given that its pages can be rendered, read "pdf · 12 p · 3
  // passages". An unknown or zero page count leaves the middle part out.
  QStringList parts{group.ext};
  // A plain text, office or e-book file is read as one page that is the
  // whole file: it has no pages to count.
  if (canRenderPages(group.ext) && group.pageCount && *group.pageCount > 0)
    parts << QString::number(*group.pageCount) + QStringLiteral(" p");
  const qsizetype k = group.hits.size();
  parts << QString::number(k) + (k == 1 ? QStringLiteral(" passage") : QStringLiteral(" passages"));
  return parts.join(QStringLiteral(" · "));
}

QString SourcesPane::locatorLine(const SearchHit& hit) {
  // The count says what the page is out of, so it comes only after a page.
  QString where = hit.locator();
  // A hit without a page gets no total even when the file's page count is known. The OCR mark goes
  // last, after the page and its total.
  if (hit.pageFrom && hit.pageCount && *hit.pageCount > 0)
    where += QStringLiteral(" of ") + QString::number(*hit.pageCount);
  if (hit.isOcr()) where += QStringLiteral(" · ocr");
  return where;
}

QWidget* SourcesPane::fileCard(const FileGroup& group, int number, int titleBlock) {
  auto* inside = new QWidget;
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(14, 14, 14, 10);
  column->setSpacing(8);

  // Header: the thumbnail, the number and the file's facts.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  CartolanDatabase* database = m_context.database;
  const qint64 fileId = group.fileId;
  // The callback keeps the file id and the database pointer, not the group, which is a reference
  // into the pane's state and may be gone by the time of the tap. Without a database a tap does
  // nothing.
  auto* thumb = new FileThumb(m_context.thumbnails, fileId, group.ext, 40, 52, [this, database, fileId] {
    if (!database) return;
    startGuarded(this, [this, database, fileId] { return showFilePreview(this, database->connection(), fileId); });
  });
  header->addWidget(thumb, 0, Qt::AlignTop);
  header->addWidget(new NumberDisc(number), 0, Qt::AlignTop);
  auto* facts = new QVBoxLayout;
  facts->setSpacing(4);
  auto* title = new FoundText(group.displayName, textStyle(TextRole::titleMedium), 3);
  title->setObjectName(QStringLiteral("card-title"));
  track(title, titleBlock);
  facts->addWidget(title);
  FoundText* factLine = monoText(factsLine(group));
  factLine->setObjectName(QStringLiteral("card-facts"));
  facts->addWidget(factLine);
  if (!group.fullyIndexed) {
    auto* partial = new ToneBadge(QStringLiteral("first pages only"), palette::warningFill, palette::warningBorder,
                                  palette::warningText);
    partial->setObjectName(QStringLiteral("badge-first-pages"));
    partial->setToolTip(QStringLiteral(
        "Only the first pages of this file have been read, so it is not used when an answer is composed — but you "
        "can read the passage below. Deep indexing reads the rest."));
    facts->addWidget(partial, 0, Qt::AlignLeft);
  }
  // Files for which folderLabel() has nothing to say get no folder line.
  if (const std::optional<QString> folder = folderLabel(group.relPath)) {
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    line->addWidget(iconLabel(Glyph::folder, palette::mutedText, 13), 0, Qt::AlignVCenter);
    auto* label = new ClampedText(*folder, 1);
    label->setObjectName(QStringLiteral("card-folder"));
    setTextRole(label, TextRole::bodySmall);
    line->addWidget(label, 1);
    facts->addLayout(line);
  }
  header->addLayout(facts, 1);
  column->addLayout(header);

  // Actions.
  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  auto* open = new PaneButton(
      QStringLiteral("Open"),
      cachedIcon(QStringLiteral("open"), [] { return drawnIcon(DrawnIcon::openInNew, colourOf(palette::teal)); }),
      PaneButton::Look::pill);
  open->setObjectName(QStringLiteral("card-open"));
  open->setEnabled(group.uri.has_value());
  // The group is captured as a copy, because the reference leads into m_state, which the next
  // state replaces while this card may still be on show.
  connect(open, &QAbstractButton::clicked, this, guard(this, [this, group] { openFile(group); }));
  actions->addWidget(open);
  auto* details = new PaneButton(
      QStringLiteral("Details"),
      cachedIcon(QStringLiteral("details"), [] { return glyphIcon(Glyph::info, colourOf(palette::teal), 16); }),
      PaneButton::Look::pill);
  details->setObjectName(QStringLiteral("card-details"));
  // Greyed out when nobody has supplied a way to show details; the click checks again before
  // calling it.
  details->setEnabled(bool(m_context.openDetails));
  connect(details, &QAbstractButton::clicked, this, guard(this, [this, fileId] {
            if (m_context.openDetails) m_context.openDetails(fileId);
          }));
  actions->addWidget(details);
  actions->addStretch(1);
  column->addLayout(actions);

  if (group.hasOcr()) {
    // The search has to succeed, since its result is used directly: this rests on hasOcr() being
    // true just when some hit comes from OCR. The first such hit decides for the whole card. A
    // minimum confidence of 0.55 gives the warning badge; 0.6, or none recorded, gives the plain
    // one.
    const auto first = std::find_if(group.hits.begin(), group.hits.end(), [](const SearchHit& h) { return h.isOcr(); });
    const bool low = first->ocrConfMin && *first->ocrConfMin < 0.6;
    auto* badge = low ? new ToneBadge(QStringLiteral("OCR · low confidence"), palette::warningFill,
                                      palette::warningBorder, palette::warningText)
                      : new ToneBadge(QStringLiteral("OCR"), kThumbFill, palette::sand, palette::mutedText);
    badge->setObjectName(QStringLiteral("badge-ocr"));
    column->addWidget(badge, 0, Qt::AlignLeft);
  }
  // A file that the words found as well gets no note, even if it also has a meaning score.
  if (group.meaningScore && !group.fromKeyword) {
    FoundText* note = smallText(
        QStringLiteral("Found by meaning · your words aren't in this file — the text below is its opening"),
        palette::teal);
    note->setObjectName(QStringLiteral("card-meaning-only"));
    column->addWidget(note);
  }
  // Find blocks follow the order on the card: with the title at 10, the passages are 11, 12 and
  // 13. The test for a negative title block is needed because -1 + 0 + 1 would be 0, a valid block
  // belonging to some other text.
  for (int i = 0; i < group.hits.size(); ++i) {
    column->addWidget(makeDivider());
    column->addWidget(passageRow(group.hits[i], titleBlock < 0 ? -1 : titleBlock + i + 1));
  }
  return new Panel(inside, QMargins());
}

QWidget* SourcesPane::passageRow(const SearchHit& hit, int block) {
  // The hit is copied into the callback for the same reason as the group on the card: the list it
  // comes from can be replaced.
  auto* row = new PassageRow([this, hit] { guarded(this, [&] { openPassage(hit); }); });
  row->setObjectName(QStringLiteral("passage:%1").arg(hit.chunkId));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(6, 6, 2, 6);
  line->setSpacing(6);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  TextStyle style = textStyle(TextRole::bodyMedium);
  style.size = 13;
  style.lineHeight = 1.5;
  auto* excerpt = new FoundText(QStringLiteral("“") + hit.excerpt + QStringLiteral("”"), style);
  excerpt->setObjectName(QStringLiteral("passage-excerpt"));
  // The opening quotation mark puts the excerpt one character further on than the text the find
  // ranges refer to, and the shift of 1 makes up for it: a match at 4 to 9 is painted at 5 to 10.
  // Dropping the mark means dropping the shift.
  track(excerpt, block, 1);
  column->addWidget(excerpt);
  auto* foot = new QHBoxLayout;
  foot->setSpacing(4);
  FoundText* locator = monoText(locatorLine(hit));
  locator->setObjectName(QStringLiteral("passage-locator"));
  foot->addWidget(locator);
  foot->addWidget(iconLabel(Glyph::chevronRight, palette::mutedText, 14), 0, Qt::AlignVCenter);
  foot->addStretch(1);
  column->addLayout(foot);
  line->addLayout(column, 1);
  // Names the file and the page and leaves title, chapter and label empty. The file id is what
  // sends writeNoteOnCitation() down its path for files.
  line->addWidget(noteButton(Cited{hit.fileId, hit.pageFrom, {}, {}, {}}), 0, Qt::AlignTop);
  if (m_context.speaker) {  // without one it would hide itself
    const QString text = hit.excerpt;
    line->addWidget(new SpeakButton(m_context.speaker, QStringLiteral("passage:%1").arg(hit.chunkId),
                                    [text] { return text; }, 15),
                    0, Qt::AlignTop);
  }
  return row;
}

QWidget* SourcesPane::workCard(const SourceGroup<RetrievedItem>& group, int titleBlock) {
  auto* inside = new QWidget;
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(14, 14, 14, 12);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new WorkCover(group.title, 40, 52), 0, Qt::AlignTop);
  header->addWidget(new NumberDisc(group.number), 0, Qt::AlignTop);
  auto* facts = new QVBoxLayout;
  facts->setSpacing(4);
  auto* title = new FoundText(group.title, textStyle(TextRole::titleMedium));
  title->setObjectName(QStringLiteral("card-title"));
  track(title, titleBlock);
  facts->addWidget(title);
  QStringList byline;
  // The list of authors wins when it is there and not empty, otherwise the single author is taken.
  // If that is missing or empty too, the byline starts with the year, and with no year either
  // there is no byline.
  const std::optional<QString> who = group.authors && !group.authors->isEmpty() ? group.authors : group.author;
  if (who && !who->isEmpty()) byline << *who;
  if (group.year) byline << QStringLiteral("published ") + QString::number(*group.year);
  if (!byline.isEmpty()) {
    FoundText* line = monoText(byline.join(QStringLiteral(" · ")));
    line->setObjectName(QStringLiteral("card-byline"));
    facts->addWidget(line);
  }
  if (group.translators && !group.translators->isEmpty()) {
    FoundText* line = monoText(QStringLiteral("Translated by ") + *group.translators);
    line->setObjectName(QStringLiteral("card-translators"));
    facts->addWidget(line);
  }
  header->addLayout(facts, 1);
  column->addLayout(header);
  for (int i = 0; i < group.passages.size(); ++i)
    column->addWidget(onlinePassage(group, group.passages[i], titleBlock < 0 ? -1 : titleBlock + i + 1));
  return new Panel(inside, QMargins());
}

QWidget* SourcesPane::onlinePassage(const SourceGroup<RetrievedItem>& group,
                                    const GroupedPassage<RetrievedItem>& passage, int block) {
  const RetrievedItem& item = passage.item;
  auto* box = new PassageBox;
  box->setObjectName(QStringLiteral("online-passage:") + passage.label);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(12, 8, 8, 10);
  column->setSpacing(6);

  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  FoundText* label = monoText(QStringLiteral("[") + passage.label + QStringLiteral("]"), 10, palette::teal);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  head->addWidget(label);
  // A chapter that is missing or all blanks shows as "passage", so the label always has some words
  // beside it.
  const QString chapter = item.chapter.value_or(QString()).trimmed();
  FoundText* where = smallText(chapter.isEmpty() ? QStringLiteral("passage") : chapter);
  where->setObjectName(QStringLiteral("passage-chapter"));
  head->addWidget(where, 1);
  // Carries title, chapter and label but no file id, which makes the note one on a citation of an
  // online work.
  head->addWidget(noteButton(Cited{{}, {}, group.title, item.chapter, passage.label}), 0, Qt::AlignTop);
  if (item.text && m_context.speaker) {
    const QString text = *item.text;
    head->addWidget(new SpeakButton(m_context.speaker, QStringLiteral("vantorel:") + group.title +
                                                           QStringLiteral("|") + passage.label,
                                    [text] { return text; }, 15),
                    0, Qt::AlignTop);
  }
  column->addLayout(head);

  // A passage that came without text is not tracked for find. Its block number is still used up in
  // workCard(), so the passages after it keep theirs. With text no shift is needed, because
  // nothing is put before it.
  if (item.text) {
    TextStyle style = textStyle(TextRole::bodyMedium);
    style.size = 13;
    style.lineHeight = 1.5;
    auto* text = new FoundText(*item.text, style);
    text->setObjectName(QStringLiteral("passage-text"));
    track(text, block);
    column->addWidget(text);
  } else {
    FoundText* only = smallText(QStringLiteral("Citation only"), palette::silenced);
    only->setObjectName(QStringLiteral("passage-citation-only"));
    column->addWidget(only);
  }
  column->addWidget(saveRow(item));
  return box;
}

// The save row and its actions ------------------------------------------------

QString SourcesPane::hostOf(const QString& url) {
  QString host = QUrl(url).host();
  if (host.isEmpty()) return url;
  if (host.startsWith(QStringLiteral("www."))) host = host.mid(4);
  return host;
}

QWidget* SourcesPane::saveRow(const RetrievedItem& item) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  line->addStretch(1);
  // Built from title and chapter and not from the passage, so passages of the same chapter share
  // one key and are saved or removed together.
  const QString key =
      SavedRepository::dedupKeyFor(QStringLiteral("source"), {}, item.title, item.chapter.value_or(QString()));
  if (item.url) {
    const QString url = *item.url;
    auto* read = new PaneButton(
        QStringLiteral("Read source"),
        cachedIcon(QStringLiteral("open"), [] { return drawnIcon(DrawnIcon::openInNew, colourOf(palette::teal)); }),
        PaneButton::Look::flat);
    read->setObjectName(QStringLiteral("read-source"));
    read->setToolTip(plainToolTip(QStringLiteral("Opens ") + hostOf(url)));
    connect(read, &QAbstractButton::clicked, this, guard(this, [this, url] { openSource(url); }));
    line->addWidget(read);
  }
  auto* save = new PaneButton(QString(), QIcon(), PaneButton::Look::flat);
  save->setObjectName(QStringLiteral("save-source"));
  // Several buttons can stand under one key. The button has to be entered here before showSaved()
  // below, which finds it by the key and gives it its text and icon.
  m_saveButtons.insert(key, save);
  connect(save, &QAbstractButton::clicked, this, [this, item, key] {
    // Asked at the moment of the click, since the source may have been saved or removed since the
    // row was built.
    const bool saved = m_context.saved && m_context.saved->isSaved(key);
    startGuarded(this, [this, item, key, saved] { return toggleSaved(item, key, saved); });
  });
  line->addWidget(save);
  showSaved(key);
  return row;
}

void SourcesPane::showSaved(const QString& key) {
  // Starts as false, so without a repository the buttons read "Save". All the buttons under the
  // key are updated, which keeps the passages of one chapter in agreement.
  bool saved = false;
  guarded(this, [&] { saved = m_context.saved && m_context.saved->isSaved(key); });
  for (const QPointer<QAbstractButton>& button : m_saveButtons.values(key)) {
    if (!button) continue;
    button->setText(saved ? QStringLiteral("Saved") : QStringLiteral("Save"));
    button->setIcon(saved ? cachedIcon(QStringLiteral("saved"),
                                       [] { return lineIcon(LineIcon::starFilled, colourOf(palette::teal)); })
                          : cachedIcon(QStringLiteral("save"),
                                       [] { return lineIcon(LineIcon::star, colourOf(palette::teal)); }));
    // The width depends on the text, and "Saved" is wider than "Save", so the layout has to ask
    // for the size again.
    button->updateGeometry();
    button->update();
  }
}

// The arguments are taken by value because the coroutine can outlive the click that started it.
// The flag is the state before the click: true removes the item, false stores it.
QCoro::Task<> SourcesPane::toggleSaved(RetrievedItem item, QString key, bool saved) {
  if (!m_context.saved) co_return;
  QPointer<SourcesPane> self = this;
  const QString now = isoUtcNow();
  if (saved) {
    m_context.saved->remove(key, now);
  } else {
    // Missing author, chapter or text is stored as an empty string. The last query goes along, so
    // the saved item keeps what was asked.
    SavedItem stored;
    stored.dedup = key;
    stored.kind = QStringLiteral("source");
    stored.title = item.title;
    stored.author = item.author.value_or(QString());
    stored.chapter = item.chapter.value_or(QString());
    stored.passage = item.text.value_or(QString());
    stored.query = m_state.lastQuery;
    m_context.saved->save(stored, now);
  }
  // The local change is shown before the exchange begins, so a slow connection does not hold the
  // button back. Without a sync function the work ends here.
  showSaved(key);
  if (!m_context.syncSaved) co_return;
  // The exchange's outcome is shown where the saved items are, not here.
  QCoro::Task<> syncing = m_context.syncSaved();
  co_await std::move(syncing);
  // The pane may have been closed during the wait. Anything added below this point that touches a
  // member has to stay behind this check.
  if (!self) co_return;
}

void SourcesPane::openFile(const FileGroup& group) {
  if (!group.uri) return;
  const QString location = *group.uri;
  const QString ext = group.ext;
  const QString mime = PlatformHost::mimeForExtension(ext);
  // A source is found by its passages: the library holds its text.
  startGuarded(this, [self = QPointer<SourcesPane>(this), location, mime, ext]() -> QCoro::Task<> {
    QCoro::Task<PlatformHost::FileOpening> opening = PlatformHost::openFileTelling(location, mime);
    const PlatformHost::FileOpening opened = co_await std::move(opening);
    if (opened != PlatformHost::FileOpening::opened && self) showSnack(self, notOpenedText(opened, ext, true));
  });
}

void SourcesPane::openSource(const QString& url) {
  // The address comes from the service: only a web page is opened, never a
  // local file or a program's own scheme.
  const QUrl parsed(url);
  const QString scheme = parsed.scheme().toLower();
  // An address without a scheme has an empty one here and is refused like any other that is not
  // http or https. The user is told at once and nothing is handed to the platform.
  if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    showSnack(this, kNoLink);
    return;
  }
  startGuarded(this, [self = QPointer<SourcesPane>(this), url]() -> QCoro::Task<> {
    QCoro::Task<bool> opening = PlatformHost::openUri(url);
    const bool opened = co_await std::move(opening);
    if (!opened && self) showSnack(self, kNoLink);
  });
}

void SourcesPane::openPassage(const SearchHit& hit) {
  if (!m_context.database) return;
  CartolanDatabase* database = m_context.database;
  Speaker* speaker = m_context.speaker;
  // The reader gets the chunk as well as the file, so it knows which passage was tapped, and the
  // speaker, which may be null here. Without a database the method has already returned and the
  // tap does nothing.
  startGuarded(this, [this, database, hit, speaker] {
    return openReader(this, *database, hit.fileId, hit.chunkId, QStringLiteral("Back to results"), speaker);
  });
}

// Notes on citations -----------------------------------------------------------

QString SourcesPane::noteTooltip(const Cited& cited) {
  // Citations of the user's files carry no label and get the general wording. An online passage
  // labelled 2 gives "Note on citation [2]".
  if (!cited.label) return QStringLiteral("Note on citation");
  return QStringLiteral("Note on citation [") + *cited.label + QStringLiteral("]");
}

QString SourcesPane::citationLabel(const QString& title, const QString& chapter) {
  // Without a chapter the dash is left out as well, so the label does not end in a loose
  // separator.
  return chapter.isEmpty() ? title : title + QStringLiteral(" — ") + chapter;
}

QAbstractButton* SourcesPane::noteButton(const Cited& cited) {
  auto* button = makeSpeechButton(nullptr, 15);
  button->setObjectName(QStringLiteral("note-on-citation"));
  // Takes the place of whatever icon the button came with; the tooltip and accessible name are
  // likewise set for the note.
  button->setIcon(
      cachedIcon(QStringLiteral("note"), [] { return lineIcon(LineIcon::noteAdd, colourOf(palette::mutedText)); }));
  button->setToolTip(plainToolTip(noteTooltip(cited)));
  button->setAccessibleName(noteTooltip(cited));
  connect(button, &QAbstractButton::clicked, this,
          [this, cited] { startGuarded(this, [this, cited] { return writeNoteOnCitation(cited); }); });
  return button;
}

QCoro::Task<> SourcesPane::writeNoteOnCitation(Cited cited) {
  QPointer<SourcesPane> self = this;
  bool written = false;
  // A citation with a file id goes to the note writer for files, which reports whether a note was
  // written. One without is composed here and stored under the key of its title and chapter.
  if (cited.fileId) {
    if (!m_context.database) co_return;
    QCoro::Task<bool> writing = writeNoteOnFile(this, *m_context.database, *cited.fileId, cited.page);
    written = co_await std::move(writing);
  } else {
    QCoro::Task<std::optional<QString>> composing = composeNote(this);
    const std::optional<QString> body = co_await std::move(composing);
    // The order matters: after the wait the pane may be gone, so self is tested before m_context,
    // a member, is read. No body means that the user gave up, and then nothing is stored and no
    // message shown.
    if (!self || !body || !m_context.database) co_return;
    const QString title = cited.title.value_or(QString());
    const QString chapter = cited.chapter.value_or(QString()).trimmed();
    // Passages of the same chapter give the same key, so their notes belong to one source, and the
    // label stored beside it names title and chapter but no passage number.
    const QString key = SavedRepository::dedupKeyFor(QStringLiteral("source"), {}, title, chapter);
    NoteRepository(m_context.database->connection()).onVantorel(key, *body, citationLabel(title, chapter), true);
    written = true;
  }
  // Reached by both paths. The note is already written, so a pane closed in the meantime costs
  // nothing but the message.
  if (written && self) showSnack(self, QStringLiteral("Saved to your notes"));
}

// Online notices ----------------------------------------------------------------

QList<QWidget*> SourcesPane::notices() {
  // The widgets are made without a parent; build() adds them to the list's layout, which takes
  // them over, and their order here is their order below the cards.
  QList<QWidget*> out;
  const std::optional<RetrievedResults>& online = m_state.online;
  const auto line = [&](const QString& text, const QString& name) {
    QLabel* label = roleLabel(text, TextRole::bodySmall);
    label->setObjectName(name);
    out << label;
    return label;
  };
  if (m_state.onlineWaiting) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("notice-waiting"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(2, 0, 0, 0);
    h->setSpacing(8);
    // Once some online result is there the wait is for the rest of the answer, so the words
    // change. Going from no result to a first one leads to a new build, which is how the text gets
    // updated.
    const QString text = online ? QStringLiteral("Vantorel is writing the answer…") : QStringLiteral("Asking Vantorel…");
    h->addWidget(new RunningMark(text, 13), 0, Qt::AlignVCenter);
    QLabel* label = roleLabel(text, TextRole::bodySmall);
    h->addWidget(label, 1);
    out << row;
    // Kept so that setState() can hide or show this row without building the list again.
    m_waiting = row;
  }
  // Works count only when no message came with them. A message takes the place of the notes about
  // the list, so the widened and extra notes below both depend on this.
  const bool hasItems = online && !online->message && !online->items.isEmpty();
  if (m_state.mode == SearchMode::keyword && online && !online->message && online->widened && hasItems)
    line(QStringLiteral("Few works held every word, so these hold at least one of them."),
         QStringLiteral("notice-widened"));
  if (online && online->message) line(*online->message, QStringLiteral("notice-message"));
  // True with no online result at all, or with one that has neither works nor a message. The
  // notice still waits until the request is over, and is left out when the online corpus was not
  // asked.
  const bool nothing = !online || (!online->message && online->items.isEmpty());
  if (nothing && !m_state.onlineWaiting && m_state.wantsRemote)
    line(QStringLiteral("Nothing in the Vantorel corpus for that."), QStringLiteral("notice-nothing"));
  if (online && online->extraNote && hasItems) line(*online->extraNote, QStringLiteral("notice-extra"));
  return out;
}

// Find highlights --------------------------------------------------------------

void SourcesPane::track(FoundText* text, int block, int shift) {
  // A negative block marks a card that takes no part in find; its texts are never entered and so
  // never highlighted.
  if (block < 0) return;
  m_tracked << Tracked{text, block, shift};
}

void SourcesPane::paintHighlights() {
  for (const Tracked& tracked : m_tracked) {
    // The text may have been deleted since it was entered, and the pointer is then null.
    if (!tracked.text) continue;
    if (!m_find) {
      tracked.text->setRanges({}, std::nullopt);
      continue;
    }
    // Block numbers on the cards count from the first card, while the controller counts over
    // everything it searches, so the start of the cards is added: 5 + 2 asks for block 7. That is
    // why a change of cardBlocksFrom alone only needs a repaint.
    const FindController::BlockRanges found = m_find->rangesIn(m_state.cardBlocksFrom + tracked.block);
    QList<FoundRange> ranges;
    for (const FoundRange& range : found.ranges)
      ranges << FoundRange{range.start + tracked.shift, range.end + tracked.shift};
    std::optional<FoundRange> current;
    if (found.current) current = FoundRange{found.current->start + tracked.shift, found.current->end + tracked.shift};
    // Replaces whatever ranges the text had, so a block without matches loses its old highlights.
    // The current match is passed apart from the others and stays empty when it lies in another
    // block.
    tracked.text->setRanges(ranges, current);
  }
}

}  // namespace cartolan
