/*
 * Decides from three facts, tested in a fixed order, whether search by meaning can run, and words
 * the reason and the chip's short note when it cannot.
 */
#include "ui/ask/meaning_block.h"

#include "index/model_pack.h"

namespace cartolan {

QString MeaningBlock::note() const {
  switch (action) {
    case MeaningAction::wait: return QStringLiteral("building…");
    case MeaningAction::downloadModel: return QStringLiteral("needs model");
    case MeaningAction::buildIndex: return QStringLiteral("not built");
  }
  // Reached only if action holds none of the enumerators, so the function returns a text on every
  // path.
  return QStringLiteral("not built");
}

std::optional<MeaningBlock> meaningUnavailable(bool indexBuilding, bool modelPresent, qint64 vectorCount) {
  // Comes before the vector count, so a build under way blocks even an index that has rows: model
  // present, building, 500 vectors gives wait. Without the model the building flag counts for
  // nothing and the last return answers.
  if (modelPresent && indexBuilding)
    return MeaningBlock{QStringLiteral("The meaning index is being built. Search by meaning once it finishes — the "
                                       "model can only be open once."),
                        MeaningAction::wait};
  if (modelPresent && vectorCount > 0) return std::nullopt;
  if (modelPresent)
    return MeaningBlock{
        QStringLiteral("The meaning index has not been built yet. Settings → Meaning search → Start."),
        MeaningAction::buildIndex};
  return MeaningBlock{QStringLiteral("Meaning search needs a ") + meaningSearchPack().sizeLabel() +
                          QStringLiteral(" language model on ") + QStringLiteral("this computer") +
                          QStringLiteral(". It is downloaded once and then works offline, like everything else here."),
                      MeaningAction::downloadModel};
}

}  // namespace cartolan
