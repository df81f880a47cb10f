// SPDX-License-Identifier: GPL-3.0-or-later
// The folder tree and the file list as people browse: names in reading order, a click on a
// column header sorting by it, folders listed again when they change or on F5, and the setting
// that lists only readable pictures.
#include <QFile>
#include <QHeaderView>
#include <QTest>

#include <filesystem>

#include "explorer/options.h"
#include "tests/support/test_support.h"
#include "tests/test_explorer_window.h"
#include "toolkit/natural_order.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(NaturalOrder, LettersWithoutCaseAndNumbersByValue) {
  struct Case {
    const char* a;
    const char* b;
    int sign;  // of natural_compare(a, b)
  } cases[] = {
      {"photo 2.jpg", "Photo 10.jpg", -1},
      {"img9.png", "img10.png", -1},
      {"a.png", "B.png", -1},
      {"Zebra", "apple", 1},
      {"abc", "abcd", -1},
      {"x", "x", 0},
      {"", "a", -1},
      // Equal to a reader: byte order settles it, so no two names tie.
      {"A.png", "a.png", -1},
      {"x01", "x1", -1},
      // Longer than any integer type.
      {"n99999999999999999999999", "n100000000000000000000000", -1},
      {"v1.10", "v1.9", 1},
      {"0", "00", -1},
      {"a0b", "a00c", -1},
      {"caf\xE9", "cafe", 1},  // bytes past ASCII keep their place after the letters
  };
  for (const Case& c : cases) {
    const int r = toolkit::natural_compare(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    const int back = toolkit::natural_compare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

class Browsing : public test::FreshSettingsTest {
 protected:
  std::vector<std::string> listed() const {
    std::vector<std::string> names;
    for (int i = 0; i < w->ShellListView1->item_count(); ++i)
      names.push_back(toolkit::TShellListView::caption_of(w->ShellListView1->item(i)));
    return names;
  }
  void click_header(int section) {
    QHeaderView* h = w->ShellListView1->header();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2,
                             h->height() / 2));
  }
  // Opens every folder of PATH in the tree, from "/" down, and returns PATH's node.
  QTreeWidgetItem* open_in_tree(const fs::path& path) {
    toolkit::TShellTreeView* tree = w->ShellTreeView1;
    QTreeWidgetItem* node = tree->child_named(nullptr, "/");
    fs::path walked = "/";
    for (const fs::path& part : path.relative_path()) {
      tree->expand_node(node);
      walked /= part;
      node = tree->child_named(node, part.string());
      if (!node) return nullptr;
    }
    tree->expand_node(node);
    return node;
  }
  // Runs the event loop until WHAT holds, for at most 5 seconds.
  template <typename F>
  bool eventually(F what) {
    for (int i = 0; i < 100; ++i) {
      if (what()) return true;
      test::process_events(50);
    }
    return what();
  }

  test::TempDir dir;
};

TEST_F(Browsing, TheListIsInReadingOrderAndSortsByTheClickedColumn) {
  test::write_file(dir.file("b10.png"), test::Bytes(10));
  test::write_file(dir.file("B2.png"), test::Bytes(1500));
  test::write_file(dir.file("a1.jpg"), test::Bytes(300));
  show_folder(dir.path().string());
  EXPECT_EQ(listed(), (std::vector<std::string>{"a1.jpg", "B2.png", "b10.png"}));

  // By bytes, not by the text "1 kB" that would come before "10 bytes".
  click_header(1);
  EXPECT_EQ(listed(), (std::vector<std::string>{"b10.png", "a1.jpg", "B2.png"}));
  click_header(1);
  EXPECT_EQ(listed(), (std::vector<std::string>{"B2.png", "a1.jpg", "b10.png"}));
  // By type, then by name.
  click_header(2);
  EXPECT_EQ(listed(), (std::vector<std::string>{"a1.jpg", "B2.png", "b10.png"}));
  click_header(0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"a1.jpg", "B2.png", "b10.png"}));

  // Selection events and the file they load follow the item clicked, whatever the order.
  click_header(1);
  click("B2.png");
  EXPECT_EQ(w->picture_file_value(), dir.file("B2.png"));
}

TEST_F(Browsing, AFolderCreatedMeanwhileShowsInTheTreeAndAFileInTheList) {
  QTreeWidgetItem* node = open_in_tree(dir.path());
  ASSERT_NE(node, nullptr);
  w->ShellTreeView1->setCurrentItem(node);
  EXPECT_EQ(w->ShellListView1->Root(), dir.path().string());
  EXPECT_EQ(node->childCount(), 0);

  fs::create_directories(dir.path() / "later" / "inner");
  test::write_file(dir.file("new.png"), test::Bytes(1));
  fs::create_directory(dir.path() / "another");
  // Found empty when it was opened, the folder was marked as having no subfolders; now it opens.
  ASSERT_TRUE(eventually([&] { return !toolkit::TShellTreeView::marked_without_subfolders(node); }));
  w->ShellTreeView1->expand_node(node);
  ASSERT_EQ(node->childCount(), 2);
  EXPECT_EQ(node->child(0)->text(0), "another");
  EXPECT_EQ(node->child(1)->text(0), "later");
  EXPECT_TRUE(eventually([&] { return listed() == std::vector<std::string>{"new.png"}; }));

  // Open folders below stay open when their parent changes; a removed one goes.
  w->ShellTreeView1->expand_node(node->child(1));
  ASSERT_TRUE(node->child(1)->isExpanded());
  fs::create_directory(dir.path() / "between");
  fs::remove(dir.path() / "another");
  EXPECT_TRUE(eventually([&] {
    return node->childCount() == 2 && node->child(0)->text(0) == "between";
  }));
  ASSERT_EQ(node->childCount(), 2);
  EXPECT_EQ(node->child(1)->text(0), "later");
  EXPECT_TRUE(node->child(1)->isExpanded());
}

TEST_F(Browsing, F5ListsAgainAndKeepsTheSelectionWithoutLoadingAgain) {
  test::write_file(dir.file("a.png"), test::make_png(test::photo_like(20, 10)));
  show_folder(dir.path().string());
  test::process_events(20);
  click("a.png");
  ASSERT_EQ(target(), QSize(20, 10));

  // Another picture under the same name: F5 lists the new file but reports no selection.
  test::write_file(dir.file("a.png"), test::make_png(test::photo_like(40, 30)));
  test::write_file(dir.file("b.png"), test::Bytes(1));
  QTest::keyClick(w, Qt::Key_F5);
  w->ShellListView1->wait_until_listed();
  EXPECT_EQ(listed(), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_TRUE(w->ShellListView1->find_caption("a.png")->isSelected());
  EXPECT_EQ(target(), QSize(20, 10));
  EXPECT_EQ(w->in_image->picture().width(), 20);
}

TEST_F(Browsing, OnlyReadablePicturesWhenAsked) {
  test::write_file(dir.file("photo.JPG"), test::Bytes(1));
  test::write_file(dir.file("scan.png"), test::Bytes(1));
  test::write_file(dir.file("notes.txt"), test::Bytes(1));
  test::write_file(dir.file("README"), test::Bytes(1));
  show_folder(dir.path().string());
  EXPECT_EQ(listed(), (std::vector<std::string>{"notes.txt", "photo.JPG", "README", "scan.png"}))
      << "every file at the defaults";

  QAction* only = w->options_menu()->item("window/only_readable_files");
  ASSERT_NE(only, nullptr);
  only->trigger();
  w->ShellListView1->wait_until_listed();
  EXPECT_EQ(listed(), (std::vector<std::string>{"photo.JPG", "scan.png"}));
  only->trigger();
  w->ShellListView1->wait_until_listed();
  EXPECT_EQ(listed().size(), 4u);
}

// The setting goes by the name alone, as a listing must to stay quick in a large folder, and says
// so: a damaged or empty file named as a picture is listed, and fails when it is selected.
TEST_F(Browsing, ListingOnlyPicturesSaysItGoesByTheExtension) {
  test::write_file(dir.file("garbage.jpg"), test::Bytes{'n', 'o'});
  test::write_file(dir.file("empty.png"), test::Bytes());
  test::write_file(dir.file("notes.txt"), test::Bytes(1));
  QAction* only = w->options_menu()->item("window/only_readable_files");
  ASSERT_NE(only, nullptr);
  EXPECT_TRUE(only->text().contains("extension")) << only->text().toStdString();
  EXPECT_FALSE(only->text().contains("can read")) << "no promise the listing does not keep";
  only->trigger();
  show_folder(dir.path().string());
  EXPECT_EQ(listed(), (std::vector<std::string>{"empty.png", "garbage.jpg"}));
  only->trigger();
}

// The folder chosen in the tree deleted or renamed by another program, as the folder watch hears
// of it: the window goes on, and the folder that held it is chosen and listed, not a neighbour.
TEST_F(Browsing, TheChosenFolderDeletedOrRenamedOutsideChoosesItsParent) {
  test::write_file(dir.file("top.png"), test::Bytes(1));
  for (const std::string name : {"deleted", "renamed"}) {
    // A neighbour after it in the tree, which the view would choose by itself.
    fs::create_directories(dir.path() / name / "inner");
    fs::create_directories(dir.path() / (name + "~next"));
    test::write_file(dir.path() / (name + "~next") / "other.png", test::Bytes(1));
    test::write_file(dir.path() / name / "mine.png", test::Bytes(1));
  }
  QTreeWidgetItem* parent = open_in_tree(dir.path());
  ASSERT_NE(parent, nullptr);
  for (const std::string name : {"deleted", "renamed"}) {
    SCOPED_TRACE(name);
    QTreeWidgetItem* chosen = w->ShellTreeView1->child_named(parent, name);
    ASSERT_NE(chosen, nullptr);
    w->ShellTreeView1->expand_node(chosen);
    w->ShellTreeView1->setCurrentItem(chosen);
    w->ShellListView1->wait_until_listed();
    ASSERT_EQ(listed(), (std::vector<std::string>{"mine.png"}));
    test::process_events(50);

    if (name == "renamed") {
      fs::rename(dir.path() / name, dir.path() / "zz");
    } else {
      fs::remove_all(dir.path() / name);
    }
    ASSERT_TRUE(eventually([&] { return w->ShellTreeView1->child_named(parent, name) == nullptr; }));
    EXPECT_EQ(w->ShellTreeView1->Selected(), parent);
    EXPECT_EQ(w->ShellListView1->Root(), dir.path().string());
    EXPECT_TRUE(eventually([&] { return listed() == std::vector<std::string>{"top.png"}; }));
    // The watch goes on: a later change in the parent still shows.
    fs::create_directory(dir.path() / (name + "~later"));
    EXPECT_TRUE(eventually([&] {
      return w->ShellTreeView1->child_named(parent, name + "~later") != nullptr;
    }));
  }
}

// The order of a file manager: the locale's collation, accents and case after the letters they
// are on, numbers by their value.
TEST_F(Browsing, NamesAreInTheOrderOfTheLocalesCollation) {
  for (const char* name : {"zebra.png", "\xc3\x89" "clair.png", "\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9.png",
                           "apple.png", "photo 10.png", "Photo 2.png", "\xc3\xa9t\xc3\xa9 1.png"})
    test::write_file(dir.file(name), test::Bytes(1));
  show_folder(dir.path().string());
  EXPECT_EQ(listed(), (std::vector<std::string>{
                          "apple.png", "\xc3\x89" "clair.png", "\xc3\xa9t\xc3\xa9 1.png", "Photo 2.png",
                          "photo 10.png", "\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9.png", "zebra.png"}));
  // The comparison the column sort uses orders them alike.
  EXPECT_LT(toolkit::natural_compare("\xc3\x89" "clair", "zebra"), 0);
  EXPECT_LT(toolkit::natural_compare("\xc3\xa9t\xc3\xa9 9", "\xc3\xa9t\xc3\xa9 10"), 0);
}

// Folders the watch cannot follow (gone, or not readable by this user) are left out of it
// quietly: nothing is written to standard error for them.
TEST_F(Browsing, FoldersThatCannotBeWatchedLeaveNoWarnings) {
  static std::vector<QString> warnings;
  warnings.clear();
  const QtMessageHandler before = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings.push_back(text); });
  fs::create_directory(dir.path() / "closed");
  fs::permissions(dir.path() / "closed", fs::perms::none);
  show_folder((dir.path() / "gone").string());
  show_folder((dir.path() / "closed").string());
  test::process_events(20);
  qInstallMessageHandler(before);
  fs::permissions(dir.path() / "closed", fs::perms::owner_all);
  for (const QString& text : warnings) ADD_FAILURE() << text.toStdString();
  EXPECT_FALSE(w->folder_watch()->watched().contains(QString::fromStdString((dir.path() / "gone").string())));
}

}  // namespace
}  // namespace velmora
