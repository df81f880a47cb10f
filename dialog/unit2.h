// SPDX-License-Identifier: GPL-3.0-or-later
// Unit2: TForm_resize, the user-size dialog. A small modeless window in which a width and height
// or a percentage of the loaded picture's size is typed; the explorer window binds its two buttons
// and reads the three fields.
#pragma once

#include <QGroupBox>

#include "toolkit/application.h"
#include "toolkit/controls.h"

class TForm_resize : public velmora::toolkit::TForm {
  Q_OBJECT

 public:
  // Builds the window and its controls, in creation order.
  TForm_resize();

  velmora::toolkit::TButton* Button_resize_proporc = nullptr;
  velmora::toolkit::TButton* Button_resize = nullptr;
  QGroupBox* GroupBox_resize_width_height = nullptr;
  QGroupBox* GroupBox_resize_proporc = nullptr;
  velmora::toolkit::TSpinEdit* SpinEdit_resize_proporc = nullptr;
  velmora::toolkit::TSpinEdit* SpinEdit_width = nullptr;
  velmora::toolkit::TSpinEdit* SpinEdit_height = nullptr;

  void FormCreate(QObject* sender);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
