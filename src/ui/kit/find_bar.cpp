/*
 * Shows a FindController's state as a row of widgets and turns typing, clicks and keys into calls
 * on it. The bar keeps no search state of its own: an edit or a button changes the controller, its
 * changed signal runs redraw, and redraw sets visibility, text, counter and buttons from the
 * controller. Becoming visible moves the focus to the field. bindFindKeys works without the bar,
 * tying shortcuts on a host widget to the same controller, and showFindToggle only styles a
 * button.
 */
#include "ui/kit/find_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QToolButton>

#include "data/number_format.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

// The button has no parent yet; adding it to the bar's layout gives it one. With an icon and no
// text, it needs the accessible name for screen readers.
QToolButton* iconButton(LineIcon which, const QString& name) {
  auto* button = new QToolButton;
  button->setIcon(lineIcon(which, QColor::fromRgba(palette::mutedText)));
  button->setIconSize(QSize(18, 18));
  button->setMinimumSize(32, 32);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setToolTip(name);
  button->setAccessibleName(name);
  return button;
}

void setColour(QLabel* label, QRgb colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor::fromRgba(colour));
  label->setPalette(p);
}

}  // namespace

// The controller has to be non-null here, since its text is read and its signals are connected at
// once. It is not owned and may go before the bar: the guarded pointer then turns null, and redraw
// and the key handling do nothing.
FindBar::FindBar(FindController* controller, QWidget* parent) : QWidget(parent), m_controller(controller) {
  setObjectName(QStringLiteral("find-bar"));
  const qreal dpr = devicePixelRatioF();
  auto* row = new QHBoxLayout(this);
  // The bottom margin has one pixel more than the top, the row that paintEvent's line takes.
  row->setContentsMargins(18 + systemInsets(this).left(), 4, 8, 5);
  row->setSpacing(6);

  auto* mark = new QLabel;
  mark->setPixmap(lineIcon(LineIcon::search, QColor::fromRgba(palette::faintText)).pixmap(QSize(16, 16), dpr));
  row->addWidget(mark);

  m_field = new QLineEdit;
  m_field->setObjectName(QStringLiteral("find-field"));
  m_field->setPlaceholderText(QStringLiteral("Find on this page"));
  m_field->setFrame(false);
  m_field->setText(controller->text());
  m_field->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; color: %1; padding: 4px 2px; }")
                             .arg(QColor::fromRgba(palette::ink).name()));
  QPalette fieldPalette = m_field->palette();
  fieldPalette.setColor(QPalette::PlaceholderText, QColor::fromRgba(palette::silenced));
  m_field->setPalette(fieldPalette);
  row->addWidget(m_field, 1);

  m_counter = new QLabel;
  m_counter->setObjectName(QStringLiteral("find-counter"));
  m_counter->setTextFormat(Qt::PlainText);
  row->addWidget(m_counter);
  m_notLoaded = new QLabel;
  m_notLoaded->setObjectName(QStringLiteral("find-not-loaded"));
  m_notLoaded->setTextFormat(Qt::PlainText);
  setColour(m_notLoaded, palette::warningText);
  row->addWidget(m_notLoaded);

  m_previous = iconButton(LineIcon::up, QStringLiteral("Previous match"));
  m_next = iconButton(LineIcon::down, QStringLiteral("Next match"));
  m_close = iconButton(LineIcon::close, QStringLiteral("Close (Esc)"));
  row->addWidget(m_previous);
  row->addWidget(m_next);
  row->addWidget(m_close);

  // textEdited fires for the user's typing but not for setText, so redraw can write the field
  // without starting another query.
  connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (m_controller) m_controller->query(text);
  });
  connect(m_previous, &QToolButton::clicked, controller, &FindController::previous);
  connect(m_next, &QToolButton::clicked, controller, &FindController::next);
  connect(m_close, &QToolButton::clicked, controller, &FindController::close);
  connect(controller, &FindController::changed, this, &FindBar::redraw);
  connect(controller, &FindController::selectAllRequested, this, [this] {
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
  });
  for (QWidget* text : QList<QWidget*>{m_field, m_counter, m_notLoaded}) {
    applyFont(text);
    text->installEventFilter(this);
  }
  // No changed signal comes for a state the controller already has, so the first look is set here.
  redraw();
}

// A text's font at the applied text scale. Set again on the text's own style
// change after a new scale: a style change of the bar can come before the
// style sheet polishes the texts again, which puts their old fonts back.
void FindBar::applyFont(QWidget* text) {
  if (text == m_field) text->setFont(textStyle(TextRole::bodyMedium).font());
  else if (text == m_counter) text->setFont(mono(QColor::fromRgba(palette::mutedText), 10).font());
  else if (text == m_notLoaded) text->setFont(mono(QColor::fromRgba(palette::warningText), 9).font());
}

void FindBar::redraw() {
  if (!m_controller) return;
  const FindController& find = *m_controller;
  setVisible(find.isOpen());
  // Writing equal text would still move the cursor and drop the selection, which open() asks for
  // just before it emits changed.
  if (m_field->text() != find.text()) m_field->setText(find.text());
  // Spaces alone count as no query: the counter and the note are hidden instead of saying that
  // nothing was found.
  const bool asked = !find.text().trimmed().isEmpty();
  const qsizetype hits = find.hits().size();
  if (!asked) m_counter->clear();
  else if (hits > 0) m_counter->setText(formatCount(find.currentIndex() + 1) + QLatin1Char('/') + formatCount(hits));
  else m_counter->setText(QStringLiteral("not found"));
  setColour(m_counter, asked && hits == 0 ? palette::warningText : palette::mutedText);
  m_counter->setVisible(asked);

  const bool notLoaded = asked && find.unloaded() > 0;
  m_notLoaded->setVisible(notLoaded);
  if (notLoaded) {
    const QString n = formatCount(find.unloaded());
    m_notLoaded->setText(QStringLiteral("+") + n + QStringLiteral(" not loaded"));
    m_notLoaded->setToolTip(
        plainToolTip(n + QStringLiteral(" more passages are not loaded into this page yet, so they were not searched.")));
  }
  m_previous->setEnabled(hits > 0);
  m_next->setEnabled(hits > 0);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::StyleChange && watched->isWidgetType()) applyFont(static_cast<QWidget*>(watched));
  if (watched == m_field && event->type() == QEvent::KeyPress && m_controller) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (key->modifiers() & Qt::ShiftModifier) m_controller->previous();
      else m_controller->next();
      // Swallows the key, so that the field does not handle Enter as well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FindBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(palette::paper));
  painter.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(palette::lightSand));
}

void FindBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_field->setFocus(Qt::OtherFocusReason);
}

void showFindToggle(QToolButton* toggle, bool open) {
  toggle->setIcon(open ? lineIcon(LineIcon::searchOff, QColor::fromRgba(palette::teal))
                       : lineIcon(LineIcon::search, QColor::fromRgba(palette::mutedText)));
  const QString name = open ? QStringLiteral("Close find") : QStringLiteral("Find on this page");
  toggle->setToolTip(name);
  toggle->setAccessibleName(name);
}

void bindFindKeys(QWidget* host, FindController* controller) {
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::META | Qt::Key_F)}) {
    auto* open = new QShortcut(keys, host);
    // Limits the keys to the host and its children, so that two hosts in one window can each have
    // their own find.
    open->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(open, &QShortcut::activated, controller, &FindController::open);
  }
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), host);
  close->setContext(Qt::WidgetWithChildrenShortcut);
  // A disabled shortcut lets Escape through to other uses while find is closed; the connection
  // below keeps this in step.
  close->setEnabled(controller->isOpen());
  QObject::connect(close, &QShortcut::activated, controller, &FindController::close);
  // With the shortcut as context, the connection ends when the host deletes it, so the lambda
  // cannot touch a deleted shortcut.
  QObject::connect(controller, &FindController::changed, close,
                   [close, controller] { close->setEnabled(controller->isOpen()); });
}

}  // namespace cartolan
