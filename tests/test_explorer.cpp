// SPDX-License-Identifier: GPL-3.0-or-later
// The explorer window: the pane arithmetic, the window as created (fields, dialog, main window,
// geometry at the designed size, status bar, menus), arrangement on resize, paint and drag, and
// the hidden-items toggles on a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>

#include <QLabel>
#include <QMenu>

#include "picture/checked.h"
#include "explorer/pane_layout.h"
#include "tests/support/test_support.h"
#include "tests/test_toolkit_support.h"
#include "explorer/unit1.h"
#include "dialog/unit2.h"

namespace velmora {
namespace {

using toolkit::Application;

TEST(PaneLayout, ArrangementsOfTheColumns) {
  struct Case {
    const char* what;
    int32_t window_width, column_height, width1, width2;
    int32_t columns[3], lefts[3];
    PaneBox tree, list, preview;
  } cases[] = {
      {"designed size", 869, 516, 306, 261, {306, 261, 292}, {0, 306, 567},
       {0, 306, 506}, {316, 251, 506}, {577, 282, 506}},
      {"wider by 100: only the third column grows", 969, 516, 306, 261, {306, 261, 392},
       {0, 306, 567}, {0, 306, 506}, {316, 251, 506}, {577, 382, 506}},
      {"width 600 holds the third at 50", 600, 516, 306, 261, {306, 261, 50}, {0, 306, 567},
       {0, 306, 506}, {316, 251, 506}, {577, 40, 506}},
      {"columns dragged to 40 and 1 come back to 50", 869, 516, 40, 1, {50, 50, 759},
       {0, 50, 100}, {0, 50, 506}, {60, 40, 506}, {110, 749, 506}},
      {"a very low window gives height 0", 869, 7, 306, 261, {306, 261, 292}, {0, 306, 567},
       {0, 306, 0}, {316, 251, 0}, {577, 282, 0}},
      {"a zero-wide window", 0, 0, 50, 50, {50, 50, 50}, {0, 50, 100},
       {0, 50, 0}, {60, 40, 0}, {110, 40, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaneLayout l = arrange_pane_layout(c.window_width, c.column_height, c.width1, c.width2);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(l.column_width[i], c.columns[i]) << i;
      EXPECT_EQ(l.column_left[i], c.lefts[i]) << i;
    }
    EXPECT_EQ(l.tree, c.tree);
    EXPECT_EQ(l.list, c.list);
    EXPECT_EQ(l.preview, c.preview);
  }
  EXPECT_THROW(arrange_pane_layout(INT32_MIN, 516, 306, 261), EIntOverflow);
  EXPECT_THROW(arrange_pane_layout(869, 516, INT32_MAX, 261), EIntOverflow);
}

// A fresh explorer window made as start-up makes it, shown and settled.
class ExplorerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->set_message_box(std::make_unique<test::RecordingMessageBox>(&messages));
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

  struct Geometry {
    int left, width;
  };
  static Geometry columns(const toolkit::TSplitter* s) { return {s->x(), s->width()}; }

  void expect_designed_arrangement(int third_width) {
    EXPECT_EQ(w->Splitter1->geometry(), QRect(0, 0, 306, 516));
    EXPECT_EQ(w->Splitter2->geometry(), QRect(306, 0, 261, 516));
    EXPECT_EQ(w->Splitter3->geometry(), QRect(567, 0, third_width, 516));
    EXPECT_EQ(w->ShellTreeView1->geometry(), QRect(0, 8, 306, 506));
    EXPECT_EQ(w->ShellListView1->geometry(), QRect(316, 8, 251, 506));
    EXPECT_EQ(w->ScrollBox1->geometry(), QRect(577, 8, third_width - 10, 506));
  }

  std::vector<test::ShownMessage> messages;
  TForm_main* w = nullptr;
};

TEST_F(ExplorerWindow, CreatedAsDesigned) {
  EXPECT_EQ(Application->MainForm(), w);
  EXPECT_EQ(w->windowTitle(), "Explorer for resize picture");
  // The client area below the menu bar is 869 x 536: 516 for the columns and 20 of status bar.
  EXPECT_EQ(w->width(), 869);
  EXPECT_EQ(w->client()->size(), QSize(869, 516));
  EXPECT_EQ(w->StatusBar_main->height(), 20);
  EXPECT_EQ(w->height() - w->MainMenu->height(), 536);
  ASSERT_EQ(w->StatusBar_main->panel_count(), 1);
  EXPECT_EQ(w->StatusBar_main->panel_width(0), 500);
  EXPECT_EQ(w->StatusBar_main->panel_text(0), "");
  expect_designed_arrangement(292);

  // Directly after FormCreate.
  EXPECT_EQ(w->target_width_value(), 0);
  EXPECT_EQ(w->target_height_value(), 0);
  EXPECT_EQ(w->picture_file_value(), "");
  ASSERT_NE(w->in_image, nullptr);
  ASSERT_NE(w->out_image, nullptr);
  EXPECT_TRUE(w->DoubleBuffered);
  EXPECT_TRUE(w->ScrollBox1->DoubleBuffered);
  TForm_resize* dialog = w->resize_dialog_value();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isHidden());
  EXPECT_TRUE(dialog->DoubleBuffered);
  EXPECT_NE(Application->MainForm(), dialog);
  EXPECT_TRUE(w->Image_view->toolTip().isEmpty());
  EXPECT_EQ(w->Image_view->size(), QSize(50, 50));

  // Hints of the panes; menu captions and hints in their order.
  EXPECT_EQ(w->ShellTreeView1->toolTip(), "Select directory");
  EXPECT_EQ(w->ShellListView1->toolTip(), "Select files for resize");
  EXPECT_EQ(w->ShellListView1->headerItem()->text(0), "Name");
  EXPECT_EQ(w->ShellListView1->headerItem()->text(1), "Size");
  EXPECT_EQ(w->ShellListView1->headerItem()->text(2), "Type");
  QStringList bar;
  for (QAction* a : w->MainMenu->actions()) bar << a->text();
  // The window's three menus in their order, then the Options added after them.
  EXPECT_EQ(bar, (QStringList{"File", "Size", "Explorer", "Options"}));
  QStringList size_items;
  for (QAction* a : w->MenuItem_size->menu()->actions()) size_items << a->text();
  EXPECT_EQ(size_items, (QStringList{"Resize to user size", "Resize to original size",
                                     "Resize to 640x480", "Resize to 800x600", "Resize to 1024x768"}));
  EXPECT_EQ(w->MenuItem_save->text(), "Resize and save files");
  EXPECT_EQ(w->MenuItem_save->Hint, "Resize and save selected files");
  EXPECT_EQ(w->MenuItem_size->Hint, "Set size of picture");
  EXPECT_EQ(w->MenuItem_explorer->Hint, "on/off hidden folders and files");
  EXPECT_TRUE(w->MenuItem_save->statusTip().isEmpty());  // hints are never shown
  EXPECT_EQ(w->MenuItem_hidden_folders->text(), "Hidden folders yes");
  EXPECT_EQ(w->MenuItem_hidden_files->text(), "Hidden files yes");
  EXPECT_EQ(w->SelectDirectoryDialog1->Title, "Select folder for save pictures");
}

TEST_F(ExplorerWindow, FormMainIsSetInsideFormCreateAndTheDialogButtonsReachThisWindow) {
  // FormCreate bound the buttons through Form_main: they act on this window.
  TForm_resize* dialog = w->resize_dialog_value();
  dialog->SpinEdit_width->setValue(12);
  dialog->SpinEdit_height->setValue(34);
  dialog->Button_resize->click();
  EXPECT_EQ(w->target_width_value(), 12);
  EXPECT_EQ(w->target_height_value(), 34);
  dialog->SpinEdit_resize_proporc->setValue(50);
  dialog->Button_resize_proporc->click();  // nothing loaded: 0 x 0
  EXPECT_EQ(w->target_width_value(), 0);

  // The binding holds the window itself: the buttons still reach it when the reference no
  // longer designates it.
  Form_main = nullptr;
  dialog->Button_resize->click();
  Form_main = w;
  EXPECT_EQ(w->target_width_value(), 12);
}

TEST_F(ExplorerWindow, ClosingTheDialogNeverEndsTheProgramClosingTheMainWindowDoes) {
  TForm_resize* dialog = w->resize_dialog_value();
  w->MenuItem_resize_to_user_size->trigger();
  test::process_events();
  EXPECT_TRUE(dialog->isVisible());
  dialog->close();
  EXPECT_TRUE(dialog->isHidden());
  EXPECT_FALSE(Application->Terminated());
  w->MenuItem_resize_to_user_size->trigger();
  EXPECT_TRUE(dialog->isVisible());
  w->close();
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(ExplorerWindow, TheStatusPanelShowsAWholeLineOfText) {
  // A load message naming "/pics/a_b.png" must not lose the underscore to the bar's bottom edge.
  QList<QLabel*> panels = w->StatusBar_main->findChildren<QLabel*>();
  ASSERT_EQ(panels.size(), 1);
  const QLabel* panel = panels.front();
  EXPECT_TRUE(w->StatusBar_main->rect().contains(panel->geometry()))
      << panel->geometry().y() << "+" << panel->height() << " in " << w->StatusBar_main->height();
  EXPECT_GE(panel->contentsRect().height(), panel->fontMetrics().height())
      << panel->contentsRect().height() << " < " << panel->fontMetrics().height();

  // A file name that looks like markup is shown as it is: as markup "<b>" would vanish and the
  // text would need less room than its characters.
  const QString text = QString::fromUtf8("Этот файл не открывается: /pics/<b>x.txt");
  w->StatusBar_main->set_panel_text(0, text);
  EXPECT_GE(panel->sizeHint().width(), panel->fontMetrics().horizontalAdvance(text));
}

TEST_F(ExplorerWindow, ResizingMovesOnlyTheThirdColumnAndHoldsItAt50) {
  w->resize(969, w->height());
  test::process_events();
  expect_designed_arrangement(392);
  w->resize(600, w->height());
  test::process_events();
  EXPECT_EQ(w->Splitter3->geometry(), QRect(567, 0, 50, 516));
  EXPECT_EQ(w->ScrollBox1->geometry(), QRect(577, 8, 40, 506));
  w->resize(869, w->MainMenu->height() + 20 + 5);  // columns 5 high
  test::process_events();
  EXPECT_EQ(w->Splitter1->height(), 5);
  EXPECT_EQ(w->ShellTreeView1->height(), 0);
  EXPECT_EQ(w->ScrollBox1->height(), 0);
}

TEST_F(ExplorerWindow, PaintingSettles) {
  // Each paint arranges the panes; an arrangement that changes nothing must cause no new paint.
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  w->client()->installEventFilter(&counter);
  w->client()->update();
  test::process_events(100);
  int after_first = counter.paints;
  EXPECT_GE(after_first, 1);
  test::process_events(300);
  EXPECT_EQ(counter.paints, after_first);
  w->client()->removeEventFilter(&counter);
}

TEST_F(ExplorerWindow, DraggingColumns) {
  int calls2 = 0;
  // Count the handler's calls around the window's own handler.
  auto original = w->Splitter2->OnCanResize;
  std::vector<int32_t> sizes;
  w->Splitter2->OnCanResize = [&](QObject* s, int32_t& n, bool& a) {
    ++calls2;
    sizes.push_back(n);
    original(s, n, a);
  };

  // Splitter2 resizes the tree column. One step grows it by at most the 10 free pixels.
  w->Splitter2->begin_drag(306);
  w->Splitter2->drag_to(336);
  EXPECT_EQ(calls2, 1);
  EXPECT_EQ(sizes.back(), 316);
  EXPECT_EQ(w->Splitter1->width(), 316);  // the handler left the size as it came
  // The handler laid out from the previous widths; the next paint follows the new ones.
  EXPECT_EQ(w->ShellTreeView1->width(), 306);
  test::process_events();
  EXPECT_EQ(w->ShellTreeView1->width(), 316);
  EXPECT_EQ(w->Splitter3->width(), 282);
  w->Splitter2->end_drag();

  // Dragged to 40: the next arrangement sets it back to 50. Dragged to 20: 1, then 50.
  for (int32_t target : {40, 20}) {
    w->Splitter2->begin_drag(w->Splitter2->x());
    w->Splitter2->drag_to(target);
    EXPECT_EQ(w->Splitter1->width(), target == 40 ? 40 : 1);
    test::process_events();
    EXPECT_EQ(w->Splitter1->width(), 50);
    EXPECT_EQ(w->Splitter2->x(), 50);
    w->Splitter2->end_drag();
  }

  // Splitter1 has no left neighbour: dragging it changes nothing and calls no handler.
  int calls1 = 0;
  w->Splitter1->OnCanResize = [&](QObject*, int32_t&, bool&) { ++calls1; };
  w->Splitter1->begin_drag(10);
  w->Splitter1->drag_to(100);
  w->Splitter1->end_drag();
  EXPECT_EQ(calls1, 0);
  EXPECT_EQ(w->Splitter1->width(), 50);

  // Splitter3 resizes the list column.
  w->Splitter3->begin_drag(w->Splitter3->x());
  w->Splitter3->drag_to(w->Splitter3->x() + 5);
  w->Splitter3->end_drag();
  EXPECT_EQ(w->Splitter2->width(), 266);
}

std::vector<std::string> captions(const toolkit::TShellListView* list) {
  std::vector<std::string> c;
  for (int i = 0; i < list->item_count(); ++i) c.push_back(toolkit::TShellListView::caption_of(list->item(i)));
  return c;
}

std::vector<std::string> children(const QTreeWidgetItem* node) {
  std::vector<std::string> c;
  for (int i = 0; i < node->childCount(); ++i) c.push_back(node->child(i)->text(0).toStdString());
  return c;
}

TEST_F(ExplorerWindow, ChoosingAFolderListsItsFilesNamesKeptAsBytes) {
  test::TempDir dir;
  const std::string latin1 = "\xE9t\xE9.png";
  test::write_file(dir.file(latin1), test::Bytes(5));
  test::write_file(dir.file("a.txt"), test::Bytes(2000));
  std::filesystem::create_directory(dir.file("folder"));
  ASSERT_NE(test::select_folder(w->ShellTreeView1, dir.path()), nullptr);
  EXPECT_EQ(w->ShellListView1->Root(), dir.path().string());
  EXPECT_EQ(captions(w->ShellListView1), (std::vector<std::string>{"a.txt", latin1}));
  EXPECT_EQ(w->ShellListView1->item(0)->text(1), "1 kB");
}

TEST_F(ExplorerWindow, HiddenFilesToggle) {
  // Before any folder is chosen: the setting and caption change, the list stays empty.
  w->MenuItem_hidden_files->trigger();
  EXPECT_EQ(w->MenuItem_hidden_files->text(), "Hidden files no");
  EXPECT_EQ(w->ShellListView1->item_count(), 0);
  w->MenuItem_hidden_files->trigger();
  EXPECT_EQ(w->MenuItem_hidden_files->text(), "Hidden files yes");

  test::TempDir dir;
  test::write_file(dir.file("shown.png"), test::Bytes(1));
  test::write_file(dir.file(".secret.png"), test::Bytes(1));
  ASSERT_NE(test::select_folder(w->ShellTreeView1, dir.path()), nullptr);
  EXPECT_EQ(captions(w->ShellListView1), (std::vector<std::string>{"shown.png"}));
  w->ShellListView1->item(0)->setSelected(true);

  w->MenuItem_hidden_files->trigger();
  w->ShellListView1->wait_until_listed();
  EXPECT_EQ(w->MenuItem_hidden_files->text(), "Hidden files no");
  EXPECT_EQ(captions(w->ShellListView1), (std::vector<std::string>{".secret.png", "shown.png"}));
  EXPECT_TRUE(w->ShellListView1->selectedItems().isEmpty());  // the list was rebuilt
  w->MenuItem_hidden_files->trigger();
  w->ShellListView1->wait_until_listed();
  EXPECT_EQ(w->MenuItem_hidden_files->text(), "Hidden files yes");
  EXPECT_EQ(captions(w->ShellListView1), (std::vector<std::string>{"shown.png"}));
}

TEST_F(ExplorerWindow, HiddenFoldersToggle) {
  // No folder selected: only the setting and the caption change.
  w->MenuItem_hidden_folders->trigger();
  EXPECT_EQ(w->MenuItem_hidden_folders->text(), "Hidden folders no");
  EXPECT_TRUE(w->ShellTreeView1->object_types.hidden);
  w->MenuItem_hidden_folders->trigger();
  EXPECT_EQ(w->MenuItem_hidden_folders->text(), "Hidden folders yes");

  test::TempDir dir;
  std::filesystem::create_directories(dir.file("open/.hidden"));
  std::filesystem::create_directories(dir.file("open/visible"));
  std::filesystem::create_directories(dir.file("only/.hidden"));
  QTreeWidgetItem* open = test::select_folder(w->ShellTreeView1, dir.path() / "open");
  ASSERT_NE(open, nullptr);
  ASSERT_FALSE(open->isExpanded());

  w->MenuItem_hidden_folders->trigger();  // on: the closed selected folder opens, hidden ones too
  EXPECT_TRUE(open->isExpanded());
  EXPECT_EQ(children(open), (std::vector<std::string>{".hidden", "visible"}));
  w->MenuItem_hidden_folders->trigger();  // off: the open one is listed again
  EXPECT_EQ(children(open), (std::vector<std::string>{"visible"}));
  EXPECT_TRUE(open->isExpanded());

  // A folder whose only subfolder is hidden: opened while hidden ones show, it ends closed and
  // without children when they are switched off.
  w->MenuItem_hidden_folders->trigger();
  QTreeWidgetItem* only = test::select_folder(w->ShellTreeView1, dir.path() / "only");
  ASSERT_NE(only, nullptr);
  w->ShellTreeView1->expand_node(only);
  EXPECT_EQ(children(only), (std::vector<std::string>{".hidden"}));
  w->MenuItem_hidden_folders->trigger();
  EXPECT_EQ(only->childCount(), 0);
  EXPECT_FALSE(only->isExpanded());
  EXPECT_TRUE(toolkit::TShellTreeView::marked_without_subfolders(only));
  // Marked as having none, it no longer expands even when hidden folders show again.
  w->MenuItem_hidden_folders->trigger();
  EXPECT_EQ(only->childCount(), 0);
  // The tree's selection, and with it the list's folder, stayed.
  EXPECT_EQ(w->ShellListView1->Root(), (dir.path() / "only").string());
}

TEST_F(ExplorerWindow, AnExceptionInAHandlerReachesTheErrorBoxAndTheWindowGoesOn) {
  // A picture so wide that percent times width overflows 32 bits.
  auto huge = std::make_unique<TBitmap>();
  huge->raster().width = 30000000;
  huge->raster().height = 1;
  w->in_image->picture().set_graphic(std::move(huge));
  w->resize_dialog_value()->SpinEdit_resize_proporc->setValue(1000);
  w->resize_dialog_value()->Button_resize_proporc->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, toolkit::default_error_text("Arithmetic overflow"));
  EXPECT_EQ(messages[0].caption, "Velmora");
  // The target size stayed as it was; the window still answers.
  EXPECT_EQ(w->target_width_value(), 0);
  w->MenuItem_hidden_files->trigger();
  EXPECT_EQ(w->MenuItem_hidden_files->text(), "Hidden files no");
}

}  // namespace
}  // namespace velmora
