// The common look of the component's forms: the lavender background of
// forms, frames and check boxes, the Arial fonts, the icon file of the
// installation, sizes given in twips, and captions by term number.
//
// Threading: Qt's GUI thread only.
#pragma once

#include "base/status.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <string>

class QWidget;

namespace tarvo::ui::dialogs {

// Background of forms, frames and check boxes: RGB(219,226,253).
inline constexpr int kFormBackgroundRgb[3] = {219, 226, 253};
QColor FormBackgroundColor();

// Fonts: the form (Arial 12 pt), its controls (Arial 10.5 pt), and the small
// "..." buttons (Arial 12 pt bold).
QFont FormFont();
QFont ControlFont();
QFont DotButtonFont();

// Pixels for a length in twips, at 15 twips per pixel, rounded to the nearest
// pixel.
int TwipsToPixels(int twips);

// Gives `widget` the form background (filled, so frames and check boxes show it
// too).
void ApplyFormBackground(QWidget* widget);

// The path of the form icon: the install folder followed by "Icon/home.ico".
std::string FormIconPath();

// Sets the window icon of `form` from FormIconPath(). A failure naming the
// file and the reason when it cannot be read; the form's icon is then
// unchanged.
base::Status LoadFormIcon(QWidget* form);

// fGet_Terms_Name(term, default_text) as a QString (both texts UTF-8).
QString TermCaption(std::int16_t term, const std::string& default_text);

}  // namespace tarvo::ui::dialogs
