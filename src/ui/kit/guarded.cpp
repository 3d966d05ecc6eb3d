#include "ui/kit/guarded.h"

#include <QDebug>

#include "data/user_error.h"
#include "ui/kit/snack_bar.h"

namespace cartolan {

namespace {

// The snack-bar host is looked up before the work runs; the failure is shown
// there if the host still exists when it comes.
void showIn(const QPointer<SnackBarHost>& host, const std::exception_ptr& failure) {
  const QString text = failureText(failure, QStringLiteral("Something went wrong."));
  if (host) host->show(text);
  else qWarning().noquote() << "unshown failure:" << text;
}

QCoro::Task<> runGuarded(QPointer<SnackBarHost> host, std::function<QCoro::Task<>()> work) {
  try {
    co_await work();
  } catch (...) {
    showIn(host, std::current_exception());
  }
}

}  // namespace

void showFailure(QWidget* context, const std::exception_ptr& failure) {
  showIn(SnackBarHost::maybeOf(context), failure);
}

void guarded(QWidget* context, const std::function<void()>& action) {
  const QPointer<SnackBarHost> host = SnackBarHost::maybeOf(context);
  try {
    action();
  } catch (...) {
    showIn(host, std::current_exception());
  }
}

std::function<void()> guard(QWidget* context, std::function<void()> action) {
  return [context = QPointer<QWidget>(context), action = std::move(action)] { guarded(context, action); };
}

void startGuarded(QWidget* context, std::function<QCoro::Task<>()> work) {
  // The task is dropped here; QCoro keeps its frame until it ends.
  runGuarded(SnackBarHost::maybeOf(context), std::move(work));
}

}  // namespace cartolan
