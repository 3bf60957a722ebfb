// Test helper for the progress window of waiting service calls: runs an
// action on the next progress window that appears (through OnNextModal, so
// a window that never appears fails the test instead of hanging), and notes
// how long after the helper was armed it appeared. Header-only.
#pragma once

#include "tests/ui/dialogs/modal_helper.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tarvo::testing {

struct ProgressSeen {
  bool seen = false;
  QString title;
  QString label;
  QString cancel_text;
  std::chrono::milliseconds after{0};  // since OnNextProgress was called
};

// Runs `action` on the next progress window; the returned record fills in
// when it appears.
inline std::shared_ptr<ProgressSeen> OnNextProgress(std::function<void(QProgressDialog*)> action,
                                                    QWidget* skip = nullptr) {
  auto seen = std::make_shared<ProgressSeen>();
  const auto armed = std::chrono::steady_clock::now();
  OnNextModal(
      [seen, armed, action](QWidget* modal) {
        auto* progress = qobject_cast<QProgressDialog*>(modal);
        if (progress == nullptr) {
          ADD_FAILURE() << "a " << modal->metaObject()->className()
                        << " appeared instead of the progress window";
          modal->close();
          return;
        }
        seen->seen = true;
        seen->after = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - armed);
        seen->title = progress->windowTitle();
        seen->label = progress->labelText();
        if (auto* cancel = progress->findChild<QPushButton*>()) seen->cancel_text = cancel->text();
        action(progress);
      },
      skip);
  return seen;
}

// Presses the Cancel button of `progress` with the mouse.
inline void PressCancel(QProgressDialog* progress) {
  auto* cancel = progress->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
}

// True when no progress window is shown.
inline bool NoProgressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QProgressDialog*>(w) != nullptr && w->isVisible()) return false;
  }
  return true;
}

}  // namespace tarvo::testing
