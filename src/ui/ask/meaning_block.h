// When search by meaning can run, and when it cannot, why and what the user
// can do about it.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace cartolan {

enum class MeaningAction {
  wait,           // the meaning index is being built
  downloadModel,  // the embedding model is missing
  buildIndex,     // the model is here but no file has a meaning vector yet
};

struct MeaningBlock {
  QString message;
  MeaningAction action = MeaningAction::wait;

  // The short state word of the Meaning chip: "building…", "needs model" or
  // "not built".
  QString note() const;
  bool operator==(const MeaningBlock&) const = default;
};

// Why meaning search cannot run now, or none when it can. Asked only when the
// sources include the user's files. `vectorCount` is the number of rows of
// file_vec. The model's absence is told with the meaning-search pack's size.
std::optional<MeaningBlock> meaningUnavailable(bool indexBuilding, bool modelPresent, qint64 vectorCount);

}  // namespace cartolan
