// Captions, screens and the Enter key for forms laid out at fixed positions.
#include "ui/dialogs/form_fit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QWindow>

#include <algorithm>

namespace tarvo::ui::dialogs {
namespace {

// Works out widths and positions for controls whose captions may outgrow their design rectangle,
// and sizes the dialog around them. The design rectangle is kept as a dynamic property on the
// widget itself, and the widening functions start from it, not from the current geometry, so
// running them again after a caption change does not add up earlier widenings. CaptionWidth
// supplies the needed width to WidenWithinParent and FitButtonColumn, while WidenIntoNeighbour
// takes it from its caller. Fitting to the screen and handling Enter do not use the stored
// rectangles.
constexpr char kDesignProperty[] = "tarvoDesignGeometry";
// Room for a title bar and borders while their real size is not known.
constexpr QMargins kDecorationAllowance(4, 32, 4, 4);

int TextWidth(const QWidget* widget, const QString& text) {
  return widget->fontMetrics().horizontalAdvance(text);
}

}  // namespace

void SetDesignGeometry(QWidget* widget, const QRect& rect) {
  widget->setProperty(kDesignProperty, rect);
  widget->setGeometry(rect);
}

QRect DesignGeometry(const QWidget* widget) {
  // An unset property reads as an invalid QVariant, which tells "no design given" apart from a
  // stored empty rectangle.
  const QVariant design = widget->property(kDesignProperty);
  return design.isValid() ? design.toRect() : widget->geometry();
}

int CaptionWidth(const QWidget* widget) {
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    return label->sizeHint().width();
  }
  if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
    // The style's own size would add a minimum width; only what the frame and
    // the margins take counts here.
    const QStyle* style = button->style();
    const int around = 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                            style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
    return TextWidth(button, button->text()) + around;
  }
  if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
    return check->sizeHint().width();
  }
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
    // The current text is measured too, because an editable box can hold text that is not among
    // its items.
    int widest = TextWidth(combo, combo->currentText());
    for (int i = 0; i < combo->count(); ++i)
      widest = std::max(widest, TextWidth(combo, combo->itemText(i)));
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    // The style adds frame and arrow to the text width; the height of 1 is a filler, as the width
    // alone is used.
    const QSize around =
        combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(widest, 1), combo);
    return around.width();
  }
  return widget->sizeHint().width();
}

void WidenIntoNeighbour(QWidget* left, const QRect& left_rect, int left_needed, QWidget* right,
                        int right_min_width, int min_gap) {
  QRect l = left_rect;
  QRect r = DesignGeometry(right);
  // Left plus width is used because QRect::right() lies one pixel short of the real edge.
  const int gap = r.left() - (l.left() + l.width());
  const int wanted = std::max(0, left_needed - l.width());
  // First the gap beyond its least, then the neighbour's width beyond its least.
  const int from_gap = std::clamp(gap - min_gap, 0, wanted);
  // The neighbour gives up just what the gap could not cover. With a left width of 100, a need of
  // 130, a gap of 10, min_gap 4 and a neighbour 80 wide with a minimum of 60, the gap gives 6 and
  // the neighbour 20, so left ends at 126, short of its need.
  const int from_right = std::clamp(r.width() - right_min_width, 0, wanted - from_gap);
  l.setWidth(l.width() + from_gap + from_right);
  r.setLeft(r.left() + from_right);
  left->setGeometry(l);
  right->setGeometry(r);
}

void WidenWithinParent(QWidget* widget, int margin) {
  QRect rect = DesignGeometry(widget);
  const int needed = CaptionWidth(widget);
  if (needed > rect.width() && widget->parentWidget() != nullptr) {
    const int most = widget->parentWidget()->width() - margin - rect.left();
    // The outer max keeps the design width even where the parent leaves less room than that.
    // Design left 20 and width 100 in a parent of 200 with margin 10 leave at most 170, so a need
    // of 190 gives 170.
    rect.setWidth(std::max(rect.width(), std::min(needed, most)));
  }
  widget->setGeometry(rect);
}

void FitButtonColumn(QWidget* frame, std::initializer_list<QWidget*> buttons) {
  int width = 0;
  for (QWidget* button : buttons) {
    width = std::max({width, DesignGeometry(button).width(), CaptionWidth(button)});
  }
  const QRect inside = frame->contentsRect();
  // Capping the width first means the two edge corrections below cannot push a button out on the
  // opposite side.
  width = std::min(width, inside.width());
  for (QWidget* button : buttons) {
    const QRect design = DesignGeometry(button);
    QRect rect(0, design.top(), width, design.height());
    rect.moveCenter(QPoint(design.center().x(), design.center().y()));
    // Centring can overshoot the frame: a button designed at x 10, 60 wide, that grows to 90 in a
    // frame 100 wide would start at -5 and is moved to 0.
    if (rect.left() < inside.left()) rect.moveLeft(inside.left());
    if (rect.right() > inside.right()) rect.moveRight(inside.right());
    button->setGeometry(rect);
  }
}

void FitDialogToScreen(QWidget* dialog, QSize content) {
  const QScreen* screen = dialog->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // Without a screen there is nothing to bound the size by, so the content size is taken as it is.
  if (screen == nullptr) {
    dialog->resize(content);
    return;
  }
  // Decorations: known once a window manager has framed the window.
  QMargins frame = dialog->windowHandle() != nullptr ? dialog->windowHandle()->frameMargins()
                                                     : QMargins();
  // All-zero margins count as not yet known, so a window without any frame gets the allowance as
  // well.
  if (frame.isNull()) frame = QMargins(kDecorationAllowance.left(), kDecorationAllowance.top(),
                                       kDecorationAllowance.right(), kDecorationAllowance.bottom());
  const QRect available = screen->availableGeometry();
  const QSize room = available.size().shrunkBy(frame);
  const int bar = dialog->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, dialog);
  int width = content.width();
  int height = content.height();
  // A vertical bar takes its room from the width, so this comes before the width test and can
  // itself cause a cut. Content 940x600 in room 945x560 with a bar of 16 becomes 956 wide, which
  // exceeds 945, and the dialog ends at 945x560.
  if (height > room.height()) width += bar;
  if (width > room.width()) height += bar;
  dialog->resize(std::max(1, std::min(width, room.width())),
                 std::max(1, std::min(height, room.height())));
  // A dialog not yet visible is just sized; its position is left alone.
  if (!dialog->isVisible()) return;
  QRect outer = dialog->geometry().marginsAdded(frame);
  if (outer.right() > available.right()) outer.moveRight(available.right());
  if (outer.bottom() > available.bottom()) outer.moveBottom(available.bottom());
  // Left and top are corrected last, so they win if the dialog is still larger than the area, for
  // instance through a minimum size, and the title bar stays in view.
  if (outer.left() < available.left()) outer.moveLeft(available.left());
  if (outer.top() < available.top()) outer.moveTop(available.top());
  // For a window, move() places the frame's corner, not the client area's, hence the outer
  // rectangle.
  dialog->move(outer.topLeft());
}

bool PressFocusedButton(QDialog* dialog, QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  auto* button = qobject_cast<QPushButton*>(dialog->focusWidget());
  // A disabled or hidden button, or one in another window, leaves the key unused, so the caller
  // can still handle it.
  if (button == nullptr || button->window() != dialog || !button->isEnabled() ||
      !button->isVisible())
    return false;
  button->click();
  return true;
}

}  // namespace tarvo::ui::dialogs
