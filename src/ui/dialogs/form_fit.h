// Fitting forms laid out at fixed positions to their captions and to the
// screen. Captions come from the terms cache in any of the languages of the
// system, so a caption may need more room than the form's design gives its
// control; the design positions stay wherever the caption fits. And a form
// designed for one screen must still be usable on a smaller one, or at a
// larger scale factor, where it scrolls.
//
// Threading: Qt's GUI thread only.
#pragma once

#include <QRect>
#include <QSize>

#include <initializer_list>

class QDialog;
class QKeyEvent;
class QScrollArea;
class QWidget;

namespace tarvo::ui::dialogs {

// Remembers `rect` as the design geometry of `widget` and gives it that geometry.
void SetDesignGeometry(QWidget* widget, const QRect& rect);
// The geometry given with SetDesignGeometry (the current one when none was).
QRect DesignGeometry(const QWidget* widget);

// The width `widget` needs to show its caption whole: the text of a label, or
// of a push button or check box with what the style draws around it; for an
// editable combo box, its longest item with the frame and the arrow.
int CaptionWidth(const QWidget* widget);

// Two neighbours of one row: `left` is laid out at `left_rect`, `right` at its
// design geometry. When `left` needs `left_needed` pixels and its rectangle
// is narrower, its right edge moves right: into the gap between them as long
// as `min_gap` pixels stay, then into `right`, which gives up width on its
// left side (its right edge stays) but never below `right_min_width`.
void WidenIntoNeighbour(QWidget* left, const QRect& left_rect, int left_needed, QWidget* right,
                        int right_min_width, int min_gap);

// Widens `widget` (from its design geometry) towards the right edge of its
// parent, up to `margin` pixels before that edge, when its caption needs it.
void WidenWithinParent(QWidget* widget, int margin);

// Buttons stacked in one column of `frame`: all as wide as the widest caption
// needs (at least their design width, at most the frame's inside), centred on
// the column's design centre.
void FitButtonColumn(QWidget* frame, std::initializer_list<QWidget*> buttons);

// Sizes `dialog`, whose content (of `content` size) scrolls inside it, to the
// content size bounded by the available area of its screen, less the
// window's decorations (their real size once the window is shown, a usual
// allowance before); where one direction is cut, room for the scroll bar of
// the other is added when there is room. A shown dialog is also moved back
// into the available area.
void FitDialogToScreen(QWidget* dialog, QSize content);

// Enter on a focused push button of `dialog` presses it (Enter elsewhere, in a
// box for instance, presses no button: the forms have no default button).
// True when the key was used.
bool PressFocusedButton(QDialog* dialog, QKeyEvent* event);

}  // namespace tarvo::ui::dialogs
