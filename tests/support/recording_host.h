// A host for the indexing notices that remembers what the passes sent.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

#include "data/user_error.h"
#include "index/indexing_service_host.h"

namespace cartolan::test {

// The notices a pass sends, one line each: "start T", "update T P", "stop".
class RecordingHost final : public ServiceHost {
 public:
  QCoro::Task<> start(QString text) const override {
    calls << QStringLiteral("start ") + text;
    if (failStart) throw UserError(QStringLiteral("the host refused"));
    co_return;
  }
  QCoro::Task<> update(QString text, std::optional<int> progress) const override {
    calls << QStringLiteral("update %1 %2").arg(text).arg(progress.value_or(-1));
    co_return;
  }
  QCoro::Task<> stop() const override {
    calls << QStringLiteral("stop");
    co_return;
  }
  mutable QStringList calls;
  bool failStart = false;
};

}  // namespace cartolan::test
