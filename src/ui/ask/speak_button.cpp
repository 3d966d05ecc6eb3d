/*
 * Builds a three-button speech control whose look follows the speaker's signals rather than its
 * own clicks. A click only starts a speaker call; the speaking and paused signals store the
 * reported keys, and a refresh derives from them which buttons show. Many controls can thus share
 * one speaker, each comparing the reported key with its own.
 */
#include "ui/ask/speak_button.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "speech/language_of.h"
#include "speech/speaker.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/shown.h"
#include "ui/kit/theme.h"

namespace cartolan {

QToolButton* makeSpeechButton(QWidget* parent, int iconSize) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setIconSize(QSize(iconSize, iconSize));
  button->setMinimumSize(32, 32);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // The 16px radius is half the 32px minimum side, so at that size the hover background is a
  // circle. QColor::name() gives #rrggbb, so any alpha in the palette colour is dropped.
  button->setStyleSheet(QStringLiteral("QToolButton { padding: 0; border: none; border-radius: 16px; }"
                                       "QToolButton:hover { background: %1; }"
                                       "QToolButton:focus { border: 1px solid %2; }")
                            .arg(QColor::fromRgba(palette::lightSand).name(), QColor::fromRgba(palette::teal).name()));
  return button;
}

void setSpeechButtonLook(QToolButton* button, Glyph glyph, QRgb colour, int iconSize, const QString& tooltip) {
  button->setIcon(glyphIcon(glyph, QColor::fromRgba(colour), iconSize));
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
}

SpeakButton::SpeakButton(Speaker* speaker, QString key, std::function<QString()> textSource, int iconSize,
                         QWidget* parent)
    : QWidget(parent), m_speaker(speaker), m_key(std::move(key)), m_textSource(std::move(textSource)),
      m_iconSize(iconSize) {
  // Reads m_key because the parameter key has already been moved from.
  setObjectName(QStringLiteral("speak:") + m_key);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  m_read = makeSpeechButton(this, iconSize);
  m_pause = makeSpeechButton(this, iconSize);
  m_stop = makeSpeechButton(this, iconSize);
  setSpeechButtonLook(m_read, Glyph::speaker, palette::mutedText, iconSize, QStringLiteral("Read aloud"));
  setSpeechButtonLook(m_stop, Glyph::stopCircle, palette::teal, iconSize, QStringLiteral("Stop"));
  row->addWidget(m_read);
  row->addWidget(m_pause);
  row->addWidget(m_stop);

  // Returning here leaves nothing connected, and m_pause never gets an icon or tooltip.
  if (!speaker) {
    setShown(this, false);
    return;
  }
  connect(speaker, &Speaker::speaking, this, [this](const std::optional<QString>& key) {
    m_speaking = key;
    refresh();
  });
  connect(speaker, &Speaker::paused, this, [this](const std::optional<QString>& key) {
    m_held = key;
    refresh();
  });
  connect(m_read, &QToolButton::clicked, this, [this] { readAloud(); });
  connect(m_pause, &QToolButton::clicked, this, [this] {
    // Taken at the click, so the call matches the label that was pressed even if a signal changes
    // the look before the task runs.
    const bool held = look() == Look::held;
    startGuarded(this, [speaker = m_speaker, held]() -> QCoro::Task<> {
      if (!speaker) co_return;
      QCoro::Task<> step = held ? speaker->resume() : speaker->pause();
      co_await std::move(step);
    });
  });
  connect(m_stop, &QToolButton::clicked, this, [this] {
    startGuarded(this, [speaker = m_speaker]() -> QCoro::Task<> {
      if (!speaker) co_return;
      QCoro::Task<> stopping = speaker->stop();
      co_await std::move(stopping);
    });
  });
  // Without this first call all three buttons would show until the speaker's first signal.
  refresh();
}

SpeakButton::Look SpeakButton::look() const {
  // An empty m_speaking differs from every key, so silence counts as idle. A held key matters only
  // while it is also the one being spoken: with key "a", speaking "b" and held "a" give idle.
  if (!m_speaker || m_speaking != m_key) return Look::idle;
  return m_held == m_key ? Look::held : Look::reading;
}

void SpeakButton::readAloud() {
  // Fetched before the task starts and captured by value, so the language is detected from the
  // same text that is spoken.
  const QString text = m_textSource ? m_textSource() : QString();
  startGuarded(this, [speaker = m_speaker, key = m_key, text]() -> QCoro::Task<> {
    if (!speaker) co_return;
    const std::optional<QString> language = languageOf(text);
    QCoro::Task<> speaking = speaker->speak(key, text, language);
    co_await std::move(speaking);
  });
}

void SpeakButton::refresh() {
  const Look now = look();
  m_read->setVisible(now == Look::idle);
  m_pause->setVisible(now != Look::idle);
  m_stop->setVisible(now != Look::idle);
  if (now == Look::held)
    setSpeechButtonLook(m_pause, Glyph::playCircle, palette::teal, m_iconSize, QStringLiteral("Resume"));
  else
    setSpeechButtonLook(m_pause, Glyph::pauseCircle, palette::teal, m_iconSize, QStringLiteral("Pause"));
}

}  // namespace cartolan
