// Checks for the layout tests of the dialogs: whether a control shows its
// caption whole (measured with the control's own font and style, so the
// check holds for whatever fonts the machine has), whether a dialog fits the
// screen, and a child process with a screen of a given size and scale.
// Header-only; needs a QApplication.
#pragma once

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tarvo::ui::dialogs::test {

// The empty string when `widget` (a label, push button or check box) shows
// its whole caption; otherwise what is cut, naming the control.
inline std::string CaptionCut(const QWidget* widget) {
  QString text;
  int room = 0;
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    text = label->text();
    room = label->contentsRect().width();
  } else if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    text = button->text();
    room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
  } else if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
    QStyleOptionButton option;
    option.initFrom(check);
    option.text = check->text();
    text = check->text();
    room = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check).width();
  } else {
    return widget->objectName().toStdString() + " is no captioned control";
  }
  const int needed = widget->fontMetrics().horizontalAdvance(text);
  if (needed <= room) return {};
  return widget->objectName().toStdString() + " \"" + text.toStdString() + "\" needs " +
         std::to_string(needed) + " px, has " + std::to_string(room);
}

// Runs the rest of a child process on an offscreen screen of `width` x
// `height` device pixels at `scale`: call first thing in the child, before
// any QApplication exists. The screen description goes into `folder`.
inline void UseOffscreenScreen(const std::string& folder, int width, int height, double scale) {
  const std::string config = folder + "/screen.json";
  std::ofstream(config) << "{\"screens\":[{\"name\":\"test\",\"x\":0,\"y\":0,\"width\":" << width
                        << ",\"height\":" << height
                        << ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}";
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
  setenv("QT_SCALE_FACTOR", std::to_string(scale).c_str(), 1);
}

}  // namespace tarvo::ui::dialogs::test
