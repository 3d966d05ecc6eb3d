// The per-user application-support folder pointed at a folder of the test's
// (through XDG_DATA_HOME, which QStandardPaths reads), so that the model store
// looks only there, with or without the stand-in embedding model in its
// "models" folder.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "index/model_store.h"
#include "support/fixtures.h"

namespace cartolan::test {

class ModelHome {
 public:
  // While this lives, the application-support folder is inside `home`.
  explicit ModelHome(const QString& home) : m_oldDataHome(qgetenv("XDG_DATA_HOME")) {
    qputenv("XDG_DATA_HOME", home.toUtf8());
    ModelStore::setUserFolder(std::nullopt);
    m_support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    EXPECT_TRUE(m_support.startsWith(home)) << m_support.toStdString();
  }
  ~ModelHome() {
    if (m_oldDataHome.isNull()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", m_oldDataHome);
  }
  ModelHome(const ModelHome&) = delete;
  ModelHome& operator=(const ModelHome&) = delete;

  const QString& support() const { return m_support; }

  // Writes the stand-in model of `dim` components into support()/models;
  // false (with the test failed) when the script fails.
  bool installStandInModel(int dim = 24) const {
    QString err;
    const int rc = runPython(CARTOLAN_TEST_SOURCE_DIR "/index/tiny_embedding_model.py",
                             {m_support + "/models", "--dim", QString::number(dim)}, &err);
    EXPECT_EQ(rc, 0) << err.toStdString();
    return rc == 0;
  }

 private:
  QByteArray m_oldDataHome;
  QString m_support;
};

}  // namespace cartolan::test
