// Test helper for modal dialogs: runs a check on the next modal widget that
// appears (polling the event loop, so it works while exec() blocks), e.g.
//
//   OnNextModal([](QWidget* modal) { ... QTest::mouseClick(...); });
//   form.exec();
//
// Header-only; needs a QApplication.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace tarvo::testing {

// Calls `action` once with the first active modal widget other than `skip`
// (checking every 10 ms for up to `timeout_ms`). When none appears in time,
// `on_timeout` runs instead (so the test can fail rather than hang).
inline void OnNextModal(std::function<void(QWidget*)> action, QWidget* skip = nullptr,
                        int timeout_ms = 10000, std::function<void()> on_timeout = {}) {
  auto timer = new QTimer();
  auto waited = std::make_shared<int>(0);
  QPointer<QWidget> skipped(skip);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, waited, skipped, action, timeout_ms, on_timeout] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != skipped.data() && modal->isVisible()) {
      timer->stop();
      timer->deleteLater();
      action(modal);
      return;
    }
    *waited += 10;
    if (*waited >= timeout_ms) {
      timer->stop();
      timer->deleteLater();
      if (on_timeout) on_timeout();
    }
  });
  timer->start();
}

}  // namespace tarvo::testing
