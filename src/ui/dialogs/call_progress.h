// The waiting of a dialog's service calls, made visible (a busy cursor while
// a call waits, then a progress window): for the lifetime of
// a CallProgress (one step of a dialog: the terms sync before the load, the
// language list of an endpoint row, the publication after a save) it is the
// call watch of the environment (webservice/call_watch.h). A call that has
// waited one second brings up a modal progress window that names the
// endpoint and offers Cancel; Cancel (or closing the window) abandons the
// call, and every later call of the same step is abandoned before it starts.
// While a call waits, Qt's pending events are processed (user input only once
// the window is up, so nothing else of the dialog can be pressed meanwhile).
// The window goes when the call is over. No thread is started: everything
// runs inside the waiting call, on the GUI thread.
//
// Threading: Qt's GUI thread only.
#pragma once

#include "base/environment.h"
#include "webservice/call_watch.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <string>

class QProgressDialog;
class QWidget;

namespace tarvo::ui::dialogs {

// A call waits this long before the progress window appears.
inline constexpr std::chrono::milliseconds kProgressDelay{1000};

class CallProgress : public webservice::CallWatch {
 public:
  // Installs itself as the call watch; the window, when it appears, belongs
  // to `owner` (may be null) and carries `title`.
  CallProgress(QWidget* owner, QString title);
  // Restores the cursor and closes the window should a call still be open.
  ~CallProgress() override;
  CallProgress(const CallProgress&) = delete;
  CallProgress& operator=(const CallProgress&) = delete;

  // True once the operator has cancelled.
  bool cancelled() const { return cancelled_; }

  bool Starting(const std::string& url) override;
  bool Waiting(const std::string& url, std::chrono::milliseconds elapsed) override;
  void Finished(const std::string& url) override;

 private:
  void ShowWindow(const std::string& url);

  QPointer<QWidget> owner_;
  QString title_;
  std::unique_ptr<QProgressDialog> window_;
  bool cancelled_ = false;
  bool busy_cursor_ = false;  // the busy cursor is shown while a call waits
  base::ScopedEnvironment scope_;
};

// The text of the progress window for a call to `url`.
std::string WaitingText(const std::string& url);

}  // namespace tarvo::ui::dialogs
