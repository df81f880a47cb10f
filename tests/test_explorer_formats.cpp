// SPDX-License-Identifier: GPL-3.0-or-later
// The window's output settings: the Options rows of the format, its settings and the names, kept
// between runs; the live example of a name; "Resize and save files" writing every format under
// the template's names with each clash policy; and the question before originals are replaced,
// whatever the policy.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>

#include "explorer/preview_loader.h"
#include "explorer/save_plan.h"
#include "explorer/settings_dialog.h"
#include "picture/formats.h"
#include "picture/output_formats.h"
#include "tests/read_back.h"
#include "tests/support/test_support.h"
#include "tests/test_explorer_window.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class OutputSettingsTest : public test::SaveTest {
 protected:
  void change(void (*edit)(engine::Settings&)) {
    engine::Settings s = w->settings();
    edit(s);
    w->options_menu()->apply(s);
  }
  void restart() {
    MainWindowTest::TearDown();
    MainWindowTest::SetUp();
  }
  void save_into(const TempDir& d) {
    folders.push_back(d.path().string());
    w->MenuItem_save->trigger();
  }
};

TEST_F(OutputSettingsTest, TheOutputRowsAreSavedAndReadAgain) {
  {
    explorer::SettingsDialog dialog(nullptr, w->settings());
    static_cast<QComboBox*>(dialog.control("output/format"))->setCurrentIndex(2);  // WebP
    static_cast<QSpinBox*>(dialog.control("output/quality"))->setValue(60);
    static_cast<QLineEdit*>(dialog.control("output/max_bytes"))->setText("300k");
    static_cast<QCheckBox*>(dialog.control("output/lossless"))->setChecked(true);
    static_cast<QSpinBox*>(dialog.control("output/speed"))->setValue(8);
    static_cast<QComboBox*>(dialog.control("output/subsampling"))->setCurrentIndex(1);
    static_cast<QLineEdit*>(dialog.control(explorer::kNameTemplateKey))->setText("{stem}.{ext}");
    static_cast<QComboBox*>(dialog.control("output/clash"))->setCurrentIndex(2);
    w->options_menu()->apply(dialog.settings());
  }
  restart();
  const engine::Settings& s = w->settings();
  EXPECT_EQ(s.output.encode.format, OutputFormat::kWebp);
  EXPECT_EQ(s.output.encode.quality, 60);
  EXPECT_EQ(s.output.max_bytes, 300000u);
  EXPECT_TRUE(s.output.encode.lossless);
  EXPECT_EQ(s.output.encode.speed, 8);
  EXPECT_EQ(s.output.encode.subsampling, ChromaSubsampling::k444);
  EXPECT_EQ(s.name_template, "{stem}.{ext}");
  EXPECT_EQ(s.clash, engine::ClashPolicy::kSuffix);

  // Values that do not fit leave the default.
  {
    QSettings file(explorer::settings_file_path(), QSettings::IniFormat);
    file.setValue("output/quality", 500);
    file.setValue("output/format", 9);
    file.setValue("output/max_bytes", "lots");
    file.setValue(explorer::kNameTemplateKey, "{size}");
  }
  restart();
  const engine::Settings& d = w->settings();
  EXPECT_EQ(d.output.encode.quality, 75);
  EXPECT_EQ(d.output.encode.format, OutputFormat::kJpeg);
  EXPECT_EQ(d.output.max_bytes, 0u);
  EXPECT_EQ(d.name_template, "{name}");
}

TEST_F(OutputSettingsTest, TheDialogShowsTheNameTheSelectedFileWouldGet) {
  click("wide.png");
  w->MenuItem_resize_to_640x480->trigger();
  explorer::SettingsDialog dialog(nullptr, w->settings(), [this](const engine::Settings& s) {
    return explorer::example_name(
        w->picture_file_value(), *w->in_image,
        explorer::window_size_rule(s, w->target_width_value(), w->target_height_value()), s);
  });
  ASSERT_NE(dialog.name_example(), nullptr);
  // A PNG written as JPEG is named as one.
  EXPECT_EQ(dialog.name_example()->text(), "Example: wide.jpg");
  auto* name = static_cast<QLineEdit*>(dialog.control(explorer::kNameTemplateKey));
  name->setText("{stem}_{w}x{h}_{preset}.{ext}");
  static_cast<QComboBox*>(dialog.control("output/format"))->setCurrentIndex(2);  // WebP
  EXPECT_EQ(dialog.name_example()->text(), "Example: wide_640x480_640x480.webp");
  name->setText("{stem}.{type}");
  EXPECT_EQ(dialog.name_example()->text(), "Not a name: unknown token {type}");
  // A template the setting refuses leaves the one in force.
  EXPECT_EQ(dialog.settings().name_template, "{name}");
}

TEST_F(OutputSettingsTest, EveryFormatIsWrittenUnderTheTemplatesName) {
  select({"square.png"});
  w->MenuItem_resize_to_640x480->trigger();
  struct Case {
    OutputFormat format;
    const char* container;
    const char* mode;
  } cases[] = {{OutputFormat::kJpeg, "JPEG", "RGB"}, {OutputFormat::kPng, "PNG", "RGBA"},
               {OutputFormat::kWebp, "WEBP", "RGBA"}, {OutputFormat::kAvif, "AVIF", "RGBA"},
               {OutputFormat::kJpegXl, "JXL", "RGBA"}};
  for (const Case& c : cases) {
    const OutputFormatRow& row = output_format(c.format);
    SCOPED_TRACE(std::string(row.name));
    if (!test::missing_decoders(std::string(row.name)).empty()) {
      ADD_FAILURE() << "not installed: " << test::missing_decoders(std::string(row.name));
      continue;
    }
    engine::Settings s = w->settings();
    s.output.encode.format = c.format;
    s.output.encode.speed = 9;
    s.name_template = "{stem}_{w}.{ext}";
    w->options_menu()->apply(s);
    messages.clear();
    save_into(dst);
    const std::string file = dst.file("square_640." + std::string(row.extension));
    ASSERT_TRUE(fs::exists(file));
    const test::ReadBack b = test::read_back(file, std::string(row.name), dst.path().string());
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(b.container, c.container);
    EXPECT_EQ(b.mode, c.mode);
    EXPECT_EQ(b.pixels.width, 640);
    EXPECT_EQ(b.pixels.height, 480);
    // The closing message keeps its words, with the size written.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith("Pictures are resized to width=640 height=480"));
    fs::remove(file);
    for (const char* extra : {"read_back.py", "read_back.pam", "read_back.txt", "read_back.png"})
      fs::remove(dst.file(extra));
  }
}

TEST_F(OutputSettingsTest, EachClashPolicyInsideTheRunAndAgainstFilesThere) {
  select({"wide.png", "tall.jpg"});
  w->MenuItem_resize_to_640x480->trigger();
  test::write_file(dst.file("wide.jpg"), {'o', 'l', 'd'});
  struct Case {
    engine::ClashPolicy policy;
    std::vector<std::string> files;
    bool old_kept;
    const char* message;  // a part of the last message shown
  } cases[] = {
      {engine::ClashPolicy::kReplace, {"tall.jpg", "wide.jpg"}, false, "Pictures are resized"},
      {engine::ClashPolicy::kRefuse, {"wide.jpg"}, true,
       "Nothing was written: '%1/wide.png' would be written to '%2/wide.jpg', which exists "
       "already."},
      {engine::ClashPolicy::kSuffix, {"tall.jpg", "wide (2).jpg", "wide.jpg"}, true,
       "Pictures are resized"},
      {engine::ClashPolicy::kSkip, {"tall.jpg", "wide.jpg"}, true,
       "1 file was skipped, the name being taken: wide.png."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(engine::clash_policy_name(c.policy));
    for (const std::string& f : listing(dst)) fs::remove(dst.file(f));
    test::write_file(dst.file("wide.jpg"), {'o', 'l', 'd'});
    engine::Settings s = w->settings();
    s.clash = c.policy;
    w->options_menu()->apply(s);
    messages.clear();
    save_into(dst);
    EXPECT_EQ(listing(dst), c.files);
    EXPECT_EQ(test::read_file(dst.file("wide.jpg")) == test::Bytes({'o', 'l', 'd'}), c.old_kept);
    ASSERT_FALSE(messages.empty());
    const QString expected = QString(c.message)
                                 .replace("%1", QString::fromStdString(src.path().string()))
                                 .replace("%2", QString::fromStdString(dst.path().string()));
    EXPECT_TRUE(messages.back().text.contains(expected)) << messages.back().text.toStdString();
  }
  // Two files that the template gives one name: never written one over the other.
  change([](engine::Settings& s) {
    s.clash = engine::ClashPolicy::kReplace;
    s.name_template = "same.{ext}";
  });
  messages.clear();
  save_into(dst);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains("would both be written to")) << messages[0].text.toStdString();
  EXPECT_EQ(messages[0].icon, toolkit::MessageIcon::kError);
  EXPECT_FALSE(fs::exists(dst.file("same.jpg")));
  change([](engine::Settings& s) { s.clash = engine::ClashPolicy::kSuffix; });
  save_into(dst);
  EXPECT_TRUE(fs::exists(dst.file("same.jpg")));
  EXPECT_TRUE(fs::exists(dst.file("same (2).jpg")));
}

TEST_F(OutputSettingsTest, TheQuestionBeforeReplacingOriginalsStaysWhateverThePolicy) {
  select({"wide.png", "tall.jpg"});
  w->MenuItem_resize_to_640x480->trigger();
  // wide.png becomes wide.jpg, a new file; tall.jpg replaces the original tall.jpg.
  change([](engine::Settings& s) { s.name_template = "{stem}.{ext}"; });
  const test::Bytes tall = test::read_file(src.file("tall.jpg"));
  message_box->answers.push_back(toolkit::MessageResult::kNo);
  save_into(src);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Replace 1 original picture with a resized copy?");
  EXPECT_EQ(test::read_file(src.file("tall.jpg")), tall);
  EXPECT_FALSE(fs::exists(src.file("wide.jpg")));
  // With another policy no original is replaced, so there is nothing to ask.
  change([](engine::Settings& s) { s.clash = engine::ClashPolicy::kSuffix; });
  messages.clear();
  save_into(src);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.startsWith("Pictures are resized")) << messages[0].text.toStdString();
  EXPECT_EQ(test::read_file(src.file("tall.jpg")), tall);
  EXPECT_TRUE(fs::exists(src.file("tall (2).jpg")));
  EXPECT_TRUE(fs::exists(src.file("wide.jpg")));
}

// A file that cannot be written ends the run with the error box, as always; once it is closed,
// the status bar tells how many files were written before and at which file the run stopped.
TEST_F(OutputSettingsTest, AFailedWriteLeavesTheRunsCountInTheStatusBar) {
  select({"square.png", "tall.jpg", "wide.png"});
  w->MenuItem_resize_to_640x480->trigger();
  fs::create_directory(dst.file("tall.jpg"));  // no file can take that name
  save_into(dst);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].icon, toolkit::MessageIcon::kError);
  // The JPEG outputs of the PNG sources take the JPEG's extension.
  EXPECT_TRUE(fs::is_regular_file(dst.file("square.jpg")));
  EXPECT_FALSE(fs::exists(dst.file("wide.jpg")));
  EXPECT_EQ(w->StatusBar_main->panel_text(0),
            QString::fromStdString("1 file written into " + dst.path().string() +
                                   "; the run stopped at tall.jpg"));
}

// Asked, the closing message tells how many of the pictures written the stretch to one size
// gave other proportions than their own.
TEST_F(OutputSettingsTest, TheClosingMessageCountsThePicturesTheStretchDistorted) {
  change([](engine::Settings& s) { s.tell_distorted = true; });
  select({"square.png", "tall.jpg", "wide.png"});
  d->SpinEdit_width->setValue(600);
  d->SpinEdit_height->setValue(200);
  d->Button_resize->click();  // the proportions of wide.png
  save_into(dst);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.endsWith("\n2 of the 3 files written were stretched out of their proportions."))
      << messages[0].text.toStdString();

  // Fitted, no picture is distorted and nothing more is said.
  messages.clear();
  change([](engine::Settings& s) { s.size_mode = engine::SizeMode::kFit; });
  TempDir again;
  save_into(again);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages[0].text.contains("proportions")) << messages[0].text.toStdString();
}

// velmora --help names every format of the format table, with its extensions where its name is
// not one of them.
TEST(WindowHelp, NamesEveryFormatTheWindowReads) {
  FILE* out = ::popen(VELMORA_WINDOW_PROGRAM " --help", "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  ASSERT_EQ(::pclose(out), 0);
  // The list as one line, however it is broken.
  std::string list = text.substr(text.find("Pictures: "));
  list = list.substr(0, list.find(", chosen by the extension."));
  ASSERT_NE(list.find("Pictures: BMP"), std::string::npos) << text;
  for (char& c : list)
    if (c == '\n') c = ' ';
  std::string lower = list;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const PictureFormat& f : registered_formats()) {
    EXPECT_NE(list.find(std::string(f.short_name)), std::string::npos) << f.short_name;
    // Every extension, as the name or beside it.
    for (size_t at = 0; at < f.extensions.size();) {
      size_t end = f.extensions.find(';', at);
      if (end == std::string_view::npos) end = f.extensions.size();
      const std::string extension(f.extensions.substr(at, end - at));
      EXPECT_NE(lower.find(extension), std::string::npos) << extension;
      at = end + 1;
    }
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
}

}  // namespace
}  // namespace velmora
