// The app-wide scopes that every page, dialog and sheet reaches from where it
// stands: the text scale with its setter, the speaker, the forward history
// and the navigator. They are one object, a child of the window (or of any
// widget above the screens), found from any widget below it with maybeOf.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "ui/kit/redo_history.h"

namespace cartolan {

class Navigator;
class Speaker;
class AppScope;

// The user's text scale. Readers listen to changed(); they change the scale
// only through set(), which hands it to the owner's setter.
class TextScaleScope : public QObject {
  Q_OBJECT
 public:
  using Setter = std::function<void(qreal)>;
  TextScaleScope(qreal scale, Setter setter, QObject* parent = nullptr);

  // The nearest text-scale scope above `context`, or null.
  static TextScaleScope* maybeOf(const QWidget* context);

  qreal scale() const { return m_scale; }
  // Asks the owner to take `scale` (the owner may ignore an unchanged value).
  void set(qreal scale);
  // For the owner: the scale now in force; tells the readers when it differs.
  void setScale(qreal scale);

 Q_SIGNALS:
  void changed(qreal scale);

 private:
  qreal m_scale;
  Setter m_setter;
};

// The speaker that reads answers aloud: none until the app knows there are
// voices, and none for good on a system without them.
class SpeakerScope : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // The speaker of the nearest scope above `context`, or null.
  static Speaker* maybeOf(const QWidget* context);
  // The nearest speaker scope itself, for listening to changed().
  static SpeakerScope* scopeOf(const QWidget* context);

  Speaker* speaker() const;
  // Tells the readers when another speaker object is given. Not owned.
  void setSpeaker(Speaker* speaker);

 Q_SIGNALS:
  void changed();

 private:
  QPointer<QObject> m_speaker;  // a Speaker
};

// The forward history of the nearest scope; a plain lookup.
struct RedoScope {
  static RedoHistory* maybeOf(const QWidget* context);
};

class AppScope : public QObject {
  Q_OBJECT
 public:
  // `parent` is the widget the scope covers, with everything below it.
  AppScope(qreal textScale, TextScaleScope::Setter setter, QWidget* parent);

  // The scope of the nearest widget at or above `context` that holds one.
  static AppScope* maybeOf(const QWidget* context);

  TextScaleScope* textScale() { return &m_textScale; }
  SpeakerScope* speaker() { return &m_speaker; }
  RedoHistory* history() { return &m_history; }
  Navigator* navigator() const { return m_navigator; }
  // The navigator of the app; the forward history observes it from now on.
  void setNavigator(Navigator* navigator);

 private:
  TextScaleScope m_textScale;
  SpeakerScope m_speaker;
  RedoHistory m_history;
  QPointer<Navigator> m_navigator;
};

// The text scale on the 0.05 grid (halves away from zero), held between 0.8
// and 2.0.
qreal snapTextScale(qreal scale);

// The text scale of the stored setting's text: a decimal number, snapped as
// above (an infinity gives the nearest bound); 1.0 when there is none, it
// does not parse or it is NaN.
qreal textScaleFromSetting(const std::optional<QString>& text);
// The setting's text for a scale: exactly two decimals ("1.15", "0.80").
QString textScaleSettingText(qreal scale);

// The next size of a text-size button: the first of 1.0, 1.15, 1.32, 1.6, 2.0
// above scale + 0.001; after the last, 1.0 again.
qreal nextTextScaleStep(qreal scale);

// The factor every text of the program is drawn at for the user's scale: the
// system's own text factor times the scale. Qt applies the screen's DPI
// itself, so the system's factor is 1 here. Applies the theme at that factor
// and gives it.
qreal withTextScale(qreal scale);

}  // namespace cartolan
