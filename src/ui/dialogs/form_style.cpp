// The common look of the forms.
#include "ui/dialogs/form_style.h"

#include "base/process_state.h"
#include "store/terms.h"

#include <QIcon>
#include <QImageReader>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

namespace tarvo::ui::dialogs {
namespace {

// Builds the fonts, background, icon and captions that the forms share. The three font functions
// go through this one helper, and LoadFormIcon takes its path from FormIconPath. Each call builds
// its result anew and nothing is cached here.
QFont Arial(double points, bool bold) {
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

}  // namespace

QColor FormBackgroundColor() {
  return QColor(kFormBackgroundRgb[0], kFormBackgroundRgb[1], kFormBackgroundRgb[2]);
}

QFont FormFont() { return Arial(12, false); }
QFont ControlFont() { return Arial(10.5, false); }
QFont DotButtonFont() { return Arial(12, true); }

int TwipsToPixels(int twips) {
  constexpr int kTwipsPerPixel = 15;
  // Integer division truncates towards zero, so half a pixel (7) is added away from zero first: 22
  // gives 29 / 15 = 1, 23 gives 30 / 15 = 2, and -23 gives -2.
  return (twips >= 0 ? twips + kTwipsPerPixel / 2 : twips - kTwipsPerPixel / 2) / kTwipsPerPixel;
}

void ApplyFormBackground(QWidget* widget) {
  // Changing a copy of the widget's own palette leaves its other colours as they were.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, FormBackgroundColor());
  widget->setPalette(palette);
  // Buttons, check boxes among them, fill with their Button colour unless told
  // to use the Window colour like forms and frames.
  widget->setBackgroundRole(QPalette::Window);
  widget->setAutoFillBackground(true);
}

std::string FormIconPath() { return base::InstallPath("Icon/home.ico"); }

base::Status LoadFormIcon(QWidget* form) {
  const std::string path = FormIconPath();
  QImageReader reader(QString::fromStdString(path));
  // Reading through QImageReader yields an error text, which a QIcon built straight from the path
  // would not give.
  const QImage image = reader.read();
  if (image.isNull()) {
    return base::Status::Io("The icon file " + path +
                            " cannot be read: " + reader.errorString().toStdString());
  }
  form->setWindowIcon(QIcon(QPixmap::fromImage(image)));
  return {};
}

QString TermCaption(std::int16_t term, const std::string& default_text) {
  return QString::fromStdString(store::fGet_Terms_Name(term, default_text));
}

}  // namespace tarvo::ui::dialogs
