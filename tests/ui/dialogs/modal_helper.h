// Test helper for modal dialogs: runs an action on the next modal widget that
// appears (polling the event loop, so it works while exec() blocks), e.g.
//
//   OnNextModal([](QWidget* modal) { ... QTest::mouseClick(...); });
//   form.exec();
//
// So that a test fails instead of hanging, a modal that never appears, or one
// still open `timeout_ms` after the action, is reported as a test failure (and
// the open one closed). Header-only; needs a QApplication.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarvo::testing {

inline void OnNextModal(std::function<void(QWidget*)> action, QWidget* skip = nullptr,
                        int timeout_ms = 10000) {
  auto* timer = new QTimer();
  auto waited = std::make_shared<int>(0);
  QPointer<QWidget> skipped(skip);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, waited, skipped, action, timeout_ms] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != skipped.data() && modal->isVisible()) {
      timer->stop();
      timer->deleteLater();
      QPointer<QWidget> shown(modal);
      action(modal);
      QTimer::singleShot(timeout_ms, [shown] {
        if (shown && shown->isVisible()) {
          ADD_FAILURE() << "the modal " << shown->metaObject()->className()
                        << " was still open; closed by the test";
          shown->close();
        }
      });
      return;
    }
    *waited += 10;
    if (*waited >= timeout_ms) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal widget appeared";
      if (QWidget* open = QApplication::activeModalWidget()) open->close();
    }
  });
  timer->start();
}

}  // namespace tarvo::testing
