// A DocumentSource for screen tests: the platform's own source, counting what
// is opened and closed, whose page renders can be held at a gate until the
// test lets them go, or made to fail in a chosen way. Header-only.
#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

#include "index/document_source.h"
#include "index/wakeup.h"

namespace cartolan::test {

class GatedDocuments final : public DocumentSource, public std::enable_shared_from_this<GatedDocuments> {
 public:
  // What a render gives instead of the real page.
  enum class Render { real, none, zeroWidth, shortBytes, throws };

  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    const QString name = uri.section(QLatin1Char('/'), -1);
    opens[name] += 1;
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = m_real->open(uri, ext, size);
    std::unique_ptr<DocumentHandle> real = co_await std::move(opening);
    if (!real) co_return std::unique_ptr<DocumentHandle>();
    co_return std::make_unique<Handle>(shared_from_this(), name, std::move(real));
  }

  // Renders wait at their file's gate while `gated` is set.
  bool gated = false;
  Render render = Render::real;
  QMap<QString, int> opens;
  QMap<QString, int> closes;
  QMap<QString, int> edges;  // the last edge asked per file
  int waiting = 0;           // renders held at a gate now

  // Lets the renders of `name` go, now and later.
  void release(const QString& name) {
    m_released.insert(name);
    for (const Wakeup& waiter : m_waiting.take(name)) waiter.wake();
  }

 private:
  // One render's wait at its file's gate: a file's cover and its pages may
  // wait at once, and a release lets every one of them go.
  Wakeup gate(const QString& name) {
    Wakeup wait;
    if (m_released.contains(name))
      wait.wake();
    else
      m_waiting[name].append(wait);
    return wait;
  }

  class Handle final : public DocumentHandle {
   public:
    Handle(std::shared_ptr<GatedDocuments> source, QString name, std::unique_ptr<DocumentHandle> real)
        : m_source(std::move(source)), m_name(std::move(name)), m_real(std::move(real)) {}
    int pageCount() const override { return m_real->pageCount(); }
    QCoro::Task<std::optional<QString>> textOfPage(int page) override { return m_real->textOfPage(page); }
    QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override {
      const std::shared_ptr<GatedDocuments> source = m_source;
      source->edges[m_name] = edge;
      if (source->gated) {
        ++source->waiting;
        co_await source->gate(m_name);
        --source->waiting;
      }
      switch (source->render) {
        case Render::none: co_return std::nullopt;
        case Render::zeroWidth: co_return RenderedPage{{}, 0, 100};
        case Render::shortBytes: co_return RenderedPage{QByteArray(10 * 10 * 4 - 1, '\xff'), 10, 10};
        case Render::throws: throw std::runtime_error("the page would not draw");
        case Render::real: break;
      }
      QCoro::Task<std::optional<RenderedPage>> drawing = m_real->renderPage(page, edge);
      co_return co_await std::move(drawing);
    }
    QCoro::Task<> close() override {
      m_source->closes[m_name] += 1;
      QCoro::Task<> closing = m_real->close();
      co_await std::move(closing);
    }

   private:
    std::shared_ptr<GatedDocuments> m_source;
    QString m_name;
    std::unique_ptr<DocumentHandle> m_real;
  };

  std::unique_ptr<DocumentSource> m_real = documentsForPlatform();
  QSet<QString> m_released;
  QMap<QString, QList<Wakeup>> m_waiting;
};

}  // namespace cartolan::test
