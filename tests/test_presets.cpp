// SPDX-License-Identifier: GPL-3.0-or-later
// Presets: the file's lines and their errors, the settings read back as they were saved, the
// options after --preset overriding it, a user's preset hiding a shipped one, and the shipped
// ones themselves read by the tool's parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "presets/preset_file.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using batch::BatchOptions;
using presets::PresetEntry;
using presets::PresetError;

// Every test points the configuration and data folders at a folder of its own.
class Presets : public ::testing::Test {
 protected:
  // Points the user folder (under XDG_CONFIG_HOME) and the shipped folder (under XDG_DATA_DIRS) at
  // this test's temporary folder, overwriting any values from the environment, so presets on the
  // machine are never seen.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", dir.file("data").c_str(), 1);
  }
  // Clears both variables so a later test in the same process does not look in a folder that has
  // been deleted.
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_DIRS");
  }
  // Writes FOLDER/NAME.preset, creating the folders first. The stream is a temporary, so it is
  // flushed and closed at the end of the statement, before the next parse reads the file.
  void put(const std::string& folder, const std::string& name, const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder + "/" + name + ".preset") << text;
  }
  // The same place save_preset returns a path in (see SavingReplacesAPresetWhole), so presets
  // written here are the ones the tool finds.
  std::string user_dir() const { return dir.file("config") + "/velmora/presets"; }
  std::string system_dir() const { return dir.file("data") + "/velmora/presets"; }
  BatchOptions parse(std::vector<std::string> args) {
    return batch::parse_batch_options(args);
  }

  // Built before SetUp runs, so its paths are ready when the variables are set.
  TempDir dir;
};

TEST(PresetText, LinesAreWordsAndValuesAfterTheVersion) {
  // The text holds a comment, a blank line, the version, a padded line ending in CRLF, a bare word
  // and a value with spaces and braces.
  const std::vector<PresetEntry> entries = presets::parse_preset_text(
      "# a comment\n\nversion = 1\n  fit =  1920x1920 \r\nshrink-only\nname = {stem} small.{ext}\n",
      "p");
  // Three entries: the version line is read but not returned.
  ASSERT_EQ(entries.size(), 3u);
  // The leading spaces, the spaces around '=', the trailing space and the \r are all dropped. The
  // last field is true because a value was given.
  EXPECT_EQ(entries[0], (PresetEntry{0, "fit", "1920x1920", true}));
  // Lines count from 1, including the comment and the blank: comment 1, blank 2, version 3, fit 4.
  // The comparison above passed with 0 against 4, so equality leaves the line out.
  EXPECT_EQ(entries[0].line, 4);
  EXPECT_EQ(entries[1], (PresetEntry{0, "shrink-only", "", false}));
  // Spaces inside a value are kept.
  EXPECT_EQ(entries[2].value, "{stem} small.{ext}");
  // What is written is read back as it was.
  EXPECT_EQ(presets::parse_preset_text(presets::preset_text(entries), "p"), entries);
}

TEST(PresetText, DamagedOrNewerFilesAreRefusedWithTheirLine) {
  struct Case {
    std::string text;
    int line;
    const char* reason;
  };
  const Case cases[] = {
      {"fit = 10x10\n", 0, "no version line"},
      {"version = 2\nfit = 10x10\n", 1, "newer than this program reads"},
      {"version = x\n", 1, "not a number"},
      {"version = 1\nfit = 10x10\nversion = 1\n", 3, "the version goes once"},
      {"version = 1\nfit = 10x10\n= 3\n", 3, "not \"word\" or \"word = value\""},
      {"version = 1\nFit = 10x10\n", 2, "not \"word\""},
      {"version = 1\nfit = 10x10\n\nfit = 20x20\n", 4, "given again (first on line 2)"},
      {std::string("version = 1\n\0fit\n", 17), 0, "not a text file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.c_str());
    try {
      presets::parse_preset_text(c.text, "p");
      // Reached only if nothing was thrown. An exception of another type escapes the loop and
      // fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const PresetError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST_F(Presets, SettingsSavedAreReadBackTheSame) {
  const std::vector<std::vector<std::string>> lines = {
      {"--fit", "1920x1920", "--format", "webp", "-q", "80"},
      {"--fill", "400x400", "--crop", "smart", "--shrink-only", "--filter", "lanczos3",
       "--linear", "--sharpen=1.5"},
      {"-p", "50", "--format", "png", "--compression", "9", "--name", "{stem}_{preset}.{ext}",
       "--clash", "suffix"},
      {"--long-edge", "1600", "--metadata", "nolocation", "--background", "white",
       "--keep-dates", "--no-auto-orient", "--keep-profile", "--intent", "relative",
       "--icon-nearest-target", "--exact", "--max-megapixels", "40"},
      {"-s", "800x600", "--progressive", "--subsampling", "444", "--optimise-huffman",
       "--max-bytes", "300k", "--overwrite"},
      {"--height", "300", "--format", "jxl", "--lossless", "--clash", "skip", "--overwrite"},
      {"--width", "640", "--format", "avif", "--speed", "3"},
      {"--format", "webp"},  // a preset without a size
  };
  // Taken by value so each case can have --save-preset appended without changing the table.
  for (std::vector<std::string> line : lines) {
    SCOPED_TRACE(line.front() + " " + line[1]);
    line.insert(line.end(), {"--save-preset", "x"});
    // A line that saves a preset parses without -o or an input file.
    const BatchOptions given = parse(line);
    // Options become preset entries and entries become options again under the name "x", with no
    // file written in between. Fields are compared one by one.
    const BatchOptions read = batch::apply_preset(batch::preset_entries(given), "x");
    EXPECT_EQ(read.sizes, given.sizes);
    EXPECT_EQ(read.overwrite, given.overwrite);
    EXPECT_EQ(read.user.filter, given.user.filter);
    EXPECT_EQ(read.user.linear_light, given.user.linear_light);
    EXPECT_EQ(read.user.sharpen, given.user.sharpen);
    EXPECT_EQ(read.user.auto_orient, given.user.auto_orient);
    EXPECT_EQ(read.user.convert_to_srgb, given.user.convert_to_srgb);
    EXPECT_EQ(read.user.intent, given.user.intent);
    EXPECT_EQ(read.user.metadata, given.user.metadata);
    EXPECT_EQ(read.user.background, given.user.background);
    EXPECT_EQ(read.user.keep_dates, given.user.keep_dates);
    EXPECT_EQ(read.user.icon_nearest_target, given.user.icon_nearest_target);
    EXPECT_EQ(read.user.fast_decode, given.user.fast_decode);
    EXPECT_EQ(read.user.max_pixels, given.user.max_pixels);
    EXPECT_EQ(read.user.name_template, given.user.name_template);
    EXPECT_EQ(read.user.clash, given.user.clash);
    const EncodeSettings& a = read.user.output.encode;
    const EncodeSettings& b = given.user.output.encode;
    EXPECT_EQ(a.format, b.format);
    EXPECT_EQ(a.quality, b.quality);
    EXPECT_EQ(a.progressive, b.progressive);
    EXPECT_EQ(a.subsampling, b.subsampling);
    EXPECT_EQ(a.optimise_coding, b.optimise_coding);
    EXPECT_EQ(a.compression_level, b.compression_level);
    EXPECT_EQ(a.lossless, b.lossless);
    EXPECT_EQ(a.speed, b.speed);
    EXPECT_EQ(read.user.output.max_bytes, given.user.output.max_bytes);
  }
}

TEST_F(Presets, OptionsAfterThePresetOverrideIt) {
  // The preset is found in the user folder through the fixture's XDG_CONFIG_HOME.
  put(user_dir(), "web", "version = 1\nlong-edge = 1920\nshrink-only\nformat = webp\nquality = 80\n");
  BatchOptions o = parse({"--preset", "web", "-o", "out", "a.jpg"});
  ASSERT_EQ(o.sizes.size(), 1u);
  EXPECT_EQ(o.sizes[0].mode, engine::SizeMode::kLongEdge);
  EXPECT_EQ(o.sizes[0].edge, 1920);
  EXPECT_TRUE(o.sizes[0].shrink_only);
  EXPECT_EQ(o.user.output.encode.format, OutputFormat::kWebp);
  EXPECT_EQ(o.user.output.encode.quality, 80);

  // Another size replaces the preset's; another format drops its quality's claim.
  o = parse({"--preset", "web", "--fit", "800x800", "--format", "png", "-o", "out", "a.jpg"});
  ASSERT_EQ(o.sizes.size(), 1u);
  EXPECT_EQ(o.sizes[0].mode, engine::SizeMode::kFit);
  EXPECT_EQ(o.user.output.encode.format, OutputFormat::kPng);
  // Options before it are overridden by it.
  o = parse({"-q", "50", "-s", "10x10", "--preset", "web", "-o", "out", "a.jpg"});
  EXPECT_EQ(o.user.output.encode.quality, 80);
  ASSERT_EQ(o.sizes.size(), 1u);
  EXPECT_EQ(o.sizes[0].mode, engine::SizeMode::kLongEdge);
  // Without a size of its own, a preset leaves the line's sizes, and --size may come again.
  put(user_dir(), "q", "version = 1\nquality = 90\n");
  // q holds no size, so 10x10 stays and the later 20x20 is added to it, which gives two sizes.
  o = parse({"-s", "10x10", "--preset", "q", "-s", "20x20", "-o", "out", "a.jpg"});
  EXPECT_EQ(o.sizes.size(), 2u);
}

TEST_F(Presets, AnUnusablePresetIsRefusedWholeNamingItsLine) {
  struct Case {
    const char* text;
    int line;
    const char* reason;
  };
  const Case cases[] = {
      {"version = 1\nfit = 10x10\nquality = 500\n", 3, "--quality"},
      {"version = 1\nfit = 10x10\nsmaller = yes\n", 3, "no option of velmora-batch"},
      {"version = 1\nout = elsewhere\n", 2, "give it on the command line"},
      {"version = 1\nfit\n", 2, "needs a value"},
      {"version = 1\nlinear = maybe\n", 2, "give yes or no"},
      {"version = 1\nfit = 10x10\nwidth = 5\n", 3, "give only one of"},
      {"version = 1\nformat = png\nquality = 80\n", 0, "--quality goes with a lossy format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case overwrites the same bad.preset, since an ofstream truncates.
    put(user_dir(), "bad", c.text);
    try {
      parse({"--preset", "bad", "-o", "out", "a.jpg"});
      ADD_FAILURE() << "accepted";
    } catch (const PresetError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      // The message names the preset file by its full path.
      EXPECT_NE(std::string(e.what()).find(user_dir() + "/bad.preset"), std::string::npos)
          << e.what();
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
    }
  }
  // Switches said "no" are left as they are.
  put(user_dir(), "off", "version = 1\nlinear = no\nfit = 10x10\n");
  // Reaching this line shows that "no" is an accepted value for a switch.
  EXPECT_FALSE(parse({"--preset", "off", "-o", "out", "a.jpg"}).user.linear_light);
}

TEST_F(Presets, AUsersPresetHidesTheShippedOneOfItsName) {
  put(system_dir(), "web", "version = 1\nlong-edge = 1920\n");
  put(system_dir(), "print", "version = 1\npercent = 100\n");
  put(user_dir(), "web", "version = 1\nlong-edge = 1000\n");
  put(user_dir(), ".hidden", "version = 1\n");
  const std::vector<presets::PresetInfo> list = presets::list_presets();
  // web appears once, from the user folder, and the dot-named file is left out. print sorts before
  // web.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "print");
  EXPECT_TRUE(list[0].system);
  EXPECT_EQ(list[1].name, "web");
  EXPECT_FALSE(list[1].system);
  EXPECT_EQ(parse({"--preset", "web", "-o", "o", "a"}).sizes[0].edge, 1000);
  // Removing the user's brings the shipped one back.
  EXPECT_TRUE(presets::remove_preset("web"));
  EXPECT_FALSE(presets::remove_preset("web"));
  EXPECT_EQ(parse({"--preset", "web", "-o", "o", "a"}).sizes[0].edge, 1920);
  // A name that could leave the folder is no name.
  EXPECT_THROW(parse({"--preset", "../web", "-o", "o", "a"}), PresetError);
  EXPECT_THROW(parse({"--save-preset", "a/b"}), batch::UsageError);
  // A line with two sizes cannot be saved as a preset.
  EXPECT_THROW(parse({"-s", "1x1", "-s", "2x2", "--save-preset", "two"}), batch::UsageError);
}

TEST_F(Presets, SavingReplacesAPresetWhole) {
  const std::string path = presets::save_preset("mine", {{0, "fit", "10x10", true}});
  EXPECT_EQ(path, user_dir() + "/mine.preset");
  // The second save replaces the file. If the old fit were kept next to width, loading would fail
  // with "give only one of".
  presets::save_preset("mine", {{0, "width", "20", true}});
  // A size given by width is read back through the edge field as 20.
  EXPECT_EQ(parse({"--preset", "mine", "-o", "o", "a"}).sizes[0].edge, 20);
  // No temporary file is left beside it.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(user_dir())) {
    (void)e;
    ++files;
  }
  // Only mine.preset is in the folder: any file used while saving is gone.
  EXPECT_EQ(files, 1u);
}

// The presets the package ships are read by the tool's own parser as they are installed.
TEST_F(Presets, TheShippedPresetsAreSound) {
  ::setenv("XDG_DATA_DIRS", VELMORA_SHIPPED_DATA_DIR, 1);
  struct Case {
    const char* name;
    engine::SizeMode mode;
    OutputFormat format;
  };
  for (const Case& c : {Case{"web", engine::SizeMode::kLongEdge, OutputFormat::kWebp},
                        Case{"email", engine::SizeMode::kLongEdge, OutputFormat::kJpeg},
                        Case{"print", engine::SizeMode::kPercent, OutputFormat::kJpeg}}) {
    SCOPED_TRACE(c.name);
    // -o and an input file complete the line, so only the preset's values are under test.
    const BatchOptions o = parse({"--preset", c.name, "-o", "out", "a.jpg"});
    ASSERT_EQ(o.sizes.size(), 1u);
    EXPECT_EQ(o.sizes[0].mode, c.mode);
    EXPECT_EQ(o.user.output.encode.format, c.format);
  }
  EXPECT_EQ(parse({"--preset", "web", "-o", "o", "a"}).sizes[0].edge, 1920);
  EXPECT_EQ(parse({"--preset", "email", "-o", "o", "a"}).sizes[0].edge, 1600);
  const BatchOptions print = parse({"--preset", "print", "-o", "o", "a"});
  // print keeps all metadata and does not convert to sRGB.
  EXPECT_EQ(print.user.metadata, MetadataPolicy::kAll);
  EXPECT_FALSE(print.user.convert_to_srgb);
}

}  // namespace
}  // namespace velmora::test
