// Where model files are looked for: the per-user application-support folder,
// then the folder the user chose for model files; in each, its "models"
// folder first and then the folder itself.
#pragma once

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace cartolan {

// Where the places searched for a model are written: the program's log, off
// below warnings unless QT_LOGGING_RULES turns "cartolan.models.info" on.
Q_DECLARE_LOGGING_CATEGORY(lcModels)

// What the user is told when no embedding model was found; the places
// searched go to lcModels (logNoModel).
inline const QString kNoEmbeddingModel = QStringLiteral("No embedding model on this device.");

class ModelStore {
 public:
  // The folder the user chose for model files (the setting "model_folder"),
  // or none. ModelStore does not read the settings itself: the app shell sets
  // this before each check for the model, the settings screen when the user
  // picks or removes the folder.
  static void setUserFolder(std::optional<QString> folder);
  static std::optional<QString> userFolder();

  // The embedding graph to open, or none, and one report line per place
  // looked at. Problems with a candidate become report lines; fails (UserError)
  // only when the application-support folder cannot be found.
  static QCoro::Task<std::pair<std::optional<QString>, QStringList>> locate();
  // Writes locate()'s report lines to the program's log (lcModels, info).
  static void logReport(const QStringList& report);
  // The first existing file of that name in the model places, or none.
  static QCoro::Task<std::optional<QString>> locateNamed(QString name);
  // The folder model packs are downloaded into: the first place + "/models".
  static QCoro::Task<QString> downloadDirectory();
  // "embed.onnx", then the meaning-search pack's graph names, in the order tried.
  static QStringList graphNames();
  // Names of the *.onnx_data files in the graph's folder; empty when it cannot be listed.
  static QCoro::Task<QStringList> weightsBeside(QString file);

 private:
  static QStringList roots();
  static QStringList candidates(const QString& root, const QString& name);
  static QString probe(const QString& path, bool* readable);
  static QStringList listWeights(const QString& file);
};

}  // namespace cartolan
