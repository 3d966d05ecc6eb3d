// make_guide IN.md OUT.pdf: typesets the quick guide's Markdown source as an
// A4 PDF. Runs on the offscreen platform, so the build needs no display.
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: make_guide IN.md OUT.pdf\n");
    return 2;
  }
  QFile source(args[1]);
  if (!source.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(args[1]));
    return 1;
  }
  QTextDocument document;
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(11);
  document.setDefaultFont(font);
  document.setDocumentMargin(0);
  document.setMarkdown(QString::fromUtf8(source.readAll()));

  QPdfWriter writer(args[2]);
  writer.setTitle(QStringLiteral("Cartolan Quick Guide"));
  writer.setCreator(QStringLiteral("Cartolan"));
  // No margins of the writer's own: printing a document adds 2 cm all round.
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                   QPageLayout::Millimeter));
  document.print(&writer);
  QFile written(args[2]);
  return written.exists() && written.size() > 0 ? 0 : 1;
}
