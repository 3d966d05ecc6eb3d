// cartolan_screens OUT [PREFIX]: renders every catalogued screen state whose
// name starts with PREFIX at each text scale to OUT/<name>@<scale>.png.
// scripts/screens runs it under Xvfb, so the pictures use the real window
// system and fonts. CARTOLAN_SCREEN_SCALES ("1.0 2.0") renders at other text
// scales. Exits 1 when a state fails or none matches.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <exception>

#include "support/screen_catalogue.h"
#include "ui/kit/theme.h"

using namespace cartolan;
using namespace cartolan::test;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  QTextStream out(stdout);
  QTextStream err(stderr);
  if (args.isEmpty() || args.size() > 2) {
    err << "usage: cartolan_screens OUT [PREFIX]\n";
    return 2;
  }
  const QDir outDir(args[0]);
  const QString prefix = args.size() > 1 ? args[1] : QString();
  const QList<const ScreenState*> states = screenStates(prefix);
  if (states.isEmpty()) {
    err << "no screen state starts with \"" << prefix << "\"\n";
    return 1;
  }
  QList<qreal> scales(std::begin(kScreenScales), std::end(kScreenScales));
  if (const QString asked = qEnvironmentVariable("CARTOLAN_SCREEN_SCALES"); !asked.trimmed().isEmpty()) {
    scales.clear();
    for (const QString& word : asked.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      bool ok = false;
      const qreal scale = word.toDouble(&ok);
      if (!ok || scale <= 0) {
        err << "not a text scale: " << word << "\n";
        return 2;
      }
      scales << scale;
    }
  }
  applyCartolanTheme(1.0);
  int failures = 0;
  for (const ScreenState* state : states) {
    for (qreal scale : scales) {
      const QString path = outDir.filePath(pictureName(*state, scale));
      try {
        const QImage image = renderState(*state, scale);
        if (isBlank(image)) throw std::runtime_error("the picture is blank");
        QDir().mkpath(QFileInfo(path).path());
        if (!image.save(path)) throw std::runtime_error("the picture could not be written");
        out << path << "\n";
      } catch (const std::exception& e) {
        err << state->name << " at " << scale << ": " << e.what() << "\n";
        ++failures;
      }
      out.flush();
    }
  }
  return failures == 0 ? 0 : 1;
}
