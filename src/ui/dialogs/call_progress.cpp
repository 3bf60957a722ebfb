// The progress window of waiting service calls.
#include "ui/dialogs/call_progress.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QString>
#include <QWidget>

#include <utility>

namespace tarvo::ui::dialogs {

// scope_ is the last member declared, so the watch is installed when the flags and window_ are
// already initialized, and it is the first member destroyed.
CallProgress::CallProgress(QWidget* owner, QString title)
    : owner_(owner), title_(std::move(title)), scope_(base::Environment{.call_watch = this}) {}

// Finished ignores its URL and may run twice, so an empty one serves here.
CallProgress::~CallProgress() { Finished({}); }

std::string WaitingText(const std::string& url) {
  return "Waiting for the report service at " + url;
}

bool CallProgress::Starting(const std::string& /*url*/) { return !cancelled_; }

bool CallProgress::Waiting(const std::string& url, std::chrono::milliseconds elapsed) {
  // Qt stacks override cursors. The flag allows one push per call, however often Waiting runs, to
  // match the single restore in Finished.
  if (!busy_cursor_) {
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    busy_cursor_ = true;
  }
  if (!cancelled_ && window_ == nullptr && elapsed >= kProgressDelay) ShowWindow(url);
  // Before the window is up the operator's input waits; afterwards the modal
  // window takes it (its Cancel among it).
  QCoreApplication::processEvents(window_ != nullptr ? QEventLoop::AllEvents
                                                     : QEventLoop::ExcludeUserInputEvents);
  // Checked after the events have run, so a click on Cancel handled just above already ends this
  // call.
  if (window_ != nullptr && window_->wasCanceled()) cancelled_ = true;
  return !cancelled_;
}

void CallProgress::Finished(const std::string& /*url*/) {
  // cancelled_ is left as it is, which is how Starting turns down the later calls of the same
  // step.
  window_.reset();
  if (busy_cursor_) {
    QGuiApplication::restoreOverrideCursor();
    busy_cursor_ = false;
  }
}

void CallProgress::ShowWindow(const std::string& url) {
  window_ = std::make_unique<QProgressDialog>(owner_.data());
  window_->setObjectName(QStringLiteral("callProgress"));
  window_->setWindowTitle(title_);
  window_->setLabelText(QString::fromStdString(WaitingText(url)));
  window_->setCancelButtonText(QStringLiteral("Cancel"));
  window_->setRange(0, 0);  // no steps to count: a busy bar
  window_->setAutoClose(false);
  window_->setAutoReset(false);
  window_->setMinimumDuration(0);
  window_->setWindowModality(Qt::ApplicationModal);
  // The window is also the context object, so the connection ends with it.
  QObject::connect(window_.get(), &QProgressDialog::canceled, window_.get(), [this] { cancelled_ = true; });
  window_->show();
}

}  // namespace tarvo::ui::dialogs
