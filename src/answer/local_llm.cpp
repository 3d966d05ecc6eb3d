/*
 * Keeps which problem the local model had beside the message held by UserError, and renders both
 * as one text; a problem other than notInstalled prints as failed.
 */
#include "answer/local_llm.h"

namespace cartolan {

LocalLlmException::LocalLlmException(LocalLlmProblem problem, const QString& message)
    : UserError(message), m_problem(problem) {}

QString LocalLlmException::toString() const {
  const QString name = m_problem == LocalLlmProblem::notInstalled ? QStringLiteral("notInstalled")
                                                                   : QStringLiteral("failed");
  return QStringLiteral("LocalLlmException(LocalLlmProblem.") + name + QStringLiteral("): ") + message();
}

}  // namespace cartolan
