// SPDX-License-Identifier: GPL-3.0-or-later
// The window opened from outside (`velmora FOLDER`, `velmora FILE...`): the folder chosen in the
// tree and listed, the files selected with the first one previewed, and what is left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "explorer/start_paths.h"
#include "tests/test_explorer_window.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

TEST(StartPaths, AFolderAloneOrTheFolderOfTheFiles) {
  TempDir dir;
  fs::create_directories(dir.file("pics/sub"));
  fs::create_directories(dir.file("other"));
  for (const char* f : {"pics/a.png", "pics/b.png", "other/c.png"}) write_file(dir.file(f), Bytes{1});
  const std::string root = dir.path().string();

  explorer::StartPaths s = explorer::start_paths({dir.file("pics") + "/"});
  EXPECT_EQ(s.folder, root + "/pics");
  EXPECT_TRUE(s.names.empty());

  // Made absolute and normal; only the files of the first one's folder.
  s = explorer::start_paths({dir.file("pics/sub/../b.png"), dir.file("pics/a.png"),
                             dir.file("other/c.png"), dir.file("pics/sub"),
                             dir.file("pics/gone.png")});
  EXPECT_EQ(s.folder, root + "/pics");
  EXPECT_EQ(s.names, (std::vector<std::string>{"b.png", "a.png"}));
  ASSERT_EQ(s.ignored.size(), 3u);
  EXPECT_NE(s.ignored[0].find("not in the folder of the first file"), std::string::npos);
  EXPECT_NE(s.ignored[1].find("a folder among files"), std::string::npos);
  EXPECT_NE(s.ignored[2].find("no such file or folder"), std::string::npos);

  EXPECT_TRUE(explorer::start_paths({dir.file("nothing")}).folder.empty());
}

class StartWindow : public FreshSettingsTest {
 protected:
  void open(const std::vector<std::string>& args) {
    explorer::open_start_paths(*w, explorer::start_paths(args));
    w->ShellListView1->wait_until_listed();
    process_events(30);
    w->settle_preview();
  }
  std::vector<std::string> selected() const {
    std::vector<std::string> names;
    for (int i = 0; i < w->ShellListView1->item_count(); ++i) {
      if (w->ShellListView1->item(i)->isSelected())
        names.push_back(toolkit::TShellListView::caption_of(w->ShellListView1->item(i)));
    }
    return names;
  }
  TempDir dir;
};

TEST_F(StartWindow, AFolderIsChosenInTheTreeAndListed) {
  fs::create_directories(dir.file("pics"));
  write_file(dir.file("pics/a.png"), make_png(photo_like(30, 20)));
  open({dir.file("pics")});
  ASSERT_NE(w->ShellTreeView1->Selected(), nullptr);
  EXPECT_EQ(toolkit::TShellTreeView::path_of(w->ShellTreeView1->Selected()), dir.file("pics"));
  EXPECT_EQ(w->ShellListView1->Root(), dir.file("pics"));
  EXPECT_EQ(w->ShellListView1->item_count(), 1);
  EXPECT_TRUE(selected().empty());
  EXPECT_TRUE(w->picture_file_value().empty());
}

TEST_F(StartWindow, FilesAreSelectedWithTheFirstPreviewed) {
  fs::create_directories(dir.file("pics"));
  write_file(dir.file("pics/a.png"), make_png(photo_like(30, 20)));
  write_file(dir.file("pics/b.png"), make_png(photo_like(50, 40)));
  write_file(dir.file("pics/c.png"), make_png(photo_like(10, 10)));
  open({dir.file("pics/b.png"), dir.file("pics/a.png")});
  EXPECT_EQ(w->ShellListView1->Root(), dir.file("pics"));
  EXPECT_EQ(selected(), (std::vector<std::string>{"a.png", "b.png"}));
  // As if clicked: the first file given is the one loaded, and the target is its size.
  EXPECT_EQ(w->picture_file_value(), dir.file("pics") + "/b.png");
  EXPECT_EQ(target(), QSize(50, 40));
}

// A hidden folder has no node in the tree while hidden folders are not shown: it is listed all
// the same.
TEST_F(StartWindow, AFolderTheTreeDoesNotShowIsStillListed) {
  fs::create_directories(dir.file(".hidden"));
  write_file(dir.file(".hidden/a.png"), make_png(photo_like(30, 20)));
  open({dir.file(".hidden/a.png")});
  EXPECT_EQ(w->ShellListView1->Root(), dir.file(".hidden"));
  EXPECT_EQ(selected(), (std::vector<std::string>{"a.png"}));
  EXPECT_EQ(w->picture_file_value(), dir.file(".hidden") + "/a.png");
}

}  // namespace
}  // namespace velmora::test
