/*
 * Gives widgets the app-wide services by walking up their parents to the nearest AppScope; the
 * lookups of the single parts go through that one walk and give null when it finds nothing. A
 * reader's new text scale goes to the owner's setter, and the readers hear of it only when the
 * owner calls setScale. The free functions at the end bring a scale into the allowed range,
 * convert it to and from the setting's text and apply the theme.
 */
#include "ui/kit/app_scope.h"

#include <QWidget>
#include <cmath>

#include "speech/speaker.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme.h"

namespace cartolan {

TextScaleScope::TextScaleScope(qreal scale, Setter setter, QObject* parent)
    : QObject(parent), m_scale(scale), m_setter(std::move(setter)) {}

TextScaleScope* TextScaleScope::maybeOf(const QWidget* context) {
  AppScope* scope = AppScope::maybeOf(context);
  return scope ? scope->textScale() : nullptr;
}

void TextScaleScope::set(qreal scale) {
  if (m_setter) m_setter(scale);
}

void TextScaleScope::setScale(qreal scale) {
  if (scale == m_scale) return;
  m_scale = scale;
  Q_EMIT changed(scale);
}

Speaker* SpeakerScope::maybeOf(const QWidget* context) {
  SpeakerScope* scope = scopeOf(context);
  return scope ? scope->speaker() : nullptr;
}

SpeakerScope* SpeakerScope::scopeOf(const QWidget* context) {
  AppScope* scope = AppScope::maybeOf(context);
  return scope ? scope->speaker() : nullptr;
}

// Null again once the speaker is destroyed, because the QPointer clears itself.
Speaker* SpeakerScope::speaker() const { return static_cast<Speaker*>(m_speaker.data()); }

void SpeakerScope::setSpeaker(Speaker* speaker) {
  if (m_speaker == speaker) return;
  m_speaker = speaker;
  Q_EMIT changed();
}

RedoHistory* RedoScope::maybeOf(const QWidget* context) {
  AppScope* scope = AppScope::maybeOf(context);
  return scope ? scope->history() : nullptr;
}

// The two scopes are members and QObject children at once. Members are destroyed before the
// QObject base deletes its children, so they are not deleted twice.
AppScope::AppScope(qreal textScale, TextScaleScope::Setter setter, QWidget* parent)
    : QObject(parent), m_textScale(textScale, std::move(setter), this), m_speaker(this) {}

AppScope* AppScope::maybeOf(const QWidget* context) {
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    // Direct children only: a deeper search would also find a scope that covers just some other
    // branch.
    if (auto* scope = w->findChild<AppScope*>(QString(), Qt::FindDirectChildrenOnly)) return scope;
  }
  return nullptr;
}

void AppScope::setNavigator(Navigator* navigator) {
  m_navigator = navigator;
  m_history.attach(navigator);
}

// For example, 1.13 becomes 22.6, rounds to 23 and gives 1.15; 0.5 is on the grid and is raised to
// 0.8.
qreal snapTextScale(qreal scale) {
  // Twenty steps to the unit: the same as dividing by 0.05, without its
  // rounding error (1.5 stays 1.5).
  const qreal snapped = std::round(scale * 20.0) / 20.0;
  return std::clamp(snapped, 0.8, 2.0);
}

qreal textScaleFromSetting(const std::optional<QString>& text) {
  bool ok = false;
  const double value = text.value_or(QString()).trimmed().toDouble(&ok);
  // QString reads "nan" and "inf" too: NaN is no number, an infinity is out
  // of range like any other (the clamp takes it to the nearest bound).
  return ok && !std::isnan(value) ? snapTextScale(value) : 1.0;
}

QString textScaleSettingText(qreal scale) { return QString::number(scale, 'f', 2); }

qreal nextTextScaleStep(qreal scale) {
  for (qreal step : {1.0, 1.15, 1.32, 1.6, 2.0}) {
    // The margin keeps a rounding error from giving the present size again: 1.1499 goes on to
    // 1.32, not to 1.15.
    if (step > scale + 0.001) return step;
  }
  return 1.0;
}

qreal withTextScale(qreal scale) {
  constexpr qreal kSystemTextFactor = 1.0;
  const qreal factor = kSystemTextFactor * scale;
  applyCartolanTheme(factor);
  return factor;
}

}  // namespace cartolan
