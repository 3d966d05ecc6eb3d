// The search screen's guard against leaving an unsaved answer behind: which
// answer would be lost, the question "Keep this answer?", and the leaving.
#include "ui/ask/search_screen.h"

#include <QTimer>

#include "data/iso_time.h"
#include "data/saved_repository.h"
#include "ui/kit/guarded.h"
#include "ui/kit/message_dialog.h"

namespace cartolan {

std::optional<QString> SearchScreen::currentUnsavedAnswer() {
  if (m_onlineWaiting) return std::nullopt;
  std::optional<QString> text;
  // A cut-short online answer is not whole, and the local answer, when one
  // was offered, stands in place of an online one that never came.
  if (m_onlineResults && !m_onlineResults->cutShort && m_onlineResults->answer) text = m_onlineResults->answer;
  else if (m_answer && m_answer->phase() == AnswerPhase::finished) text = m_answer->answer();
  if (!text || QStringView(*text).trimmed().isEmpty()) return std::nullopt;
  if (saved().isSaved(SavedRepository::dedupKeyFor(QStringLiteral("answer"), m_lastQuery))) return std::nullopt;
  return text;
}

bool SearchScreen::allowsBack() {
  if (m_leavingConfirmed || !m_unsaved) return true;
  startGuarded(this, [this, answer = *m_unsaved] { return confirmLeaving(answer); });
  return false;
}

QCoro::Task<> SearchScreen::confirmLeaving(QString answer) {
  QPointer<SearchScreen> self = this;
  QCoro::Task<std::optional<QVariant>> asking = askInDialog(
      this, QStringLiteral("Keep this answer?"),
      QStringLiteral("It is not written down anywhere yet, so leaving this screen ends it. Saving keeps it in your "
                     "Library, where it can be read again without asking for it a second time."),
      {DialogButton{QStringLiteral("Leave it"), true}, DialogButton{QStringLiteral("Save it"), false, true}});
  const std::optional<QVariant> choice = co_await std::move(asking);
  if (!self || !choice) co_return;  // gone already, or the dialog was dismissed: stay
  if (!choice->toBool()) {
    saveAnswer(answer, isoUtcNow());
    // Not awaited: the exchange keeps its own parts and outlives the screen.
    startGuarded(this, [this] { return syncSaved(); });
  }
  leave();
}

void SearchScreen::leave() {
  m_leavingConfirmed = true;
  QTimer::singleShot(0, this, [this] { close(); });
}

}  // namespace cartolan
