// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-batch's command line as people used to other resizers write it: their geometry after
// --size, format names in any case or as an extension, colour names and #RGB, --strip, and the
// words that say why "-" or a folder without -r is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/output_plan.h"
#include "tests/support/test_support.h"

namespace velmora::batch {
namespace {

using Args = std::vector<std::string>;

// Appends an output folder and one input after the options under test, so each case names only
// what it checks. ARGS is taken by value, so the caller's list is left as it was.
BatchOptions parse(Args args) {
  args.insert(args.end(), {"-o", "out", "a.png"});
  return parse_batch_options(args);
}

// The message of the UsageError ARGS raise, or "" when they parse.
std::string refusal(const Args& args, bool complete = true) {
  // With COMPLETE false the arguments are parsed exactly as given, for cases that must place their
  // own -o and files. Only UsageError is caught; any other exception escapes and fails the test.
  try {
    if (complete) parse(args);
    else parse_batch_options(args);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "";
}

TEST(BatchHabits, GeometryAfterSizeReadAsItsMode) {
  using engine::SizeMode;
  // Each case fills every field, but only the fields its mode uses are compared. For "50%", width
  // and height are never checked.
  struct Case {
    const char* value;
    SizeMode mode;
    int32_t width, height, percent, edge;
    bool shrink_only;
  } cases[] = {
      {"800x600", SizeMode::kExact, 800, 600, 100, 0, false},
      {"800x600!", SizeMode::kExact, 800, 600, 100, 0, false},
      {"800x600>", SizeMode::kFit, 800, 600, 100, 0, true},
      {"50%", SizeMode::kPercent, 0, 0, 50, 0, false},
      {"0%", SizeMode::kPercent, 0, 0, 0, 0, false},
      {"800", SizeMode::kWidth, 0, 0, 100, 800, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The form of the value picks the mode: a trailing "!" gives exact, ">" gives fit with
    // shrink_only, "%" gives percent, and a lone number gives a width edge. "800x600>" therefore
    // yields kFit 800 by 600 with shrink_only true.
    const BatchOptions o = parse({"-s", c.value});
    ASSERT_EQ(o.sizes.size(), 1u);
    const engine::SizeRule& r = o.sizes.front();
    EXPECT_EQ(r.mode, c.mode);
    EXPECT_EQ(r.shrink_only, c.shrink_only);
    if (c.mode == SizeMode::kExact || c.mode == SizeMode::kFit) {
      EXPECT_EQ(r.width, c.width);
      EXPECT_EQ(r.height, c.height);
    }
    if (c.mode == SizeMode::kPercent) {
      EXPECT_EQ(r.percent, c.percent);
    }
    if (c.mode == SizeMode::kWidth || c.mode == SizeMode::kHeight) {
      EXPECT_EQ(r.edge, c.edge);
    }
  }
  // --percent takes the sign too.
  EXPECT_EQ(parse({"-p", "50%"}).sizes.front().percent, 50);
  // Two --size stay two stretches; a geometry that names another mode is one size alone.
  EXPECT_EQ(parse({"-s", "8x6", "-s", "4x3!"}).sizes.size(), 2u);
}

TEST(BatchHabits, RefusalsNameWhatToGive) {
  struct Case {
    // MESSAGE is a piece of text the refusal must contain; an empty one means the arguments must
    // parse.
    Args args;
    const char* message;
  } cases[] = {
      {{"-s", "800x600^"}, "--size: '800x600^' is not offered; --fill 800x600 covers the box"},
      {{"-s", "800x600<"}, "(enlarge only) is not offered"},
      {{"-s", "800>"}, "give --fit WxH --shrink-only"},
      {{"-s", "abc"}, "is not WIDTHxHEIGHT"},
      {{"-s", "1000001"}, "is not a number from 1 to 1000000"},
      {{"-s", "101%"}, ""},  // a percentage past 100 enlarges, as --percent does
      {{"-s", "1001%"}, "is not a number from 0 to 1000"},
      {{"-s", "8x6", "-s", "50%"}, "give only one of"},
      {{"--fit", "8x6>"}, "is not WIDTHxHEIGHT"},
      {{"-s", "8x6", "--format", "tif"}, "--format: give jpeg, png, webp, avif or jxl (tif files are read, not written)"},
      {{"-s", "8x6", "--format", "GIF"}, "(GIF files are read, not written)"},
      {{"-s", "8x6", "--format", "bogus"}, "--format: give jpeg, png, webp, avif or jxl"},
      {{"-s", "8x6", "--background", "nocolour"}, "'nocolour' is no colour"},
      {{"-s", "8x6", "--background", "#ff"}, "is no colour"},
      {{"-s", "8x6", "--background", "#ggg"}, "is no colour"},
      {{"-s", "8x6", "--strip=x"}, "--strip takes no value"},
      {{"-s", "8x6", "-o", "-"}, "--out: '-': outputs are written into a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::string got = refusal(c.args);
    // An empty expected message demands no refusal at all. For example, "101%" parses because a
    // percentage above 100 enlarges.
    if (*c.message == 0) {
      EXPECT_EQ(got, "");
    } else {
      // A substring match lets each case pin only the words telling the user what to give instead,
      // not the whole message.
      EXPECT_NE(got.find(c.message), std::string::npos) << got;
    }
  }
  // "-" as a file is refused; after "--" it is a file of that name.
  EXPECT_NE(refusal({"-s", "8x6", "-o", "out", "-"}, false).find("'-': pictures are read from files"),
            std::string::npos);
  // parse_batch_options is called directly here. The helper would append "-o out a.png" after
  // "--", where those words would become files as well.
  EXPECT_EQ(parse_batch_options(Args{"-s", "8x6", "-o", "out", "--", "-"}).files, Args{"-"});
}

TEST(BatchHabits, FormatNamesInAnyCaseAndTheirExtensions) {
  struct Case {
    const char* name;
    OutputFormat format;
  } cases[] = {
      {"jpeg", OutputFormat::kJpeg}, {"JPEG", OutputFormat::kJpeg}, {"jpg", OutputFormat::kJpeg},
      {"JPG", OutputFormat::kJpeg},  {".jpg", OutputFormat::kJpeg}, {"jpe", OutputFormat::kJpeg},
      {"Png", OutputFormat::kPng},   {"WEBP", OutputFormat::kWebp}, {"AVIF", OutputFormat::kAvif},
      {"JXL", OutputFormat::kJpegXl}, {"jpeg-xl", OutputFormat::kJpegXl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is matched without regard to case, with a leading dot allowed, and the result lands
    // in the encoder's format field.
    EXPECT_EQ(parse({"-s", "8x6", "--format", c.name}).user.output.encode.format, c.format);
  }
}

TEST(BatchHabits, BackgroundColours) {
  struct Case {
    const char* text;
    uint32_t colour;
  } cases[] = {
      {"white", 0xffffff},       {"gray", 0x808080},  // the program's own names keep their values
      {"lightgray", 0xd3d3d3},   {"LightGray", 0xd3d3d3}, {"light gray", 0xd3d3d3},
      {"navyblue", 0x000080},    {"gray50", 0x7f7f7f},    {"aliceblue", 0xf0f8ff},
      {"#fff", 0xffffff},        {"#F80", 0xff8800},      {"#ff8000", 0xff8000},
      {"255,128,0", 0xff8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Colours come back packed as 0xRRGGBB. In "#F80" each digit is doubled, giving ff8800, and
    // "255,128,0" yields the same value as "#ff8000".
    EXPECT_EQ(parse({"-s", "8x6", "--background", c.text}).user.background, c.colour);
  }
}

TEST(BatchHabits, StripIsMetadataNone) {
  // --strip writes the same metadata field as --metadata, so whichever of the two comes later
  // decides the policy.
  EXPECT_EQ(parse({"-s", "8x6", "--metadata", "all", "--strip"}).user.metadata, MetadataPolicy::kNone);
  // The last word wins, as between two --metadata.
  EXPECT_EQ(parse({"-s", "8x6", "--strip", "--metadata", "all"}).user.metadata, MetadataPolicy::kAll);
}

TEST(BatchHabits, FolderWithoutRecursiveNamesTheOption) {
  test::TempDir dir;
  // The folder must really exist on disk, because the hint depends on the path being a folder and
  // not only on the reason's wording.
  std::filesystem::create_directory(dir.file("photos"));
  const std::string reason = "Unable to open file \"photos\": Is a directory";
  const std::string hinted = reason + " (give -r to descend into folders)";
  // The hint naming -r is appended to the loader's reason.
  EXPECT_EQ(load_failure_reason(dir.file("photos"), reason), hinted);
  // A reason that already carries the hint is returned unchanged, so it is never added twice.
  EXPECT_EQ(load_failure_reason(dir.file("photos"), hinted), hinted);
  // For a path that is no folder, the reason passes through as given.
  EXPECT_EQ(load_failure_reason(dir.file("nothing.png"), "no such file"), "no such file");
}

}  // namespace
}  // namespace velmora::batch
