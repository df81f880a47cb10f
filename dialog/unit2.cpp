// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialog/unit2.h"

#include <QKeyEvent>

#include "engine/size_rule.h"

using velmora::toolkit::TButton;
using velmora::toolkit::TSpinEdit;

namespace {

// Positions inside a group frame are given relative to its client area, which lies inside its
// border and below its caption.
constexpr int kGroupClientLeft = 2;
constexpr int kGroupClientTop = 16;

void place_in_group(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(left + kGroupClientLeft, top + kGroupClientTop, width, height);
}

TSpinEdit* make_field(QGroupBox* parent, int top, int max, int value, const QString& hint) {
  auto* field = new TSpinEdit(parent);
  place_in_group(field, 24, top, 136, 21);
  field->setRange(0, max);
  field->setValue(value);
  if (!hint.isEmpty()) field->setToolTip(hint);
  return field;
}

}  // namespace

TForm_resize::TForm_resize() {
  setWindowTitle("Resize picture to user size");
  // A fixed dialog frame whose title bar holds only the close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  set_designed_position(QPoint(1664, 591));
  setFixedSize(242, 425);
  OnCreate = [this](QObject* sender) { FormCreate(sender); };

  GroupBox_resize_width_height = new QGroupBox("Resize of width and height", client());
  GroupBox_resize_width_height->setGeometry(24, 16, 192, 200);
  SpinEdit_width = make_field(GroupBox_resize_width_height, 16, velmora::engine::kMaxSide, 640, "User size of width");
  SpinEdit_height = make_field(GroupBox_resize_width_height, 72, velmora::engine::kMaxSide, 480, "User size of height");
  Button_resize = new TButton("Resize", GroupBox_resize_width_height);
  place_in_group(Button_resize, 24, 136, 136, 25);

  GroupBox_resize_proporc = new QGroupBox("Resize by %", client());
  GroupBox_resize_proporc->setGeometry(24, 256, 192, 144);
  SpinEdit_resize_proporc = make_field(GroupBox_resize_proporc, 16, velmora::engine::kMaxPercent, 100, QString());
  Button_resize_proporc = new TButton("Resize", GroupBox_resize_proporc);
  place_in_group(Button_resize_proporc, 24, 80, 136, 25);

  // For a screen reader: the two buttons share a caption, so their names say which frame each
  // belongs to; the fields are named by what they hold.
  SpinEdit_width->setAccessibleName("Width");
  SpinEdit_width->setAccessibleDescription("User size of width");
  SpinEdit_height->setAccessibleName("Height");
  SpinEdit_height->setAccessibleDescription("User size of height");
  Button_resize->setAccessibleName("Resize to width and height");
  Button_resize->setAccessibleDescription("Resize the picture to the width and height above");
  SpinEdit_resize_proporc->setAccessibleName("Percent");
  SpinEdit_resize_proporc->setAccessibleDescription("Percentage of the picture's own width and height");
  Button_resize_proporc->setAccessibleName("Resize by percent");
  Button_resize_proporc->setAccessibleDescription("Resize the picture by the percentage above");

  // Tab order: the width-and-height frame, then the percentage frame; inside each, top to bottom.
  setTabOrder(SpinEdit_width, SpinEdit_height);
  setTabOrder(SpinEdit_height, Button_resize);
  setTabOrder(Button_resize, SpinEdit_resize_proporc);
  setTabOrder(SpinEdit_resize_proporc, Button_resize_proporc);
}

void TForm_resize::FormCreate(QObject*) { DoubleBuffered = true; }

void TForm_resize::keyPressEvent(QKeyEvent* event) {
  // Escape dismisses the tool window as its close box does: it is hidden, with its position and
  // the values typed kept.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  velmora::toolkit::TForm::keyPressEvent(event);
}
