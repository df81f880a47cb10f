// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-batch's output formats, names and clash policies, run as a process: every format read
// back by a decoder that is not the program's, transparency kept where the format has it, the
// target file size reached or reported, the name template's tokens, each clash policy inside a
// run and against files already there, -r on a tree, and --dry-run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/read_back.h"
#include "tests/support/test_support.h"
#include "tests/test_batch_cli_run.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;

// Each test works in its own TempDir, and the tool runs with its path; put() builds any nested
// input, and files_in() lists what a run left in a folder.
class BatchFormats : public ::testing::Test {
 protected:
  // Makes the missing parent folders first and returns NAME, so a call can stand directly in an
  // argument list.
  std::string put(const std::string& name, const Bytes& bytes) {
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    write_file(dir.file(name), bytes);
    return name;
  }
  // A three-channel picture; the seed varies the pixels between files of one size.
  std::string put_ppm(const std::string& name, int w, int h, uint32_t seed = 1) {
    return put(name, make_ppm(photo_like(w, h, 3, seed)));
  }
  ToolRun run(const Args& args) { return run_tool(args, dir.path().string()); }
  // Lists every regular file under FOLDER at any depth, as paths relative to it, sorted so that
  // comparisons do not depend on directory order; a folder that does not exist yields an empty
  // list, which the cases that write nothing expect.
  std::vector<std::string> files_in(const std::string& folder) const {
    std::vector<std::string> names;
    if (!fs::exists(dir.file(folder))) return names;
    for (const auto& e : fs::recursive_directory_iterator(dir.file(folder))) {
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir.file(folder)).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Reads a file's bytes as text, for the small marker files the tests write themselves.
  std::string text_of(const std::string& name) const {
    const Bytes b = read_file(dir.file(name));
    return std::string(b.begin(), b.end());
  }

  TempDir dir;
};

// 40 x 20: the left half fully transparent red, the right half opaque blue.
RawPixels half_transparent() {
  RawPixels p;
  p.width = 40;
  p.height = 20;
  p.channels = 4;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      // Columns 0 to 19 are the left half.
      const bool left = x < 20;
      const uint8_t px[4] = {uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255),
                             uint8_t(left ? 0 : 255)};
      p.data.insert(p.data.end(), px, px + 4);
    }
  }
  return p;
}

// Each format must read back at 64 x 48 with RGB for the photo, and RGBA for the PNG with alpha in
// every format except JPEG.
TEST_F(BatchFormats, EachFormatReadBackWithItsSizeAndMode) {
  // Three channels against four in the next input, so each format is tried without and with alpha.
  put_ppm("photo.ppm", 120, 80, 3);
  put("alpha.png", make_png(photo_like(90, 60, 4, 4)));
  struct Case {
    Args options;
    const char* format;
    const char* extension;
    const char* photo_mode;
    const char* alpha_mode;
  } cases[] = {
      {{}, "jpeg", "jpg", "RGB", "RGB"},
      {{"--progressive", "--subsampling", "444", "--optimise-huffman", "-q", "90"}, "jpeg", "jpg",
       "RGB", "RGB"},
      {{"--format", "png"}, "png", "png", "RGB", "RGBA"},
      {{"--format", "png", "--compression", "9"}, "png", "png", "RGB", "RGBA"},
      {{"--format", "webp", "-q", "60"}, "webp", "webp", "RGB", "RGBA"},
      {{"--format", "webp", "--lossless"}, "webp", "webp", "RGB", "RGBA"},
      {{"--format", "avif", "--speed", "9", "-q", "50"}, "avif", "avif", "RGB", "RGBA"},
      {{"--format", "jxl"}, "jxl", "jxl", "RGB", "RGBA"},
      {{"--format", "jxl", "--lossless"}, "jxl", "jxl", "RGB", "RGBA"},
  };
  // A new folder for each case, so no output meets an earlier one.
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = "out" + std::to_string(k++);
    SCOPED_TRACE(out);
    // A format with no reader installed fails that case rather than passing unchecked, and the
    // loop goes on.
    if (!missing_decoders(c.format).empty()) {
      ADD_FAILURE() << "not installed: " << missing_decoders(c.format);
      continue;
    }
    // -s sets the exact size and ignores the aspect ratio: 120 x 80 and 90 x 60 both become 64 x
    // 48.
    Args args{"-s", "64x48", "--name", "{stem}.{ext}", "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"photo.ppm", "alpha.png"});
    ToolRun r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const auto& [stem, mode] : {std::pair{"photo", c.photo_mode}, std::pair{"alpha", c.alpha_mode}}) {
      const std::string file = dir.file(out + "/" + stem + "." + c.extension);
      // The file is read back by format name, with the test folder passed along.
      const ReadBack b = read_back(file, c.format, dir.path().string());
      ASSERT_EQ(b.error, "") << stem;
      EXPECT_EQ(b.mode, mode) << stem;
      EXPECT_EQ(b.pixels.width, 64) << stem;
      EXPECT_EQ(b.pixels.height, 48) << stem;
    }
  }
}

// PNG and WebP keep both halves' alpha; JPEG, having none, puts the transparent half on the
// background colour.
TEST_F(BatchFormats, TransparencyIsKeptWhereTheFormatHasItAndPutOnTheBackgroundInJpeg) {
  put("half.png", make_png(half_transparent()));
  struct Case {
    Args options;
    const char* format;
    const char* file;
    // The largest allowed error, 0 for lossless output and 12 for lossy WebP.
    int tolerance;  // of a colour or alpha sample
  } cases[] = {
      {{"--format", "png"}, "png", "out/half.png", 0},
      {{"--format", "webp", "--lossless"}, "webp", "out/half.webp", 0},
      {{"--format", "webp"}, "webp", "out/half.webp", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (!missing_decoders(c.format).empty()) {
      ADD_FAILURE() << "not installed: " << missing_decoders(c.format);
      continue;
    }
    // Every case writes the same out/half.* name, so the folder is cleared first.
    fs::remove_all(dir.file("out"));
    // Half of 40 x 20, so the seam falls at x = 10. White is given even for the alpha formats, to
    // show that it is not applied there.
    Args args{"-s", "20x10", "--name", "{stem}.{ext}", "--background", "white", "-o", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("half.png");
    ToolRun r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ReadBack b = read_back(dir.file(c.file), c.format, dir.path().string());
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(b.pixels.channels, 4);
    // Away from the seam each half keeps its alpha, and the opaque half its colour: the
    // background is not put under either.
    for (int y = 0; y < 10; ++y) {
      // Columns 0 and 8 lie in the left half and 11 and 19 in the right, away from columns 9 and
      // 10, where resampling mixes the halves.
      for (int x : {0, 8, 11, 19}) {
        // Four samples per pixel in rows of 20, so (x, y) starts at (y * 20 + x) * 4.
        const uint8_t* p = &b.pixels.data[(size_t(y) * 20 + size_t(x)) * 4];
        if (x < 10) {
          EXPECT_LE(p[3], c.tolerance) << x << "," << y;
        } else {
          EXPECT_GE(p[3], 255 - c.tolerance) << x << "," << y;
          EXPECT_LE(p[0], c.tolerance) << x << "," << y;
          EXPECT_GE(p[2], 255 - c.tolerance) << x << "," << y;
        }
      }
    }
  }
  // JPEG has no alpha: the transparent half is the background.
  fs::remove_all(dir.file("out"));
  ToolRun r = run({"-s", "20x10", "--background", "white", "-o", "out", "half.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const ReadBack j = read_back(dir.file("out/half.jpg"), "jpeg", dir.path().string());
  ASSERT_EQ(j.error, "");
  // Pixel (2, 5), three samples per pixel, in the transparent half.
  const uint8_t* left = &j.pixels.data[(5 * 20 + 2) * 3];
  // Close to 255 in every channel: the white background, not the red under zero alpha.
  EXPECT_GE(left[0], 245);
  EXPECT_GE(left[1], 245);
  EXPECT_GE(left[2], 245);
}

TEST_F(BatchFormats, MaskedPixelsBecomeTransparentInAFormatWithAlpha) {
  // Skips unless a PNG reader is available.
  VELMORA_NEED_DECODER("png");
  const std::string xpm =
      "/* XPM */\nstatic char *x[] = {\n\"4 2 2 1\",\n\"  c None\",\n\"X c #0000FF\",\n"
      "\"  XX\",\n\"XX  \"};\n";
  put("masked.xpm", Bytes(xpm.begin(), xpm.end()));
  // -p 100 keeps the size, so each pixel read back is one pixel of the input.
  ToolRun r = run({"-p", "100", "--format", "png", "--name", "{stem}.png", "-o", "out", "masked.xpm"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const ReadBack b = read_back(dir.file("out/masked.png"), "png", dir.path().string());
  ASSERT_EQ(b.error, "");
  ASSERT_EQ(b.mode, "RGBA");
  // One alpha value per pixel of the picture, in row order.
  const uint8_t expected_alpha[8] = {0, 0, 255, 255, 255, 255, 0, 0};
  // The fourth sample of each pixel is its alpha.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(b.pixels.data[i * 4 + 3], expected_alpha[i]) << i;
  EXPECT_EQ(b.pixels.data[2 * 4 + 2], 255);  // the blue of an opaque pixel
}

// For each lossy format, --max-bytes must bring the file down to 6000 bytes or less; a limit no
// quality can reach still writes the file, names it, and ends with status 1.
TEST_F(BatchFormats, ATargetFileSizeIsReachedOrTheFileNamed) {
  put_ppm("big.ppm", 400, 300, 5);
  for (const char* format : {"jpeg", "webp", "avif", "jxl"}) {
    SCOPED_TRACE(format);
    // Only JPEG's extension differs from the format's name.
    const std::string written =
        std::string("out/big.") + (std::string(format) == "jpeg" ? "jpg" : format);
    fs::remove_all(dir.file("out"));
    // -p 100 keeps the 400 x 300 size, so only the encoding changes the file size.
    Args args{"-p", "100", "--format", format, "--max-bytes", "6k", "-o", "out", "big.ppm"};
    // Appended after --max-bytes, so the erase below still finds that option at index 4.
    if (std::string(format) == "avif") args.insert(args.end(), {"--speed", "9"});
    ToolRun r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_LE(fs::file_size(dir.file(written)), 6000u);
    // Without the target the file is larger: the quality was lowered to reach it.
    fs::remove_all(dir.file("out"));
    // Removes positions 4 and 5, "--max-bytes" and "6k", leaving the same run without the target.
    args.erase(args.begin() + 4, args.begin() + 6);
    ASSERT_EQ(run(args).exit_code, 0);
    // Without the target the file is larger, so the limit did change the output.
    EXPECT_GT(fs::file_size(dir.file(written)), 6000u);
  }
  // Not even the lowest quality gets this small: written at its smallest, named, status 1.
  fs::remove_all(dir.file("out"));
  // 200 bytes is beyond even the lowest quality for this picture.
  ToolRun r = run({"-p", "100", "--format", "webp", "--max-bytes", "200", "-o", "out", "big.ppm"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("velmora-batch: big.ppm: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("at quality 1, more than the 200 asked"), std::string::npos) << r.err;
  // The smallest attempt is still written.
  EXPECT_TRUE(fs::exists(dir.file("out/big.webp")));
}

// Worked tokens: a.ppm at 100 x 60 and -p 50 gives 50 x 30 with {n} 1, sub/b.ppm at 40 x 40 gives
// 20 x 20 with {n} 2; {preset} reads "50pct" for -p and "32x16" for -s; doubled braces give
// literal ones.
TEST_F(BatchFormats, TheNameTemplatesTokens) {
  put_ppm("a.ppm", 100, 60, 1);
  // In a subfolder, so {parent} gives "sub"; for a.ppm it gives the test folder's own name, worked
  // out at run time.
  put_ppm("sub/b.ppm", 40, 40, 2);
  struct Case {
    Args options;
    std::vector<std::string> names;
  } cases[] = {
      {{"-p", "50", "--name", "{stem}_{w}x{h}_{preset}_{n}.{ext}"},
       {"a_50x30_50pct_1.jpg", "b_20x20_50pct_2.jpg"}},
      {{"-s", "32x16", "--format", "webp", "--name", "{parent}-{stem}-{preset}.{ext}"},
       {"sub-b-32x16.webp", std::string(fs::path(dir.path()).filename()) + "-a-32x16.webp"}},
      {{"--fit", "10x10", "--name", "{{{name}}}"}, {"{a.ppm}", "{b.ppm}"}},
  };
  // A new folder for each case.
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = "out" + std::to_string(k++);
    Args args = c.options;
    args.insert(args.end(), {"-o", out, "a.ppm", "sub/b.ppm"});
    ToolRun r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> expected = c.names;
    // files_in returns sorted names, so the expected list is sorted too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(out), expected) << out;
  }
  // {date}: the day the photo was taken, from its EXIF.
  if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
  put("taken.jpg", make_jpeg(photo_like(30, 20, 3, 3)));
  // Writes a capture date into the file's EXIF.
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original '-DateTimeOriginal=2021:03:04 10:11:12' '" +
                         dir.file("taken.jpg") + "'").c_str()),
            0);
  ToolRun r = run({"-s", "8x8", "--name", "{date} {name}", "-o", "dated", "taken.jpg"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The date appears with dashes, then a space and the full input name.
  EXPECT_EQ(files_in("dated"), std::vector<std::string>{"2021-03-04 taken.jpg"});
}

// Two inputs named x in different folders land on one output name; replace, refuse and --overwrite
// all refuse with status 2, suffix writes both, and skip writes the first.
TEST_F(BatchFormats, ClashPoliciesInsideARun) {
  put_ppm("a/x.ppm", 20, 10, 1);
  // Another seed, so the two outputs differ.
  put_ppm("b/x.ppm", 20, 10, 2);
  struct Case {
    Args options;
    int exit_code;
    std::vector<std::string> written;
    const char* message;
  } cases[] = {
      {{}, 2, {}, "'a/x.ppm' and 'b/x.ppm' would both be written to 'out/x.jpg'"},
      {{"--clash", "replace"}, 2, {}, "would both be written"},
      {{"--overwrite"}, 2, {}, "would both be written"},
      {{"--clash", "refuse"}, 2, {}, "would both be written"},
      {{"--clash", "suffix"}, 0, {"x (2).jpg", "x.jpg"}, ""},
      {{"--clash", "skip"}, 0, {"x.jpg"}, "velmora-batch: b/x.ppm: skipped, 'out/x.jpg' exists\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options.back());
    // Each case starts with no out folder.
    fs::remove_all(dir.file("out"));
    Args args{"-s", "8x8", "-o", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"a/x.ppm", "b/x.ppm"});
    ToolRun r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // An empty message matches any standard error, so the suffix case checks only the status and
    // the files.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(files_in("out"), c.written);
  }
  // Which input a suffixed name holds: the later one.
  run({"-s", "8x8", "-q", "90", "-o", "ref", "b/x.ppm"});
  run({"-s", "8x8", "-q", "90", "-o", "out2", "--clash", "suffix", "a/x.ppm", "b/x.ppm"});
  // Equal bytes show that "x (2).jpg" holds the later input, b/x.ppm.
  EXPECT_EQ(read_file(dir.file("out2/x (2).jpg")), read_file(dir.file("ref/x.jpg")));
}

// A file already in the folder: by default and with replace it is overwritten, refuse stops the
// run with status 2, suffix writes beside it, and skip leaves it and names the input.
TEST_F(BatchFormats, ClashPoliciesAgainstFilesAlreadyThere) {
  // JPEG inputs: their outputs keep their names.
  put("x.jpg", make_jpeg(photo_like(20, 10, 3, 1)));
  put("y.jpg", make_jpeg(photo_like(20, 10, 3, 2)));
  struct Case {
    Args options;
    int exit_code;
    std::vector<std::string> files;  // in out afterwards
    bool old_kept;                   // out/x.jpg still "old"
    const char* message;
  } cases[] = {
      // Today's rule: another file of that name is replaced.
      {{}, 0, {"x.jpg", "y.jpg"}, false, ""},
      {{"--clash", "replace"}, 0, {"x.jpg", "y.jpg"}, false, ""},
      {{"--clash", "refuse"}, 2, {"x.jpg"}, true,
       "'x.jpg' would be written to 'out/x.jpg', which exists already (--clash refuse)"},
      {{"--clash", "suffix"}, 0, {"x (2).jpg", "x.jpg", "y.jpg"}, true, ""},
      {{"--clash", "skip"}, 0, {"x.jpg", "y.jpg"}, true, "skipped, 'out/x.jpg' exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options.back());
    fs::remove_all(dir.file("out"));
    // A three-byte marker, so whether it survived can be read back.
    put("out/x.jpg", {'o', 'l', 'd'});
    Args args{"-s", "8x8", "-o", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"x.jpg", "y.jpg"});
    ToolRun r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(files_in("out"), c.files);
    // The marker is still there exactly in the cases that keep it.
    EXPECT_EQ(text_of("out/x.jpg") == "old", c.old_kept);
  }
  // An input is a file already there too: only --overwrite (or --clash replace) replaces it,
  // and suffix keeps it.
  ToolRun refused = run({"-s", "8x8", "-o", ".", "x.jpg"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("would replace the input 'x.jpg' (give --overwrite"), std::string::npos)
      << refused.err;
  // Suffix writes a second file beside the input instead.
  ToolRun beside = run({"-s", "8x8", "--clash", "suffix", "-o", ".", "x.jpg"});
  EXPECT_EQ(beside.exit_code, 0) << beside.err;
  EXPECT_TRUE(fs::exists(dir.file("x (2).jpg")));
  // The input is unchanged: equal to a fresh make_jpeg of the same picture, as put() wrote it at
  // the start.
  EXPECT_EQ(read_file(dir.file("x.jpg")), make_jpeg(photo_like(20, 10, 3, 1)));
}

// With -r, pictures under src are written to the same relative paths under out; the text file and
// the files in the dot folder produce no output.
TEST_F(BatchFormats, RecursiveMirrorsTheTreeWithSameNamesInDifferentFolders) {
  put_ppm("src/a.ppm", 20, 10, 1);
  put_ppm("src/sub/a.ppm", 20, 10, 2);
  put_ppm("src/sub/deeper/b.ppm", 20, 10, 3);
  put("src/notes.txt", {'n'});
  put_ppm("src/.hidden/c.ppm", 20, 10, 4);
  ToolRun r = run({"-s", "8x8", "-r", "-o", "out", "src"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the three pictures outside .hidden appear.
  EXPECT_EQ(files_in("out"), (std::vector<std::string>{"a.jpg", "sub/a.jpg", "sub/deeper/b.jpg"}));
  // The two a.jpg are the two inputs, each in its own folder.
  EXPECT_NE(read_file(dir.file("out/a.jpg")), read_file(dir.file("out/sub/a.jpg")));
  // Into a folder inside the tree: the outputs of the first run are no inputs of the second.
  ToolRun inside = run({"-s", "8x8", "-r", "-o", "src/small", "src"});
  ASSERT_EQ(inside.exit_code, 0) << inside.err;
  // The second run still finds only the three inputs: nothing under src/small is read back, or
  // deeper copies would appear below.
  ToolRun again = run({"-s", "8x8", "-r", "-o", "src/small", "src"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(files_in("src/small"),
            (std::vector<std::string>{"a.jpg", "sub/a.jpg", "sub/deeper/b.jpg"}));
  // Without -r a folder is a file that cannot be loaded, as before.
  EXPECT_EQ(run({"-s", "8x8", "-o", "flat", "src"}).exit_code, 1);
}

// --dry-run prints one line per input with its output path and size, notes a file it would
// replace, reports errors in place, and leaves the disk as it was.
TEST_F(BatchFormats, DryRunPrintsEachOutputAndWritesNothing) {
  put_ppm("a.ppm", 100, 60, 1);
  put_ppm("b.ppm", 40, 40, 2);
  put("broken.png", {'x'});
  // An existing output, to be reported as replaced and left untouched.
  put("out/b.webp", {'o'});
  // -p 50 gives 50 x 30 for a.ppm and 20 x 20 for b.ppm.
  ToolRun r = run({"-p", "50", "--format", "webp", "--name", "{stem}.{ext}", "--dry-run", "-o",
                   "out", "a.ppm", "b.ppm", "broken.png"});
  // Status 1, because broken.png fails to load.
  EXPECT_EQ(r.exit_code, 1);
  // Only the part of the output before the broken file's line is compared exactly.
  EXPECT_EQ(r.out.substr(0, r.out.find("broken.png")),
            "a.ppm -> out/a.webp (50 x 30)\n"
            "b.ppm -> out/b.webp (20 x 20, replaces a file)\n");
  EXPECT_NE(r.out.find("\nbroken.png: error: "), std::string::npos) << r.out;
  // Only the file put there beforehand remains, with its one byte.
  EXPECT_EQ(files_in("out"), std::vector<std::string>{"b.webp"});
  EXPECT_EQ(text_of("out/b.webp"), "o");
  // Nothing at all, the destination folder included.
  ToolRun fresh = run({"-s", "8x8", "--clash", "skip", "--dry-run", "-o", "new", "a.ppm"});
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "a.ppm -> new/a.jpg (8 x 8)\n");
  // Not even the output folder is created.
  EXPECT_FALSE(fs::exists(dir.file("new")));
}

// Settings that do not fit the chosen format, or values it cannot read, are usage errors with
// status 2, and no folder is made.
TEST_F(BatchFormats, FormatSettingsThatDoNotGoTogetherAreUsageErrors) {
  put_ppm("a.ppm", 20, 10);
  struct Case {
    Args options;
    const char* message;
  } cases[] = {
      {{"--format", "gif"}, "--format: give jpeg, png, webp, avif or jxl"},
      {{"--format", "png", "--lossless"}, "--lossless goes with --format webp or jxl"},
      {{"--format", "webp", "--progressive"}, "--progressive goes with --format jpeg"},
      {{"--format", "avif", "--subsampling", "444"}, "--subsampling goes with --format jpeg"},
      {{"--compression", "3"}, "--compression goes with --format png"},
      {{"--format", "png", "--speed", "3"}, "--speed goes with --format avif"},
      {{"--format", "png", "--max-bytes", "10k"}, "--max-bytes goes with a lossy format"},
      {{"--format", "jxl", "--lossless", "-q", "80"}, "--quality goes with a lossy format"},
      {{"--max-bytes", "0"}, "--max-bytes: '0' is no size in bytes"},
      {{"--max-bytes", "12q"}, "--max-bytes: '12q' is no size in bytes"},
      {{"--subsampling", "422"}, "--subsampling: give 420 or 444"},
      {{"--name", "{size}"}, "--name: unknown token {size}"},
      {{"--name", "{stem}/{ext}"}, "--name: a name cannot hold '/'"},
      {{"--clash", "rename"}, "--clash: give replace, refuse, suffix or skip"},
  };
  // Each case starts from the same base of -s 8x8 and -o out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Args args{"-s", "8x8", "-o", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("a.ppm");
    ToolRun r = run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // No case creates the output folder.
    EXPECT_FALSE(fs::exists(dir.file("out")));
  }
}

}  // namespace
}  // namespace velmora::test
