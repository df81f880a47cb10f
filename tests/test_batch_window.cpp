// SPDX-License-Identifier: GPL-3.0-or-later
// "Resize and save files" end to end: the folder chooser answered through its seam, selected
// files written as JPEG at exactly the target size under their own names, in list order, the
// closing message, files that cannot be loaded, a save that fails, and cancelling a long run.
#include <filesystem>

#include "picture/decoders.h"
#include "picture/image_holder.h"
#include "picture/resize.h"
#include "tests/test_batch_cli_run.h"
#include "tests/test_explorer_window.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::MainWindowTest;
using test::TempDir;

const std::string kJfif("\xFF\xD8\xFF\xE0", 4);

// The name a JPEG output of the file NAME gets: its own when it ends in .jpg, else with .jpg in
// place of its extension.
std::string jpeg_name(const std::string& name) {
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) return name;
  return name.substr(0, name.rfind('.')) + ".jpg";
}

class Batch : public test::SaveTest {
 protected:
  // The file's pixels as the JPEG decoder gives them; fails the test when it is no JPEG.
  Raster decoded(const std::string& path) {
    test::Bytes b = test::read_file(path);
    return decode_jpeg(ByteView(b.data(), b.size()), LoadOptions{});
  }
  QString closing(int width, int height, const std::string& folder) {
    return QString("Pictures are resized to width=%1 height=%2 and saved in %3 directory")
        .arg(width)
        .arg(height)
        .arg(QString::fromStdString(folder));
  }
};

TEST_F(Batch, CancellingTheFolderChooserWritesAndShowsNothing) {
  select({"wide.png"});
  w->MenuItem_resize_to_640x480->trigger();
  w->MenuItem_save->trigger();  // no answer queued: cancelled
  ASSERT_EQ(chooser_titles.size(), 1u);
  EXPECT_EQ(chooser_titles[0], "Select folder for save pictures");
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(listing(dst).empty());
}

TEST_F(Batch, EverySelectedFileAtExactlyTheTargetSizeAsJpegUnderItsOwnName) {
  select({"wide.png", "tall.jpg", "square.png"});
  w->MenuItem_resize_to_640x480->trigger();
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  // Each under its name with the JPEG's extension: a .png name would claim another format.
  EXPECT_EQ(listing(dst), (std::vector<std::string>{"square.jpg", "tall.jpg", "wide.jpg"}));
  for (const char* name : {"square.jpg", "tall.jpg", "wide.jpg"}) {
    SCOPED_TRACE(name);
    test::Bytes b = test::read_file(dst.file(name));
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), kJfif);
    Raster img = decoded(dst.file(name));
    EXPECT_EQ(img.width, 640);
    EXPECT_EQ(img.height, 480);
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, closing(640, 480, dst.path().string()));
  EXPECT_EQ(messages[0].caption, "Velmora");
  EXPECT_EQ(messages[0].icon, toolkit::MessageIcon::kInformation);
  EXPECT_EQ(messages[0].buttons, toolkit::MessageButtons::kOk);
  // The preview, the selection and the target size stay as they were.
  EXPECT_EQ(w->Image_view->size(), QSize(640, 480));
  EXPECT_EQ(w->ShellListView1->selectedItems().size(), 3);
}

TEST_F(Batch, ItemsGoInListOrderAndTheLastLoadedStaysForTheSizeCommands) {
  // Selected last to first; the list order is square, tall, wide.
  select({"wide.png", "tall.jpg", "square.png"});
  w->MenuItem_resize_to_800x600->trigger();
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  EXPECT_EQ(progress_steps, (std::vector<QString>{"square.png", "tall.jpg", "wide.png"}));
  // "Resize to original size" now works from wide.png, the last file of the batch.
  w->MenuItem_resize_to_original_size->trigger();
  EXPECT_EQ(target(), QSize(300, 100));
}

TEST_F(Batch, NamesOutsideAsciiAreKept) {
  const std::string cyrillic = "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.png";  // UTF-8
  const std::string latin1 = "\xE9t\xE9.PNG";                             // not UTF-8
  add(cyrillic, test::make_png(test::photo_like(20, 10)));
  add(latin1, test::make_png(test::photo_like(10, 20)));
  show_folder(std::string());
  show_folder(src.path().string());
  select({cyrillic.c_str(), latin1.c_str()});
  w->MenuItem_resize_to_640x480->trigger();
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  EXPECT_EQ(decoded(dst.file(jpeg_name(cyrillic))).width, 640);
  EXPECT_EQ(decoded(dst.file(jpeg_name(latin1))).height, 480);
  EXPECT_EQ(listing(dst).size(), 2u);
}

TEST_F(Batch, WithoutASelectionTheMessageShowsWhatOutImageHolds) {
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, closing(0, 0, dst.path().string()));
  // After a run the size of the last picture written stays in out_image.
  select({"wide.png"});
  w->MenuItem_resize_to_1024x768->trigger();
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  w->ShellListView1->clearSelection();
  TempDir other;
  folders.push_back(other.path().string());
  w->MenuItem_save->trigger();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].text, closing(1024, 768, other.path().string()));
  EXPECT_TRUE(listing(other).empty());
}

TEST_F(Batch, DestinationPathsAreJoinedAsTheyAre) {
  // A folder returned with a trailing "/" (as "/" itself is) gives "//" before the name, which
  // names the same file; the message names the folder as returned.
  select({"wide.png"});
  w->MenuItem_resize_to_640x480->trigger();
  const std::string returned = dst.path().string() + "/";
  folders.push_back(returned);
  w->MenuItem_save->trigger();
  EXPECT_EQ(decoded(dst.file("wide.jpg")).width, 640);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, closing(640, 480, returned));
}

TEST_F(Batch, ReplacesFilesOfTheSameNameEvenTheSourceItself) {
  select({"tall.jpg"});
  w->MenuItem_resize_to_640x480->trigger();
  folders.push_back(src.path().string());
  message_box->answers.push_back(toolkit::MessageResult::kYes);  // replace the original
  w->MenuItem_save->trigger();
  Raster img = decoded(src.file("tall.jpg"));
  EXPECT_EQ(img.width, 640);
  EXPECT_EQ(img.height, 480);
  EXPECT_EQ(listing(src).size(), 3u);  // no temporary file left beside it
}

TEST_F(Batch, ATargetOfZeroFailsTheFirstFileReachesTheErrorBoxAndLeavesNoEmptyFile) {
  select({"square.png", "wide.png"});
  test::write_file(dst.file("wide.jpg"), test::Bytes{'o', 'l', 'd'});
  d->SpinEdit_resize_proporc->setValue(0);
  click("square.png");
  ctrl_click("wide.png");
  ASSERT_EQ(target(), QSize(0, 0));
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  ASSERT_EQ(messages.size(), 1u);  // the error box, not the closing message
  EXPECT_EQ(messages[0].icon, toolkit::MessageIcon::kError);
  EXPECT_EQ(messages[0].buttons, toolkit::MessageButtons::kOkCancel);
  EXPECT_TRUE(messages[0].text.endsWith("Press Cancel to kill the program.")) << messages[0].text.toStdString();
  // The run ended at the first file: nothing was written, the old file is untouched.
  EXPECT_EQ(listing(dst), (std::vector<std::string>{"wide.jpg"}));
  EXPECT_EQ(test::read_file(dst.file("wide.jpg")), (test::Bytes{'o', 'l', 'd'}));
  // The window goes on.
  w->MenuItem_resize_to_640x480->trigger();
  EXPECT_EQ(target(), QSize(640, 480));
}

TEST_F(Batch, AFileThatFailsToLoadIsSkippedNamedAndCounted) {
  add("broken.png", test::Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g'});
  show_folder(std::string());
  show_folder(src.path().string());
  select({"broken.png", "square.png", "wide.png"});  // list order: broken, square, tall, wide
  w->MenuItem_resize_to_640x480->trigger();
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  EXPECT_EQ(listing(dst), (std::vector<std::string>{"square.jpg", "wide.jpg"}));
  EXPECT_EQ(w->StatusBar_main->panel_text(0),
            QString::fromUtf8("Этот файл не открывается: ") + QString::fromStdString(src.file("broken.png")));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, closing(640, 480, dst.path().string()) +
                                  "\n1 file could not be loaded and was not written: broken.png.");
}

TEST_F(Batch, ASizeNoBitmapCanHaveIsSkippedAndCounted) {
  select({"square.png", "wide.png"});
  d->SpinEdit_width->setValue(1000000);
  d->SpinEdit_height->setValue(1000000);
  d->Button_resize->click();  // the preview cannot take it either and keeps its picture
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  EXPECT_TRUE(listing(dst).empty());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, closing(0, 0, dst.path().string()) +
                                  "\n2 files could not be resized to that size and were not written: "
                                  "square.png, wide.png.");
}

TEST_F(Batch, CancellingStopsAfterTheCurrentFileAndSaysSo) {
  toolkit::Application->set_progress(std::make_unique<test::CountingProgress>(&progress_steps, 1));
  select({"square.png", "tall.jpg", "wide.png"});
  w->MenuItem_resize_to_640x480->trigger();
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  EXPECT_EQ(listing(dst), (std::vector<std::string>{"square.jpg"}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, closing(640, 480, dst.path().string()) +
                                  "\nThe run was cancelled after 1 of 3 files; 1 file written.");
}

TEST_F(Batch, WritesTheBytesOfThePictureLayersOwnResizeAndSave) {
  select({"tall.jpg"});
  d->SpinEdit_width->setValue(333);
  d->SpinEdit_height->setValue(77);
  d->Button_resize->click();
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();

  TImage in, out;
  in.picture().load_from_file(src.file("tall.jpg"));
  ASSERT_TRUE(resize_picture(in, out, 333, 77));
  TempDir ref;
  out.picture().jpeg().save_to_file(ref.file("tall.jpg"));
  EXPECT_EQ(test::read_file(dst.file("tall.jpg")), test::read_file(ref.file("tall.jpg")));
}

TEST_F(Batch, SavingOntoTheOriginalsAsksOnceAndNoWritesNothing) {
  select({"square.png", "tall.jpg", "wide.png"});
  w->MenuItem_resize_to_640x480->trigger();
  const test::Bytes tall = test::read_file(src.file("tall.jpg"));
  // Another folder replaces no original: no question.
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, closing(640, 480, dst.path().string()));
  struct Case {
    toolkit::MessageResult answer;
    bool replaced;
  } cases[] = {{toolkit::MessageResult::kNo, false}, {toolkit::MessageResult::kYes, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replaced);
    messages.clear();
    folders.push_back(src.path().string());
    message_box->answers.push_back(c.answer);
    w->MenuItem_save->trigger();
    // One question before anything is written; after No nothing else is shown.
    ASSERT_EQ(messages.size(), c.replaced ? 2u : 1u);
    // Only tall.jpg's output takes an original's name: the PNGs' are new .jpg files beside them.
    EXPECT_EQ(messages[0].text, "Replace 1 original picture with a resized copy?");
    EXPECT_EQ(messages[0].buttons, toolkit::MessageButtons::kYesNo);
    EXPECT_EQ(messages[0].icon, toolkit::MessageIcon::kQuestion);
    EXPECT_EQ(test::read_file(src.file("tall.jpg")) == tall, !c.replaced);
    if (c.replaced) {
      EXPECT_EQ(decoded(src.file("wide.jpg")).width, 640);
    }
    EXPECT_EQ(listing(src).size(), c.replaced ? 5u : 3u);
  }
}

TEST_F(Batch, TheFolderChooserOpensAtTheFolderBeingBrowsedThenAtTheLastChoice) {
  select({"wide.png"});
  w->MenuItem_resize_to_640x480->trigger();
  w->MenuItem_save->trigger();  // cancelled
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  w->MenuItem_save->trigger();  // cancelled
  EXPECT_EQ(chooser_starts, (std::vector<std::string>{src.path().string(), src.path().string(),
                                                      dst.path().string()}));
}

TEST_F(Batch, EmptyPicturesAreSkippedAndCountedAsNotLoaded) {
  add("empty.png", test::Bytes{});
  add("no_images.ico", test::Bytes{0, 0, 1, 0, 0, 0});  // an icon directory of no entries
  show_folder(std::string());
  show_folder(src.path().string());
  select({"empty.png", "no_images.ico", "wide.png"});
  w->MenuItem_resize_to_640x480->trigger();
  test::write_file(dst.file("empty.jpg"), test::Bytes{'o', 'l', 'd'});
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  EXPECT_EQ(listing(dst), (std::vector<std::string>{"empty.jpg", "wide.jpg"}));
  EXPECT_EQ(test::read_file(dst.file("empty.jpg")), (test::Bytes{'o', 'l', 'd'}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, closing(640, 480, dst.path().string()) +
                                  "\n2 files could not be loaded and were not written: empty.png, "
                                  "no_images.ico.");
}

TEST_F(Batch, TheClosingMessageNamesTheFirstFiveSkippedFiles) {
  for (const char* n : {"b1.png", "b2.png", "b3.png", "b4.png", "b5.png", "b6.png", "b7.png"})
    add(n, test::Bytes{'x'});
  show_folder(std::string());
  show_folder(src.path().string());
  select({"b1.png", "b2.png", "b3.png", "b4.png", "b5.png", "b6.png", "b7.png"});
  w->MenuItem_resize_to_640x480->trigger();
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, closing(0, 0, dst.path().string()) +
                                  "\n7 files could not be loaded and were not written: b1.png, "
                                  "b2.png, b3.png, b4.png, b5.png and 2 more.");
}

TEST_F(Batch, AFailedWriteEndsTheCommandAtThatFileWithTheHoldersAsTheLoopLeftThem) {
  // The list order is square, tall, wide; tall's destination cannot be replaced.
  fs::create_directory(dst.file("tall.jpg"));
  select({"square.png", "tall.jpg", "wide.png"});
  w->MenuItem_resize_to_800x600->trigger();
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].icon, toolkit::MessageIcon::kError);
  EXPECT_TRUE(messages[0].text.startsWith(
      QString("Unable to create file \"%1\"").arg(QString::fromStdString(dst.file("tall.jpg")))))
      << messages[0].text.toStdString();
  // square was written before; wide, after the failure, was not processed.
  EXPECT_EQ(listing(dst), (std::vector<std::string>{"square.jpg", "tall.jpg"}));
  EXPECT_EQ(decoded(dst.file("square.jpg")).width, 800);
  // in_image holds the file the loop loaded last (tall, 90 x 270), out_image the last picture
  // written, in its JPEG form.
  EXPECT_EQ(w->in_image->picture().width(), 90);
  EXPECT_EQ(w->in_image->picture().height(), 270);
  ASSERT_NE(w->out_image->picture().graphic(), nullptr);
  EXPECT_EQ(w->out_image->picture().graphic()->graphic_class(), GraphicClass::kJpegImage);
  EXPECT_EQ(w->out_image->picture().width(), 800);
}

// The window's command and velmora-batch on the same files with the same settings: the same
// bytes, for the exact size and for the percentage (which the window works out from the file it
// shows); the full-size decode is the window's default and the tool's --exact, the reduced-scale
// decode the window's setting and the tool's default.
TEST_F(Batch, TheWindowAndTheToolWriteTheSameBytes) {
  add("photo.ppm", test::make_ppm(test::photo_like(301, 203, 3, 7)));
  add("icon.ico", test::make_ico({16, 48, 32}));
  // Decoded at a half for 160 x 120.
  add("big.jpg", test::make_jpeg(test::photo_like(640, 480, 3, 5)));
  show_folder(std::string());
  show_folder(src.path().string());
  auto set_160x120 = [&] {
    d->SpinEdit_width->setValue(160);
    d->SpinEdit_height->setValue(120);
    d->Button_resize->click();
  };
  struct Case {
    std::vector<const char*> files;
    std::vector<std::string> tool_options;
    bool fast_decode;
    std::function<void()> set_target;
  } cases[] = {
      {{"big.jpg", "icon.ico", "photo.ppm", "square.png", "tall.jpg", "wide.png"},
       {"-s", "160x120", "--exact"},
       false,
       set_160x120},
      {{"photo.ppm"}, {"-p", "37", "--exact"}, false, [&] {
         d->SpinEdit_resize_proporc->setValue(37);
         click("photo.ppm");
       }},
      {{"big.jpg", "tall.jpg", "wide.png"}, {"-s", "160x120"}, true, set_160x120},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(k);
    const std::string window_out = dst.file("window" + std::to_string(k));
    const std::string tool_out = dst.file("tool" + std::to_string(k));
    ++k;
    fs::create_directory(window_out);
    engine::Settings settings = w->settings();
    settings.fast_decode = c.fast_decode;
    w->options_menu()->apply(settings);
    c.set_target();
    w->ShellListView1->clearSelection();
    for (const char* n : c.files) ctrl_click(n);
    c.set_target();  // the selection may have changed the target
    folders.push_back(window_out);
    w->MenuItem_save->trigger();

    std::vector<std::string> args = c.tool_options;
    args.insert(args.end(), {"-j", "2", "-o", tool_out});
    for (const char* n : c.files) args.push_back(src.file(n));
    test::ToolRun r = test::run_tool(args, src.path().string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* n : c.files) {
      test::Bytes from_window = test::read_file(window_out + "/" + jpeg_name(n));
      EXPECT_FALSE(from_window.empty()) << n;
      EXPECT_EQ(from_window, test::read_file(tool_out + "/" + jpeg_name(n))) << n;
    }
  }
  // The two decodes of the photo did differ.
  EXPECT_NE(test::read_file(dst.file("window0/big.jpg")), test::read_file(dst.file("window2/big.jpg")));
}

}  // namespace
}  // namespace velmora
