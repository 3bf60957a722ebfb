// The message-box layer. Every message box of the component goes through
// CurrentMessageBoxes(), so a test can record them (base/environment.h) and a
// process without a display never blocks on a box nobody can see. Boxes carry no title of their
// own and only an OK button; Show returns once the box has been closed.
//
// Threading: the current layer is process-wide and set from the caller's thread.
#pragma once

#include <string>
#include <vector>

namespace tarvo::base {

// kNone: a plain box with the text and the OK button only.
enum class Icon { kCritical, kInformation, kExclamation, kNone };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows `text` with `icon` and an OK button; returns when it is closed.
  virtual void Show(const std::string& text, Icon icon) = 0;
};

// The layer of the environment, else the default for this process
// (HeadlessMessageBoxes until a display implementation is installed).
MessageBoxes& CurrentMessageBoxes();

// Keeps every box shown, in order, and returns at once. For tests.
class RecordingMessageBoxes : public MessageBoxes {
 public:
  struct Shown {
    std::string text;
    Icon icon;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  void Show(const std::string& text, Icon icon) override;
  const std::vector<Shown>& shown() const { return shown_; }
  void Clear() { shown_.clear(); }

 private:
  std::vector<Shown> shown_;
};

}  // namespace tarvo::base
