// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's naming of outputs: the template's tokens and its errors, the clash policies inside
// a run and against files already there, and the bounded search for a target file size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/clash.h"
#include "engine/file_size_target.h"
#include "engine/naming.h"
#include "tests/support/test_support.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

// Each template is first accepted by template_error and then expanded against fixed facts. The
// input sits in folder "trip", so {parent} gives "trip"; {w}/{h} come from size 800x533, {n} from
// counter 3, and {date} from the date given. In "{{{stem}}}", "{{" yields "{", then {stem}, then
// "}}" yields "}", which gives "{IMG_0042}".
TEST(NameTemplate, TokensStandForTheirFacts) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "trip");
  const std::string input = dir.file("trip/IMG_0042.JPG");
  // The input must exist on disk, because its modification time is set below and read back as the
  // {date} fallback.
  test::write_file(input, {1});
  NameFacts facts;
  facts.input = input;
  facts.size = {800, 533};
  facts.preset = "800x600";
  facts.counter = 3;
  facts.date = "2023-07-14";
  struct Case {
    const char* name_template;
    OutputFormat format;
    const char* expected;
  } cases[] = {
      // The default keeps the name whose extension names the format written, else gives it
      // the format's own.
      {"{name}", OutputFormat::kJpeg, "IMG_0042.JPG"},
      {"{name}", OutputFormat::kWebp, "IMG_0042.webp"},
      {"{stem}.{ext}", OutputFormat::kWebp, "IMG_0042.webp"},
      {"{stem}.{ext}", OutputFormat::kJpeg, "IMG_0042.jpg"},
      {"{stem}_{w}x{h}.{ext}", OutputFormat::kAvif, "IMG_0042_800x533.avif"},
      {"{preset}-{name}", OutputFormat::kJpeg, "800x600-IMG_0042.JPG"},
      {"{parent}-{n}.{ext}", OutputFormat::kJpegXl, "trip-3.jxl"},
      {"{date} {stem}.{ext}", OutputFormat::kPng, "2023-07-14 IMG_0042.png"},
      {"{{{stem}}}", OutputFormat::kPng, "{IMG_0042}"},
      {"small", OutputFormat::kPng, "small"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(template_error(c.name_template), "") << c.name_template;
    EXPECT_EQ(expand_name(c.name_template, facts, c.format), c.expected) << c.name_template;
  }
  // Without a date taken, {date} is the input's modification day.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
  // UTIME_OMIT leaves the access time as it is and sets only the modification time, to 1500000000
  // seconds since the epoch.
  ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
  // The expected day is computed with the same local time zone the engine would see, so the test
  // holds in any zone.
  const time_t t = 1500000000;
  struct tm local;
  ASSERT_TRUE(::localtime_r(&t, &local));
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  // With an empty date, expand_name has to fall back to the file's modification time.
  facts.date.clear();
  EXPECT_EQ(expand_name("{date}", facts, OutputFormat::kJpeg), day);
}

// An output's name never claims another format: the source's name stays when any of the
// written format's extensions ends it, in any case; otherwise the format's own replaces it.
TEST(NameTemplate, TheDefaultNameNamesTheFormatWritten) {
  struct Case {
    const char* name;
    OutputFormat format;
    const char* expected;
  } cases[] = {
      {"PHOTO.JPG", OutputFormat::kJpeg, "PHOTO.JPG"},
      {"a.jpeg", OutputFormat::kJpeg, "a.jpeg"},
      {"b.JFIF", OutputFormat::kJpeg, "b.JFIF"},
      {"photo.png", OutputFormat::kJpeg, "photo.jpg"},
      {"logo.PNG", OutputFormat::kJpeg, "logo.jpg"},
      {"logo.PNG", OutputFormat::kPng, "logo.PNG"},
      {"photo.heic", OutputFormat::kJpeg, "photo.jpg"},
      {"camera.dng", OutputFormat::kJpeg, "camera.jpg"},
      {"DSC_0001.jpg", OutputFormat::kPng, "DSC_0001.png"},
      {"DSC_0001.jpg", OutputFormat::kWebp, "DSC_0001.webp"},
      {"DSC_0001.jpg", OutputFormat::kAvif, "DSC_0001.avif"},
      {"DSC_0001.jpg", OutputFormat::kJpegXl, "DSC_0001.jxl"},
      {"archive.tar.gz", OutputFormat::kJpeg, "archive.tar.jpg"},
      {"noext", OutputFormat::kJpeg, "noext.jpg"},
      {".profile", OutputFormat::kJpeg, ".profile.jpg"},
      {"trailing.", OutputFormat::kJpeg, "trailing.jpg"},
  };
  // The directory only makes the input path absolute; none of these files are created, so naming
  // must not depend on the file existing.
  test::TempDir dir;
  for (const Case& c : cases) {
    // name_in_format and the default template must agree. Only the last extension is compared and
    // replaced, so "archive.tar.gz" becomes "archive.tar.jpg". A leading-dot name like ".profile"
    // counts as having no extension, so ".jpg" is appended. A bare trailing dot is reused rather
    // than doubled, giving "trailing.jpg".
    EXPECT_EQ(name_in_format(c.name, c.format), c.expected) << c.name;
    NameFacts facts;
    facts.input = dir.file(c.name);
    EXPECT_EQ(expand_name(kDefaultNameTemplate, facts, c.format), c.expected) << c.name;
    // A template of the user's is used as it is.
    EXPECT_EQ(expand_name("x_{name}", facts, c.format), std::string("x_") + c.name) << c.name;
  }
}

// The split is at the last dot, except that a dot opening the name does not start an extension. A
// trailing dot gives an empty extension and is dropped from the stem, as "a.b." shows with stem
// "a.b".
TEST(NameTemplate, StemsAndExtensions) {
  struct Case {
    const char* name;
    const char* stem;
    const char* extension;
  } cases[] = {{"photo.jpg", "photo", "jpg"},     {"archive.tar.gz", "archive.tar", "gz"},
               {".profile", ".profile", ""},      {"noext", "noext", ""},
               {"trailing.", "trailing", ""},     {"a.b.", "a.b", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(stem_of(c.name), c.stem) << c.name;
    EXPECT_EQ(extension_of(c.name), c.extension) << c.name;
  }
}

// The messages are compared exactly, so they are part of the interface. A '{' met inside an open
// token, as in "{st{em}", is reported as an unclosed '{'.
TEST(NameTemplate, TemplatesThatNameNoFileAreRefusedWithTheReason) {
  struct Case {
    const char* name_template;
    const char* error;
  } cases[] = {
      {"", "the template is empty"},
      {"{width}", "unknown token {width}"},
      {"{stem", "'{' without its '}' (write '{{' for the character)"},
      {"{st{em}", "'{' without its '}' (write '{{' for the character)"},
      {"a}b", "'}' without its '{' (write '}}' for the character)"},
      {"{preset}/{name}", "a name cannot hold '/'"},
  };
  for (const Case& c : cases) EXPECT_EQ(template_error(c.name_template), c.error) << c.name_template;
  // Tokens can still give no usable name.
  for (const char* name : {"", ".", ".."}) EXPECT_FALSE(usable_file_name(name)) << name;
  EXPECT_TRUE(usable_file_name("..a"));
  // template_needs tells the caller which facts a template uses. Escaped braces in "{{w}}" are
  // literal text, so they need no size.
  EXPECT_EQ(template_needs("{stem}_{w}.{ext}").size, true);
  EXPECT_EQ(template_needs("{stem}_{w}.{ext}").date, false);
  EXPECT_EQ(template_needs("{date}").date, true);
  EXPECT_EQ(template_needs("{{w}}").size, false);
}

TEST(NameTemplate, PresetNames) {
  // Exact and fit presets both name themselves WxH; a percent preset gives the number followed by
  // "pct".
  EXPECT_EQ(preset_name({.mode = SizeMode::kExact, .width = 800, .height = 600}), "800x600");
  EXPECT_EQ(preset_name({.mode = SizeMode::kFit, .width = 1024, .height = 1024}), "1024x1024");
  EXPECT_EQ(preset_name({.mode = SizeMode::kPercent, .percent = 50}), "50pct");
}

TEST(Clash, NumberedNamesGoBeforeTheExtension) {
  // The number goes before the last extension of the file name only. The dot in the directory
  // "out.d" is ignored, and a leading-dot name gets the number at its end.
  EXPECT_EQ(numbered_path("out/a.jpg", 2), "out/a (2).jpg");
  EXPECT_EQ(numbered_path("out/a.tar.gz", 3), "out/a.tar (3).gz");
  EXPECT_EQ(numbered_path("out/noext", 2), "out/noext (2)");
  EXPECT_EQ(numbered_path("out/.hidden", 2), "out/.hidden (2)");
  EXPECT_EQ(numbered_path("out.d/a", 2), "out.d/a (2)");
}

// Three inputs, two of one name from different folders, into "out", which holds a.jpg already
// (and, for the numbered names, "a (2).jpg").
class ClashPolicies : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both "out/a.jpg" and "out/a (2).jpg" exist, so a suffixed a.jpg must start at 3.
    for (const char* f : {"x/a.jpg", "y/a.jpg", "z/b.jpg", "out/a.jpg", "out/a (2).jpg"}) {
      fs::create_directories((dir.path() / f).parent_path());
      test::write_file(dir.file(f), {1, 2, 3});
    }
    inputs = {dir.file("x/a.jpg"), dir.file("y/a.jpg"), dir.file("z/b.jpg")};
  }
  // Each chosen input index maps to out/<its file name>, carrying the index with it. Inputs 0 and
  // 1 (x/a.jpg and y/a.jpg) therefore both want out/a.jpg.
  std::vector<WantedOutput> wanted(std::vector<size_t> which) const {
    std::vector<WantedOutput> w;
    for (size_t i : which) w.push_back({dir.file("out/" + fs::path(inputs[i]).filename().string()), i});
    return w;
  }
  std::string out(const char* name) const { return dir.file(std::string("out/") + name); }

  test::TempDir dir;
  std::vector<std::string> inputs;
};

// An empty outputs list marks a case that must throw ClashRefusal of the given kind; every other
// case checks each resolved path and skip flag in the order wanted.
TEST_F(ClashPolicies, InsideARunAndAgainstFilesAlreadyThere) {
  struct Expected {
    std::string path;
    bool skipped;
  };
  struct Case {
    const char* name;
    ClashPolicy policy;
    std::vector<size_t> inputs;
    std::vector<Expected> outputs;  // empty: refused
    ClashRefusal::Kind refusal;
  } cases[] = {
      {"replace: a file already there", ClashPolicy::kReplace, {0, 2},
       {{out("a.jpg"), false}, {out("b.jpg"), false}}, {}},
      {"replace: two outputs of one name", ClashPolicy::kReplace, {0, 1, 2}, {},
       ClashRefusal::Kind::kSameOutput},
      {"refuse: a file already there", ClashPolicy::kRefuse, {2, 0}, {}, ClashRefusal::Kind::kExists},
      {"refuse: nothing taken", ClashPolicy::kRefuse, {2}, {{out("b.jpg"), false}}, {}},
      {"suffix: the first free number, then the next", ClashPolicy::kSuffix, {0, 1, 2},
       {{out("a (3).jpg"), false}, {out("a (4).jpg"), false}, {out("b.jpg"), false}}, {}},
      {"skip: the file already there and the later output", ClashPolicy::kSkip, {0, 1, 2},
       {{out("a.jpg"), true}, {out("a.jpg"), true}, {out("b.jpg"), false}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second field matters for replacing an input; see the test below, where true refuses it
    // and false marks the output as replacing.
    const ClashRule rule{c.policy, false};
    if (c.outputs.empty()) {
      try {
        resolve_clashes(wanted(c.inputs), inputs, rule);
        ADD_FAILURE() << "not refused";
      } catch (const ClashRefusal& e) {
        EXPECT_EQ(e.kind, c.refusal);
      }
      continue;
    }
    const std::vector<ResolvedOutput> r = resolve_clashes(wanted(c.inputs), inputs, rule);
    ASSERT_EQ(r.size(), c.outputs.size());
    for (size_t k = 0; k < r.size(); ++k) {
      EXPECT_EQ(r[k].path, c.outputs[k].path) << k;
      EXPECT_EQ(r[k].skipped, c.outputs[k].skipped) << k;
    }
  }
  // Inside one run only: "b.jpg" twice, nothing there yet.
  const std::vector<WantedOutput> twice{{out("b.jpg"), 2}, {out("b.jpg"), 0}};
  // Order decides who keeps the name. The first b.jpg stays, and the second takes "(2)" because no
  // "b (2).jpg" exists on disk.
  const std::vector<ResolvedOutput> suffixed = resolve_clashes(twice, inputs, {ClashPolicy::kSuffix});
  EXPECT_EQ(suffixed[0].path, out("b.jpg"));
  EXPECT_EQ(suffixed[1].path, out("b (2).jpg"));
  const std::vector<ResolvedOutput> skipped = resolve_clashes(twice, inputs, {ClashPolicy::kSkip});
  EXPECT_FALSE(skipped[0].skipped);
  EXPECT_TRUE(skipped[1].skipped);
  // Refuse also rejects a clash inside the run. The message names the two inputs in the order they
  // were wanted, inputs[2] then inputs[0].
  try {
    resolve_clashes(twice, inputs, {ClashPolicy::kRefuse});
    ADD_FAILURE() << "two outputs of one name not refused";
  } catch (const ClashRefusal& e) {
    EXPECT_EQ(e.kind, ClashRefusal::Kind::kSameOutput);
    EXPECT_EQ(std::string(e.what()), "'" + inputs[2] + "' and '" + inputs[0] +
                                         "' would both be written to '" + out("b.jpg") + "'");
  }
}

TEST_F(ClashPolicies, ThePathsOfOneFileAreOneName) {
  // "out/./a.jpg" and a link to "out" lead to out/a.jpg; an input reached through a link is
  // still the input.
  fs::create_directory_symlink(dir.file("out"), dir.file("link"));
  const std::vector<WantedOutput> w{{dir.file("out/b.jpg"), 0}, {dir.file("link/./b.jpg"), 1}};
  const std::vector<ResolvedOutput> r = resolve_clashes(w, inputs, {ClashPolicy::kSuffix});
  EXPECT_EQ(r[1].path, dir.file("link/./b (2).jpg"));
  // "x/../x/a.jpg" is input 0 itself, so writing there would replace an input.
  const std::vector<WantedOutput> onto_input{{dir.file("x/../x/a.jpg"), 0}};
  try {
    resolve_clashes(onto_input, inputs, {ClashPolicy::kReplace, true});
    ADD_FAILURE() << "an input replaced";
  } catch (const ClashRefusal& e) {
    EXPECT_EQ(e.kind, ClashRefusal::Kind::kReplacesInput);
  }
  EXPECT_TRUE(resolve_clashes(onto_input, inputs, {ClashPolicy::kReplace, false})[0].replaces);
}

TEST(FileSizeTarget, HighestQualityThatFitsWithinEightEncodings) {
  // A file that grows with the quality, as real encoders' do.
  auto size_at = [](int q) { return size_t(q) * 1000 + size_t(q % 7) * 10; };
  for (int quality : {1, 50, 75, 100}) {
    // Worked example: for quality 75 and max 50250, size_at(50) = 50010 fits while size_at(51) =
    // 51020 does not. The search must therefore return quality 50.
    for (uint64_t max = 500; max <= 101000; max += 250) {
      int calls = 0;
      const SizedFile f = fit_file_size(quality, max, [&](int q) {
        ++calls;
        return std::vector<uint8_t>(size_at(q));
      });
      // However max falls, the search may spend at most kMaxSizeSearchEncodings encodings, and it
      // reports the count it used.
      ASSERT_LE(calls, kMaxSizeSearchEncodings) << quality << " " << max;
      EXPECT_EQ(f.encodings, calls);
      int best = 0;
      for (int q = 1; q <= quality; ++q) {
        if (size_at(q) <= max) best = q;
      }
      // When even quality 1 is too big, the result is not reached and holds the bytes of quality
      // 1, the smallest file tried.
      if (best == 0) {
        EXPECT_FALSE(f.reached) << quality << " " << max;
        EXPECT_EQ(f.bytes.size(), size_at(1)) << "the smallest file tried";
      } else {
        EXPECT_TRUE(f.reached);
        EXPECT_EQ(f.quality, best) << quality << " " << max;
        EXPECT_EQ(f.bytes.size(), size_at(best));
      }
    }
  }
  // A file that fits at the chosen quality costs one encoding.
  int calls = 0;
  // Quality 75 gives 75050 bytes, well under the limit, so the first encoding already fits and no
  // search follows.
  fit_file_size(75, 1'000'000, [&](int q) {
    ++calls;
    return std::vector<uint8_t>(size_at(q));
  });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velmora::engine
