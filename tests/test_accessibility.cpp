// SPDX-License-Identifier: GPL-3.0-or-later
// The windows for the keyboard and for screen readers: every control says through Qt's
// accessibility interfaces what it is and what it is for (names that tell apart controls sharing
// a caption), the preview's description follows its hint, the focus goes from the tree to the
// list to the preview, and the menus answer their mnemonics while their captions stay as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "tests/test_toolkit_support.h"
#include "explorer/options.h"
#include "explorer/settings_dialog.h"
#include "explorer/unit1.h"
#include "dialog/unit2.h"
#include "toolkit/mnemonics.h"

namespace velmora {
namespace {

using toolkit::Application;

class Accessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->DestroyForms();
    Form_main = nullptr;
    Application->CreateForm(Form_main);
    w = Form_main;
    w->show();
    test::process_events(100);
  }
  void TearDown() override {
    Application->DestroyForms();
    Form_main = nullptr;
  }

  static QString text_of(QObject* o, QAccessible::Text t) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    return a ? a->text(t) : QString();
  }

  TForm_main* w = nullptr;
};

TEST_F(Accessibility, EveryControlHasANameAndADescription) {
  TForm_resize* d = w->resize_dialog_value();
  struct Control {
    const char* what;
    QWidget* widget;
  } controls[] = {
      {"tree", w->ShellTreeView1},
      {"list", w->ShellListView1},
      {"preview", w->ScrollBox1},
      {"picture", w->Image_view},
      {"status bar", w->StatusBar_main},
      {"width", d->SpinEdit_width},
      {"height", d->SpinEdit_height},
      {"resize to width and height", d->Button_resize},
      {"percent", d->SpinEdit_resize_proporc},
      {"resize by percent", d->Button_resize_proporc},
  };
  std::set<QString> window_names, dialog_names;
  for (const Control& c : controls) {
    SCOPED_TRACE(c.what);
    const QString name = text_of(c.widget, QAccessible::Name);
    EXPECT_FALSE(name.isEmpty());
    EXPECT_FALSE(text_of(c.widget, QAccessible::Description).isEmpty());
    // A screen reader tells controls of one window apart by their names alone.
    std::set<QString>& names = c.widget->window() == d ? dialog_names : window_names;
    EXPECT_TRUE(names.insert(name).second) << name.toStdString() << " is given twice";
  }
  // The captions shown stay as they were: only what a screen reader says is added.
  EXPECT_EQ(d->Button_resize->text(), "Resize");
  EXPECT_EQ(d->Button_resize_proporc->text(), "Resize");
}

TEST_F(Accessibility, ThePreviewDescribesThePictureBySize) {
  w->MenuItem_resize_to_640x480->Click();
  test::process_events();
  EXPECT_EQ(text_of(w->Image_view, QAccessible::Description), w->Image_view->toolTip());
  EXPECT_FALSE(w->Image_view->toolTip().isEmpty());
}

TEST_F(Accessibility, TabGoesFromTheTreeToTheListAndTheChainEndsAtThePreview) {
  // The focus chain runs tree, list, preview. The preview is in the chain but is no tab stop (as
  // designed), so Tab from the list goes on past it.
  std::vector<QWidget*> chain;
  QWidget* at = w->ShellTreeView1;
  do {
    chain.push_back(at);
    at = at->nextInFocusChain();
  } while (at != w->ShellTreeView1 && chain.size() < 1000);
  auto place = [&](QWidget* x) { return std::find(chain.begin(), chain.end(), x) - chain.begin(); };
  EXPECT_LT(place(w->ShellListView1), place(w->ScrollBox1));
  EXPECT_LT(place(w->ScrollBox1), std::ptrdiff_t(chain.size()));
  EXPECT_EQ(w->ScrollBox1->focusPolicy(), Qt::NoFocus);

  QApplication::setActiveWindow(w);
  w->activateWindow();
  w->ShellTreeView1->setFocus(Qt::TabFocusReason);
  test::process_events();
  ASSERT_EQ(QApplication::focusWidget(), w->ShellTreeView1);
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(w->ShellTreeView1, &tab);
  test::process_events();
  EXPECT_EQ(QApplication::focusWidget(), w->ShellListView1);
}

TEST(Mnemonics, CaptionInQtsNotation) {
  struct Case {
    const char* caption;
    char key;
    const char* expected;
  } cases[] = {
      {"File", 'F', "&File"},
      {"Hidden files yes", 'L', "Hidden fi&les yes"},       // the first L, in either case
      {"Hidden folders yes", 'F', "Hidden &folders yes"},
      {"Resize to 640x480", '6', "Resize to &640x480"},
      {"Salt & pepper", 'P', "Salt && &pepper"},           // an "&" of the caption stays one
      {"Size", 'Q', "Size"},                                // a key not in the caption marks none
      {"R&D", 'D', "R&&&D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(toolkit::caption_with_mnemonic(c.caption, QChar(c.key)), QString(c.expected));
  }
}

TEST_F(Accessibility, EveryMenuAndItemHasAMnemonicOfItsOwnFromItsCaption) {
  auto check_level = [](const QList<QAction*>& actions, const char* where) {
    std::set<QChar> keys;
    for (QAction* a : actions) {
      if (a->isSeparator()) continue;  // a line between items, no item
      SCOPED_TRACE(std::string(where) + ": " + a->text().toStdString());
      const QChar key = toolkit::mnemonic_of(a);
      ASSERT_FALSE(key.isNull());
      EXPECT_TRUE(a->text().contains(key, Qt::CaseInsensitive));
      EXPECT_FALSE(a->text().contains('&'));  // the caption itself is left as it is
      EXPECT_TRUE(keys.insert(key.toUpper()).second) << "given twice";
    }
  };
  check_level(w->MainMenu->actions(), "menu bar");
  for (QAction* m : w->MainMenu->actions()) check_level(m->menu()->actions(), "menu");
}

TEST_F(Accessibility, AltAndALetterOpenAMenuAndALetterChoosesAnItem) {
  QApplication::setActiveWindow(w);
  w->activateWindow();
  w->ShellTreeView1->setFocus();
  test::process_events();
  struct Case {
    Qt::Key menu_key, item_key;
    int width, height;
  } cases[] = {
      {Qt::Key_S, Qt::Key_6, 640, 480},
      {Qt::Key_S, Qt::Key_1, 1024, 768},
      {Qt::Key_S, Qt::Key_8, 800, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    QTest::keyClick(w, c.menu_key, Qt::AltModifier);
    test::process_events();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "Alt+S opened no menu";
    EXPECT_EQ(menu, w->MenuItem_size->menu());
    QTest::keyClick(menu, c.item_key);
    test::process_events();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menu stayed open";
    EXPECT_EQ(w->target_width_value(), c.width);
    EXPECT_EQ(w->target_height_value(), c.height);
  }
  // A letter that is no item's mnemonic chooses nothing.
  QTest::keyClick(w, Qt::Key_S, Qt::AltModifier);
  test::process_events();
  QWidget* menu = QApplication::activePopupWidget();
  ASSERT_NE(menu, nullptr);
  QTest::keyClick(menu, Qt::Key_Z);
  test::process_events();
  EXPECT_EQ(w->target_width_value(), 800);
  QTest::keyClick(menu, Qt::Key_Escape);
  test::process_events();
}

// Every control of the settings dialog is named for a screen reader by what it sets, not by the
// value it shows ("Perceptual", "JPEG"); the colour's field and its button too. Each label and
// check box answers to Alt and a letter of its own on its page.
TEST_F(Accessibility, EverySettingsControlHasANameAndAMnemonic) {
  explorer::SettingsDialog dialog(w, w->settings());
  dialog.show();
  test::process_events(20);
  for (const explorer::SettingRow& row : explorer::setting_rows()) {
    SCOPED_TRACE(row.key);
    QWidget* control = dialog.control(row.key);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(text_of(control, QAccessible::Name), QString(row.label));
    if (row.kind == explorer::SettingRow::Kind::kColour) {
      auto* choose = control->parentWidget()->findChild<QPushButton*>();
      ASSERT_NE(choose, nullptr);
      EXPECT_FALSE(text_of(choose, QAccessible::Name).isEmpty());
      EXPECT_NE(text_of(choose, QAccessible::Name), choose->text());
    }
  }
  // Every control a person can reach, named.
  for (QWidget* wgt : dialog.findChildren<QWidget*>()) {
    if (!(wgt->focusPolicy() & Qt::TabFocus) || qobject_cast<QTabBar*>(wgt)) continue;
    if (wgt->focusProxy()) continue;
    EXPECT_FALSE(text_of(wgt, QAccessible::Name).isEmpty()) << wgt->metaObject()->className();
  }
  auto* tabs = dialog.findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  QString page_keys = "OC";
  for (int t = 0; t < tabs->count(); ++t) {
    const QString tab = tabs->tabText(t);
    ASSERT_TRUE(tab.contains('&')) << tab.toStdString();
    page_keys += tab.at(tab.indexOf('&') + 1).toUpper();
  }
  EXPECT_EQ(QSet<QChar>(page_keys.begin(), page_keys.end()).size(), page_keys.size());
  for (int t = 0; t < tabs->count(); ++t) {
    SCOPED_TRACE(tabs->tabText(t).toStdString());
    QString keys = page_keys;
    QWidget* page = tabs->widget(t);
    for (QWidget* wgt : page->findChildren<QWidget*>()) {
      QString text;
      if (auto* label = qobject_cast<QLabel*>(wgt); label && label->buddy()) text = label->text();
      else if (auto* check = qobject_cast<QCheckBox*>(wgt)) text = check->text();
      else continue;
      const qsizetype amp = text.indexOf('&');
      ASSERT_GE(amp, 0) << text.toStdString();
      const QChar key = text.at(amp + 1).toUpper();
      EXPECT_FALSE(keys.contains(key)) << text.toStdString();
      keys += key;
    }
  }
  // Alt and a label's letter takes the focus to its control.
  QWidget* format = dialog.control("output/format");
  auto* label = qobject_cast<QLabel*>(
      static_cast<QFormLayout*>(format->parentWidget()->layout())->labelForField(format));
  ASSERT_NE(label, nullptr);
  tabs->setCurrentWidget(format->parentWidget());
  QApplication::setActiveWindow(&dialog);
  test::process_events(20);
  const QChar key = label->text().at(label->text().indexOf('&') + 1);
  QTest::keyClick(&dialog, key.toLower().toLatin1(), Qt::AltModifier);
  EXPECT_TRUE(format->hasFocus());
}

}  // namespace
}  // namespace velmora
