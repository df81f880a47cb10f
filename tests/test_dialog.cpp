// SPDX-License-Identifier: GPL-3.0-or-later
// The user-size dialog: its window and fields as designed, the fields' reading rules through the
// buttons, and closing that only hides it.
#include <gtest/gtest.h>

#include <algorithm>

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

#include "tests/test_toolkit_support.h"
#include "explorer/unit1.h"
#include "dialog/unit2.h"

namespace velmora {
namespace {

using toolkit::Application;

// Each test gets a freshly created and shown main window, and `d` points at the user-size dialog
// that window holds.
class UserSizeDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Destroying all forms first and clearing `Form_main` makes `CreateForm` build a new main
    // window, so no earlier test's dialog values or position carry over.
    Application->DestroyForms();
    Form_main = nullptr;
    Application->CreateForm(Form_main);
    Form_main->show();
    // The fixture never deletes the dialog: `DestroyForms` in `TearDown` ends it together with the
    // main window.
    d = Form_main->resize_dialog_value();
  }
  void TearDown() override {
    Application->DestroyForms();
    Form_main = nullptr;
  }
  TForm_resize* d = nullptr;
};

TEST_F(UserSizeDialog, AsDesigned) {
  EXPECT_EQ(d->windowTitle(), "Resize picture to user size");
  EXPECT_EQ(d->size(), QSize(242, 425));
  EXPECT_EQ(d->minimumSize(), d->maximumSize());  // fixed frame
  EXPECT_FALSE(d->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(d->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(d->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(d->GroupBox_resize_width_height->title(), "Resize of width and height");
  EXPECT_EQ(d->GroupBox_resize_proporc->title(), "Resize by %");
  EXPECT_EQ(d->GroupBox_resize_width_height->geometry(), QRect(24, 16, 192, 200));
  EXPECT_EQ(d->GroupBox_resize_proporc->geometry(), QRect(24, 256, 192, 144));
  // Each row gives a spin field's expected starting value, its upper limit and its tooltip. All
  // three fields share a minimum of 0 and a step of 1.
  struct Field {
    toolkit::TSpinEdit* field;
    int value, max;
    const char* hint;
  } fields[] = {{d->SpinEdit_width, 640, 1000000, "User size of width"},
                {d->SpinEdit_height, 480, 1000000, "User size of height"},
                {d->SpinEdit_resize_proporc, 100, 1000, ""}};
  for (const Field& f : fields) {
    EXPECT_EQ(f.field->Value(), f.value);
    EXPECT_EQ(f.field->minimum(), 0);
    EXPECT_EQ(f.field->maximum(), f.max);
    EXPECT_EQ(f.field->singleStep(), 1);
    EXPECT_EQ(f.field->toolTip(), f.hint);
  }
  EXPECT_EQ(d->Button_resize->text(), "Resize");
  EXPECT_EQ(d->Button_resize_proporc->text(), "Resize");
  EXPECT_FALSE(d->Button_resize->isDefault());
  EXPECT_TRUE(d->DoubleBuffered);
  // Tab order inside the dialog: width, height, its button, the percentage, its button.
  const std::vector<QWidget*> expected{d->SpinEdit_width, d->SpinEdit_height, d->Button_resize,
                                       d->SpinEdit_resize_proporc, d->Button_resize_proporc};
  std::vector<QWidget*> order;
  QWidget* x = d->SpinEdit_width;
  // The focus chain is circular and includes other widgets, so the walk stops after 100 steps or
  // once every expected widget is seen. It records each expected widget only the first time it
  // appears.
  for (int i = 0; i < 100 && order.size() < expected.size(); ++i, x = x->nextInFocusChain())
    if (std::find(expected.begin(), expected.end(), x) != expected.end() &&
        std::find(order.begin(), order.end(), x) == order.end())
      order.push_back(x);
  EXPECT_EQ(order, expected);
}

TEST_F(UserSizeDialog, OpensAtItsDesignedPlaceMovedOntoTheScreen) {
  Form_main->MenuItem_resize_to_user_size->trigger();
  test::process_events();
  EXPECT_FALSE(d->isModal());
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The expected position is the designed point 1664, 591 passed through `place_on_screen` with
  // the dialog's size and the primary screen's available area. This holds on any screen size.
  EXPECT_EQ(d->pos(), toolkit::place_on_screen(QPoint(1664, 591), d->size(), screen));
  EXPECT_TRUE(screen.contains(d->frameGeometry().topLeft()));
}

// The rows run in order and build on each other. "2000000" is clamped to the maximum 1000000. The
// cleared and letter texts then keep the previous row's 1000000 and 480. "-3" is clamped to the
// minimum 0.
TEST_F(UserSizeDialog, ButtonsHandOnLimitedOrLastValidValues) {
  struct Case {
    const char* width_text;
    const char* height_text;
    int32_t width, height;
  } cases[] = {
      {"2000000", "480", 1000000, 480},
      {"", "abc", 1000000, 480},  // cleared or letters: the last valid values
      {"0", "0", 0, 0},
      {"800", "-3", 800, 0},
  };
  for (const Case& c : cases) {
    d->SpinEdit_width->lineEdit()->setText(c.width_text);
    d->SpinEdit_height->lineEdit()->setText(c.height_text);
    d->Button_resize->click();
    EXPECT_EQ(Form_main->target_width_value(), c.width) << c.width_text;
    EXPECT_EQ(Form_main->target_height_value(), c.height) << c.height_text;
  }
  // The percentage field clamps on the text alone: 5000 reads as 1000 without any button click.
  d->SpinEdit_resize_proporc->lineEdit()->setText("5000");
  EXPECT_EQ(d->SpinEdit_resize_proporc->Value(), 1000);
}

TEST_F(UserSizeDialog, ClosingOnlyHidesAndKeepsValuesAndPosition) {
  Form_main->MenuItem_resize_to_user_size->trigger();
  test::process_events();
  d->SpinEdit_width->lineEdit()->setText("1234");
  d->Button_resize->click();
  EXPECT_TRUE(d->isVisible());  // the buttons do not close it
  // The position is taken while the dialog is shown, so reopening can be checked against it.
  QPoint at = d->pos();
  d->close();
  test::process_events();
  EXPECT_TRUE(d->isHidden());
  // Closing the dialog only hides it and does not end the application.
  EXPECT_FALSE(Application->Terminated());
  Form_main->MenuItem_resize_to_user_size->trigger();
  test::process_events();
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->SpinEdit_width->Value(), 1234);
  EXPECT_EQ(d->pos(), at);
}

}  // namespace
}  // namespace velmora
