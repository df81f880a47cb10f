// SPDX-License-Identifier: GPL-3.0-or-later
// Keyboard and mouse in the window beyond its menus: Ctrl+S and Alt+O, Enter in the size
// dialog's fields, the file list's right-click menu and double-click, and files or a folder
// dropped on the window.
#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <filesystem>

#include "explorer/window_input.h"
#include "tests/support/test_support.h"
#include "tests/test_explorer_window.h"

namespace velmora {
namespace {

using test::MainWindowTest;
namespace fs = std::filesystem;

// Each test starts with a folder holding a.png (20x10), c.png (12x30) and a subfolder "sub" with a
// 5x5 d.png. URLs the window would open are recorded in opened instead of reaching the desktop.
class Input : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    test::write_file(dir.file("a.png"), test::make_png(test::photo_like(20, 10)));
    test::write_file(dir.file("c.png"), test::make_png(test::photo_like(12, 30)));
    fs::create_directory(dir.path() / "sub");
    test::write_file(dir.file("sub/d.png"), test::make_png(test::photo_like(5, 5)));
    // Each URL the window asks to open is stored and reported as opened, so no outside program
    // starts; the tests read opened to see which file or folder would have been opened.
    w->input()->open_url = [this](const QUrl& url) {
      opened.push_back(url);
      return true;
    };
    // The window is made active before any key is sent, so that window shortcuts such as Ctrl+S
    // and Alt+O reach it.
    QApplication::setActiveWindow(w);
    w->activateWindow();
    test::process_events();
  }
  void drop_on_window(const QList<QUrl>& urls) {
    // mime stays on the stack for both events: sendEvent delivers them at once, so it outlives
    // every use.
    QMimeData mime;
    mime.setUrls(urls);
    // As in a real drag, the enter event must be accepted before a drop is sent; the check fails
    // here if the window turns the URLs away at this stage.
    QDragEnterEvent enter(QPoint(400, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(400, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
    // The folder dropped is listed and the files dropped are shown, as they come.
    w->ShellListView1->wait_until_listed();
    w->settle_preview();
  }
  QPoint centre_of(const std::string& caption) {
    QTreeWidgetItem* item = w->ShellListView1->find_caption(caption);
    return w->ShellListView1->visualItemRect(item).center();
  }
  static QUrl url(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

  test::TempDir dir;
  std::vector<QUrl> opened;
};

TEST_F(Input, CtrlSResizesAndSavesAndAltOOpensTheOptions) {
  // Ctrl+S runs the save action, whose first step asks for a target folder; chooser_titles records
  // that question.
  QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
  test::process_events();
  ASSERT_EQ(chooser_titles.size(), 1u) << "Ctrl+S asked for no folder";
  EXPECT_EQ(chooser_titles[0], "Select folder for save pictures");
  EXPECT_EQ(w->MenuItem_save->text(), "Resize and save files") << "the caption as it was";

  QTest::keyClick(w, Qt::Key_O, Qt::AltModifier);
  test::process_events();
  QWidget* menu = QApplication::activePopupWidget();
  ASSERT_NE(menu, nullptr) << "Alt+O opened no menu";
  EXPECT_EQ(menu, w->options_menu()->menu_action()->menu());
  // Escape closes the popup, so no menu is left open after the test.
  QTest::keyClick(menu, Qt::Key_Escape);
  test::process_events();
}

TEST_F(Input, EnterInAFieldOfTheDialogPressesItsButton) {
  w->MenuItem_resize_to_user_size->trigger();
  test::process_events();
  // The numbers are only typed into the line edits, not committed; Return in the height field must
  // still take them as typed, giving 321x123.
  d->SpinEdit_width->lineEdit()->setText("321");
  d->SpinEdit_height->lineEdit()->setText("123");
  QTest::keyClick(d->SpinEdit_height, Qt::Key_Return);
  EXPECT_EQ(target(), QSize(321, 123)) << "the values as typed";

  show_folder(dir.path().string());
  click("a.png");
  // 50 per cent of a.png's 20x10 gives 10x5; Enter from the keypad acts as Return does.
  d->SpinEdit_resize_proporc->lineEdit()->setText("50");
  QTest::keyClick(d->SpinEdit_resize_proporc, Qt::Key_Enter);
  EXPECT_EQ(target(), QSize(10, 5));
}

TEST_F(Input, EscapeHidesTheDialogAndKeepsWhatWasTyped) {
  w->MenuItem_resize_to_user_size->trigger();
  test::process_events();
  ASSERT_TRUE(d->isVisible());
  d->SpinEdit_width->lineEdit()->setText("321");
  // Escape only hides the dialog; reopened, it still shows the 321 typed before.
  QTest::keyClick(d->SpinEdit_width, Qt::Key_Escape);
  test::process_events();
  EXPECT_FALSE(d->isVisible());
  EXPECT_TRUE(w->isVisible());
  w->MenuItem_resize_to_user_size->trigger();
  test::process_events();
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->SpinEdit_width->Value(), 321);
}

// A file or folder no program of the desktop takes is said so in the status bar.
TEST_F(Input, OpeningWithNoProgramSaysSo) {
  // Reporting failure from open_url acts as a desktop with no program for the file.
  w->input()->open_url = [](const QUrl&) { return false; };
  show_folder(dir.path().string());
  test::process_events();
  QTest::mouseClick(w->ShellListView1->viewport(), Qt::LeftButton, {}, centre_of("c.png"));
  QTest::mouseDClick(w->ShellListView1->viewport(), Qt::LeftButton, {}, centre_of("c.png"));
  EXPECT_EQ(w->StatusBar_main->panel_text(0),
            QString::fromStdString("No program of this desktop opens " + dir.file("c.png")));
  // show_folder opens the listed folder itself, so the message names the folder's path instead of
  // a file.
  w->input()->show_folder();
  EXPECT_EQ(w->StatusBar_main->panel_text(0),
            QString::fromStdString("No program of this desktop opens " + dir.path().string()));
}

TEST_F(Input, TheListsRightClickMenuAndDoubleClick) {
  show_folder(dir.path().string());
  test::process_events();
  std::unique_ptr<QMenu> menu = w->input()->make_list_menu(centre_of("c.png"));
  const QList<QAction*> actions = menu->actions();
  // The menu holds three entries in this order: the window's own save action, Open and Show in
  // file manager.
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0], w->MenuItem_save);
  EXPECT_EQ(actions[1]->text(), "Open");
  EXPECT_EQ(actions[2]->text(), "Show in file manager");
  // Open sends the file under the point; Show in file manager sends the folder being listed.
  actions[1]->trigger();
  actions[2]->trigger();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], url(dir.file("c.png")));
  EXPECT_EQ(opened[1], url(dir.path().string()));

  // Below the last item there is nothing to open.
  std::unique_ptr<QMenu> empty = w->input()->make_list_menu(QPoint(5, w->ShellListView1->viewport()->height() - 2));
  EXPECT_FALSE(empty->actions()[1]->isEnabled());
  EXPECT_TRUE(empty->actions()[2]->isEnabled());

  // A double-click as a person makes it: press, release, then the second press.
  QTest::mouseClick(w->ShellListView1->viewport(), Qt::LeftButton, {}, centre_of("a.png"));
  QTest::mouseDClick(w->ShellListView1->viewport(), Qt::LeftButton, {}, centre_of("a.png"));
  // A third entry in opened shows the double-click opened a.png once.
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[2], url(dir.file("a.png")));
}

TEST_F(Input, DroppedFilesAreSelectedAndADroppedFolderOpens) {
  // Both files are selected in their folder's listing, and c.png, dropped last, is the one shown,
  // at its 12x30.
  drop_on_window({url(dir.file("a.png")), url(dir.file("c.png"))});
  EXPECT_EQ(w->ShellListView1->Root(), dir.path().string());
  EXPECT_TRUE(w->ShellListView1->find_caption("a.png")->isSelected());
  EXPECT_TRUE(w->ShellListView1->find_caption("c.png")->isSelected());
  EXPECT_EQ(w->picture_file_value(), dir.file("c.png")) << "the last one dropped is shown";
  EXPECT_EQ(target(), QSize(12, 30));

  // A dropped folder becomes the list's root; it holds only d.png.
  drop_on_window({url((dir.path() / "sub").string())});
  EXPECT_EQ(w->ShellListView1->Root(), (dir.path() / "sub").string());
  EXPECT_EQ(w->ShellListView1->item_count(), 1);

  // Nothing local: nothing changes.
  drop_on_window({QUrl("https://example.invalid/x.png")});
  EXPECT_EQ(w->ShellListView1->Root(), (dir.path() / "sub").string());
}

}  // namespace
}  // namespace velmora
