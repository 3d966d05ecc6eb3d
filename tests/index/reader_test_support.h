// Shared by the office and e-book reader tests: readable QStrings in failures,
// and the committed fixtures made by tools/fixtures.
#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

#include "support/fixtures.h"
#include "support/qt_printers.h"

namespace cartolan::test {

// A file under tests/fixtures, such as "office/harbour.docx"; empty when missing.
inline QByteArray readerFixture(const QString& relativePath) {
  return readFile(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/") + relativePath);
}

}  // namespace cartolan::test
