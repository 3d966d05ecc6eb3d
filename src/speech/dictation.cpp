/*
 * Gives a dictation failure its texts. The exception builds its whole line once, at construction,
 * and keeps it, so what() returns a pointer that lives as long as the exception.
 */
#include "speech/dictation.h"

namespace cartolan {

QString dictationProblemName(DictationProblem problem) {
  switch (problem) {
    case DictationProblem::noPermission:
      return QStringLiteral("noPermission");
    case DictationProblem::unsupported:
      return QStringLiteral("unsupported");
    case DictationProblem::onDeviceUnavailable:
      return QStringLiteral("onDeviceUnavailable");
    case DictationProblem::failed:
      return QStringLiteral("failed");
  }
  // Reached by a value that is none of the enumerators, such as one cast from an integer.
  return QStringLiteral("failed");
}

DictationUnavailable::DictationUnavailable(DictationProblem problem, const QString& message)
    : UserError(message),
      m_problem(problem),
      m_text(QStringLiteral("DictationUnavailable(DictationProblem.") + dictationProblemName(problem) +
             QStringLiteral("): ") + message),
      m_what(m_text.toStdString()) {}

}  // namespace cartolan
