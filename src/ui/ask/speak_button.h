// The read-aloud control of an answer or a passage. Idle, one speaker button
// ("Read aloud") that reads the text source's latest text under the button's
// key; while the speaker reads that key, "Pause" (or "Resume" while it is
// held) and "Stop", in teal. Another key being read leaves it idle. Without a
// speaker it hides itself, taking no space in a layout.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/kit/glyph.h"

class QToolButton;

namespace cartolan {

class Speaker;

class SpeakButton : public QWidget {
  Q_OBJECT
 public:
  enum class Look { idle, reading, held };

  // `speaker` may be null (no voices); it is not owned. `textSource` is asked
  // for the text at each press.
  SpeakButton(Speaker* speaker, QString key, std::function<QString()> textSource, int iconSize = 20,
              QWidget* parent = nullptr);

  Look look() const;
  QToolButton* readButton() const { return m_read; }
  // "Pause" or "Resume", by the look.
  QToolButton* pauseButton() const { return m_pause; }
  QToolButton* stopButton() const { return m_stop; }

 private:
  void refresh();
  void readAloud();

  QPointer<Speaker> m_speaker;
  QString m_key;
  std::function<QString()> m_textSource;
  int m_iconSize;
  std::optional<QString> m_speaking;  // the key being read, as the speaker last said
  std::optional<QString> m_held;      // the key held, as the speaker last said
  QToolButton* m_read = nullptr;
  QToolButton* m_pause = nullptr;
  QToolButton* m_stop = nullptr;
};

// A compact icon button of the speech controls: no inset, at least 32 × 32,
// its tooltip also its accessible name.
QToolButton* makeSpeechButton(QWidget* parent, int iconSize);
// Gives the button its glyph in `colour` and its tooltip.
void setSpeechButtonLook(QToolButton* button, Glyph glyph, QRgb colour, int iconSize, const QString& tooltip);

}  // namespace cartolan
