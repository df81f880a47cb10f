// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-batch run as a process: its options and their errors, the refusals before anything is
// written, exit codes with good and broken files, the order of its messages, --info, and the
// icon image the target chooses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "picture/decoders.h"
#include "tests/test_batch_cli_run.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;

// Each test gets its own TempDir, so files made by one test never reach another. run() hands the
// tool that folder's path with the arguments, and the tests name every input and output relative
// to it; exists() and dir.file() look in the same place.
class BatchCli : public ::testing::Test {
 protected:
  // A PPM picture of W x H under NAME in the test folder; returns NAME.
  std::string put_ppm(const std::string& name, int w, int h, uint32_t seed = 1) {
    // Makes the parent folders so that names such as "c/x.ppm" can be written; for a plain name
    // the parent is the test folder itself, which already exists.
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    // Three channels and a seed: two files of one size but different seeds hold different pixels,
    // which the clash tests rely on to tell inputs apart.
    write_file(dir.file(name), make_ppm(photo_like(w, h, 3, seed)));
    return name;
  }
  // Writes the text's bytes as they stand, for files that are empty, broken or no picture at all;
  // unlike put_ppm it makes no folders, so NAME must lie in one that exists.
  void put_bytes(const std::string& name, const std::string& text) {
    write_file(dir.file(name), Bytes(text.begin(), text.end()));
  }
  ToolRun run(const Args& args) { return run_tool(args, dir.path().string()); }
  bool exists(const std::string& name) const { return fs::exists(dir.file(name)); }

  TempDir dir;
};

// Counts newline characters, so a message ending in its newline counts 1 and an empty string
// counts 0; the tests use it to require exactly one line.
size_t line_count(const std::string& text) {
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

// Every usage error must exit 2, print nothing on standard output, print one line on standard
// error that names the problem and points to --help, and leave no "out" folder behind.
TEST_F(BatchCli, UsageErrorsExitTwoWithOneLineAndWriteNothing) {
  put_ppm("a.ppm", 64, 48);
  struct Case {
    Args args;
    // Matched with find(), so any part of the line is enough.
    const char* message;  // a part of the message
  } cases[] = {
      {{}, "no files given"},
      {{"-s", "40x30", "-o", "out"}, "no files given"},
      {{"-s", "40x30", "a.ppm"}, "--out"},
      {{"-o", "out", "a.ppm"}, "give one of --size, --percent, --fit, --fill, --pad, --long-edge"},
      {{"-s", "40x30", "-p", "50", "-o", "out", "a.ppm"}, "only one of"},
      {{"--fit", "40x30", "-s", "40x30", "-o", "out", "a.ppm"}, "only one of"},
      {{"-s", "40x", "-o", "out", "a.ppm"}, "--size: '40x'"},
      {{"-s", "x30", "-o", "out", "a.ppm"}, "--size"},
      {{"-s", "40x30x2", "-o", "out", "a.ppm"}, "--size"},
      {{"-s", "-4x30", "-o", "out", "a.ppm"}, "--size"},
      {{"-s", "+4x30", "-o", "out", "a.ppm"}, "--size"},
      {{"-s", "1000001x30", "-o", "out", "a.ppm"}, "0 to 1000000"},
      {{"-s", "99999999999999999999x1", "-o", "out", "a.ppm"}, "--size"},
      {{"-s", " 40x30", "-o", "out", "a.ppm"}, "--size"},
      {{"-p", "1001", "-o", "out", "a.ppm"}, "--percent"},
      {{"-p", "ten", "-o", "out", "a.ppm"}, "--percent"},
      {{"--fit", "0x30", "-o", "out", "a.ppm"}, "1 to 1000000"},
      // Only --size may come again; every other size option is one of a kind.
      {{"--fill", "40x30", "--fill", "40x30", "-o", "out", "a.ppm"}, "only one of"},
      {{"-s", "40x30", "--pad", "40x30", "-o", "out", "a.ppm"}, "only --size may be given again"},
      {{"--long-edge", "40", "--width", "40", "-o", "out", "a.ppm"}, "only one of"},
      {{"--fill", "0x30", "-o", "out", "a.ppm"}, "--fill: '0x30'"},
      {{"--pad", "40", "-o", "out", "a.ppm"}, "--pad"},
      {{"--long-edge", "0", "-o", "out", "a.ppm"}, "--long-edge: '0' is not a number from 1"},
      {{"--short-edge", "1000001", "-o", "out", "a.ppm"}, "--short-edge"},
      {{"--width", "4x3", "-o", "out", "a.ppm"}, "--width"},
      {{"--height", "-1", "-o", "out", "a.ppm"}, "--height"},
      {{"--crop", "smart", "--fit", "40x30", "-o", "out", "a.ppm"}, "--crop goes with --fill"},
      {{"--crop", "left", "--fill", "40x30", "-o", "out", "a.ppm"}, "--crop: give centre or smart"},
      {{"--filter", "bicubic", "-s", "40x30", "-o", "out", "a.ppm"}, "--filter: give area, lanczos3 or cubic"},
      {{"--linear=yes", "-s", "40x30", "-o", "out", "a.ppm"}, "--linear takes no value"},
      {{"--sharpen=", "-s", "40x30", "-o", "out", "a.ppm"}, "--sharpen: '' is not an amount"},
      {{"--sharpen=11", "-s", "40x30", "-o", "out", "a.ppm"}, "from 0 to 10"},
      {{"--sharpen=.5", "-s", "40x30", "-o", "out", "a.ppm"}, "--sharpen"},
      {{"--sharpen=1.2.3", "-s", "40x30", "-o", "out", "a.ppm"}, "--sharpen"},
      {{"--sharpen=-1", "-s", "40x30", "-o", "out", "a.ppm"}, "--sharpen"},
      // Two sizes write every file twice under its one name.
      {{"-s", "40x30", "-s", "20x10", "-o", "out", "a.ppm"},
       "once for each size: every output takes its input's file name"},
      {{"-q", "0", "-s", "40x30", "-o", "out", "a.ppm"}, "--quality"},
      {{"-q", "101", "-s", "40x30", "-o", "out", "a.ppm"}, "--quality"},
      {{"-j", "0", "-s", "40x30", "-o", "out", "a.ppm"}, "--jobs"},
      {{"--bogus", "-s", "40x30", "-o", "out", "a.ppm"}, "unknown option '--bogus'"},
      {{"-x", "-s", "40x30", "-o", "out", "a.ppm"}, "unknown option '-x'"},
      {{"--quiet=yes", "-s", "40x30", "-o", "out", "a.ppm"}, "--quiet takes no value"},
      {{"-o", "out", "a.ppm", "-s"}, "-s needs a value"},
      {{"-s", "40x30", "-o", "", "a.ppm"}, "--out"},
  };
  // All cases share one folder: if any case created "out", the exists() check would fail for that
  // case and for every case after it.
  for (const Case& c : cases) {
    std::string shown;
    // Brackets make empty and space-led arguments visible in a failure, e.g. {"-o", ""} shows as
    // "[-o][]".
    for (const std::string& a : c.args) shown += "[" + a + "]";
    ToolRun r = run(c.args);
    EXPECT_EQ(r.exit_code, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(line_count(r.err), 1u) << shown << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << shown << r.err;
    EXPECT_FALSE(exists("out")) << shown;
  }
}

// Option spellings that must all succeed: long with "=", short with the value attached, an
// uppercase X in the size, and "--" to end the options.
TEST_F(BatchCli, AcceptsEveryWayOfWritingTheOptions) {
  put_ppm("a.ppm", 64, 48);
  // A file whose name starts with "-" can only be given after "--"; before it, the name would be
  // read as an option.
  put_ppm("-a.ppm", 64, 48);
  struct Case {
    Args args;
    const char* output;
    int width, height;
  } cases[] = {
      {{"--size=40x30", "--out=o1", "a.ppm"}, "o1/a.jpg", 40, 30},
      {{"-s40X30", "-oo2", "-q1", "-j1", "a.ppm"}, "o2/a.jpg", 40, 30},
      {{"-o", "o3", "-s", "40x30", "--", "-a.ppm"}, "o3/-a.jpg", 40, 30},
      {{"-p", "50", "-o", "o4", "a.ppm"}, "o4/a.jpg", 32, 24},
      {{"--fit", "40x40", "-o", "o5", "a.ppm"}, "o5/a.jpg", 40, 30},
      {{"--fit", "640x640", "--shrink-only", "-o", "o6", "a.ppm"}, "o6/a.jpg", 64, 48},
      {{"--fit", "640x640", "-o", "o7", "a.ppm"}, "o7/a.jpg", 640, 480},
      // Every sizing mode, on a 64 x 48 picture; shrink-only with any of them.
      {{"--fill", "30x30", "-o", "f1", "a.ppm"}, "f1/a.jpg", 30, 30},
      {{"--fill", "30x30", "--crop", "smart", "-o", "f2", "a.ppm"}, "f2/a.jpg", 30, 30},
      {{"--fill=100x20", "--crop=centre", "--shrink-only", "-o", "f3", "a.ppm"}, "f3/a.jpg", 64, 20},
      {{"--pad", "100x100", "-o", "f4", "a.ppm"}, "f4/a.jpg", 100, 100},
      {{"--long-edge", "32", "-o", "f5", "a.ppm"}, "f5/a.jpg", 32, 24},
      {{"--short-edge", "96", "-o", "f6", "a.ppm"}, "f6/a.jpg", 128, 96},
      {{"--short-edge", "96", "--shrink-only", "-o", "f7", "a.ppm"}, "f7/a.jpg", 64, 48},
      {{"--width", "16", "-o", "f8", "a.ppm"}, "f8/a.jpg", 16, 12},
      {{"--height=24", "-o", "f9", "a.ppm"}, "f9/a.jpg", 32, 24},
      {{"-s", "100x30", "--shrink-only", "-o", "f10", "a.ppm"}, "f10/a.jpg", 64, 30},
      {{"-p", "200", "--shrink-only", "-o", "f11", "a.ppm"}, "f11/a.jpg", 64, 48},
      // The filters.
      {{"--filter", "lanczos3", "-s", "40x30", "-o", "g1", "a.ppm"}, "g1/a.jpg", 40, 30},
      {{"--filter=cubic", "--linear", "--sharpen", "-s", "40x30", "-o", "g2", "a.ppm"}, "g2/a.jpg", 40, 30},
      {{"--sharpen=1.5", "--filter", "area", "-s", "40x30", "-o", "g3", "a.ppm"}, "g3/a.jpg", 40, 30},
      // The folder and its parents are created.
      {{"-s", "1x1", "-o", "deep/er/o8", "a.ppm"}, "deep/er/o8/a.jpg", 1, 1},
  };
  // Each case writes to its own folder from the same 64 x 48 input. Worked sizes: -p 50 gives 32 x
  // 24; --fit 40x40 scales by min(40/64, 40/48) = 0.625 to 40 x 30; --short-edge 96 doubles the
  // short edge 48, giving 128 x 96; --fill 100x20 with --shrink-only keeps the width at 64 instead
  // of enlarging it.
  for (const Case& c : cases) {
    ToolRun r = run(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.output << r.err;
    EXPECT_EQ(r.out, "") << c.output;
    EXPECT_EQ(r.err, "") << c.output;
    int w = 0, h = 0;
    // A PPM input's output takes the .jpg extension; jpeg_size reads the written file's
    // dimensions.
    ASSERT_TRUE(jpeg_size(dir.file(c.output), &w, &h)) << c.output;
    EXPECT_EQ(w, c.width) << c.output;
    EXPECT_EQ(h, c.height) << c.output;
  }
}

// --sharpen with no "=" takes its default amount, so "1.5" is left over as an input name.
TEST_F(BatchCli, SharpenTakesItsAmountOnlyAfterAnEqualsSign) {
  // The word after --sharpen is a file: here one that does not exist, named as it fails.
  put_ppm("a.ppm", 64, 48);
  ToolRun r = run({"--sharpen", "1.5", "-s", "40x30", "-o", "out", "a.ppm"});
  // Status 1, not 2: the arguments parse, and only one input fails to load.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // rfind(prefix, 0) == 0 is a starts-with test: the message must begin with the tool's name and
  // then the missing file's name.
  EXPECT_EQ(r.err.rfind("velmora-batch: 1.5: ", 0), 0u) << r.err;
  // The failure of one input does not stop the others from being written.
  EXPECT_TRUE(exists("out/a.jpg"));
}

// A photo made much smaller is decoded at a reduced scale unless --exact: the same size either
// way, and pixels that differ.
TEST_F(BatchCli, DecodesAtAReducedScaleUnlessExact) {
  // A 640 x 480 JPEG shrunk to 160 x 120, a quarter of each side.
  write_file(dir.file("photo.jpg"), make_jpeg(photo_like(640, 480, 3, 5)));
  // The two runs use separate folders so that both outputs can be compared.
  ToolRun fast = run({"-s", "160x120", "-o", "fast", "photo.jpg"});
  ToolRun exact = run({"-s", "160x120", "--exact", "-o", "exact", "photo.jpg"});
  ASSERT_EQ(fast.exit_code, 0) << fast.err;
  ASSERT_EQ(exact.exit_code, 0) << exact.err;
  for (const char* out : {"fast/photo.jpg", "exact/photo.jpg"}) {
    int w = 0, h = 0;
    ASSERT_TRUE(jpeg_size(dir.file(out), &w, &h)) << out;
    EXPECT_EQ(w, 160) << out;
    EXPECT_EQ(h, 120) << out;
  }
  // Same size, different bytes: the two runs took different decoding paths.
  EXPECT_NE(read_file(dir.file("fast/photo.jpg")), read_file(dir.file("exact/photo.jpg")));
}

// --percent 5 alone, with no files and no --out, would be a usage error; --help is answered first
// and exits 0.
TEST_F(BatchCli, HelpAndVersionWinOverMissingOptions) {
  ToolRun help = run({"--percent", "5", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: velmora-batch [options] FILE...\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--overwrite"), std::string::npos);
  // The short form prints exactly the same text.
  EXPECT_EQ(run({"-h"}).out, help.out);

  ToolRun version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("velmora-batch ", 0), 0u) << version.out;
  // The version is a single line that starts with the tool's name.
  EXPECT_EQ(line_count(version.out), 1u);
}

// Every way an output could land on another output or on an input must be refused with status 2
// before anything is written.
TEST_F(BatchCli, RefusesBeforeWritingWhenOutputsClashOrReplaceInputs) {
  // JPEG inputs, whose outputs keep their names: written into their own folder they would
  // replace them.
  fs::create_directories(dir.file("a"));
  fs::create_directories(dir.file("b"));
  write_file(dir.file("a/x.jpg"), make_jpeg(photo_like(20, 10, 3, 1)));
  write_file(dir.file("b/x.jpg"), make_jpeg(photo_like(20, 10, 3, 2)));
  write_file(dir.file("a/y.jpg"), make_jpeg(photo_like(20, 10, 3, 3)));
  // The link's target "a" is resolved from the link's own folder, so -o link_to_a names folder a
  // by another path.
  fs::create_directory_symlink("a", dir.file("link_to_a"));
  // b/y.jpg and a/y.jpg become the same file on disk, so the check must compare files, not path
  // strings.
  fs::create_hard_link(dir.file("a/y.jpg"), dir.file("b/y.jpg"));
  // Its output is x.jpg, the same name as a/x.jpg's output.
  put_ppm("c/x.ppm", 20, 10, 4);
  // Kept to prove below that no case rewrote an input.
  const Bytes x_before = read_file(dir.file("a/x.jpg"));
  struct Case {
    Args args;
    const char* message;
  } cases[] = {
      {{"-o", "out", "a/x.jpg", "b/x.jpg"}, "'a/x.jpg' and 'b/x.jpg' would both be written to"},
      {{"-o", "out", "a/x.jpg", "a/y.jpg", "./a/x.jpg"}, "would both be written"},
      {{"-o", "a", "a/y.jpg", "a/x.jpg"}, "'a/y.jpg' would replace the input 'a/y.jpg'"},
      {{"-o", "./a/", "a/x.jpg"}, "would replace the input 'a/x.jpg'"},
      {{"-o", "link_to_a", "a/x.jpg"}, "would replace the input 'a/x.jpg'"},
      // b/y.jpg is the input a/y.jpg under a second name (a hard link): the same file.
      {{"-o", "b", "a/y.jpg"}, "would replace the input 'a/y.jpg'"},
      // A PPM's output takes the JPEG's extension, which may make it another's name.
      {{"-o", "out", "c/x.ppm", "a/x.jpg"}, "'c/x.ppm' and 'a/x.jpg' would both be written to"},
      {{"-o", "out", "a/"}, "'a/' names no file"},
      {{"-o", "out", "a/.."}, "names no file"},
  };
  // -s 8x8 is put first in every case so that only the output paths differ.
  for (const Case& c : cases) {
    Args args{"-s", "8x8"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = run(args);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
    EXPECT_FALSE(exists("out")) << c.message;
    // Folder a holds exactly its two inputs, even in the cases whose --out is a itself.
    EXPECT_EQ(names_in(dir.file("a")), (std::vector<std::string>{"x.jpg", "y.jpg"}));
    // The input's bytes are untouched.
    EXPECT_EQ(read_file(dir.file("a/x.jpg")), x_before);
  }

  // With --overwrite the input is replaced by its JPEG form, as the window does.
  ToolRun r = run({"-s", "8x8", "--overwrite", "-o", "a", "a/x.jpg"});
  // 20 x 10 resized to 8 x 8 ignores the aspect ratio, so a width of 8 shows that the file was
  // rewritten.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  int w = 0, h = 0;
  ASSERT_TRUE(jpeg_size(dir.file("a/x.jpg"), &w, &h));
  EXPECT_EQ(w, 8);
}

// An --out that names an existing regular file is a usage error, found before any input is read.
TEST_F(BatchCli, OutThatIsAFileIsRefused) {
  put_ppm("a.ppm", 20, 10);
  put_bytes("taken", "not a folder");
  ToolRun r = run({"-s", "8x8", "-o", "taken", "a.ppm"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("'taken' is not a folder"), std::string::npos) << r.err;
}

TEST_F(BatchCli, AFolderThatCannotBeMadeIsNamedWithTheSystemsReason) {
  put_ppm("a.ppm", 20, 10);
  // A regular file placed where the output path needs a folder.
  put_bytes("file", "in the way");
  // A parent of the folder is a file: the folder cannot be made.
  ToolRun r = run({"-s", "8x8", "-o", "file/sub/out", "a.ppm"});
  // Status 1, not 2: the options are valid and only making the folder fails.
  EXPECT_EQ(r.exit_code, 1);
  // The message ends with the system's reason in parentheses, here the text for a path through a
  // non-folder.
  EXPECT_EQ(r.err, "velmora-batch: file/sub/out: cannot create the folder (Not a directory)\n");
}

// A zero-byte PNG and an icon holding no images both load as empty pictures; each is named and
// skipped, and the run ends with status 1.
TEST_F(BatchCli, AnEmptyPictureIsSkippedAndFailsTheRun) {
  put_ppm("a.ppm", 20, 10);
  put_bytes("empty.png", "");
  write_file(dir.file("no_images.ico"), Bytes{0, 0, 1, 0, 0, 0});
  // The good file sits between the two empty ones, so the messages must keep the argument order
  // around it.
  ToolRun r = run({"-s", "8x8", "-o", "out", "empty.png", "a.ppm", "no_images.ico"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "velmora-batch: empty.png: the file holds an empty picture\n"
            "velmora-batch: no_images.ico: the file holds an empty picture\n");
  // Only the good input produced a file.
  EXPECT_EQ(names_in(dir.file("out")), std::vector<std::string>{"a.jpg"});
}

// Files that are broken, missing or not pictures are each named once, and every good file is still
// written.
TEST_F(BatchCli, BrokenFilesAreNamedInOrderAndTheOthersStillWritten) {
  put_ppm("good1.ppm", 40, 30, 1);
  // Starts like a PPM, but the rest cannot be parsed.
  put_bytes("broken.ppm", "P6\nnonsense");
  put_bytes("notes.txt", "a note");
  put_ppm("good2.ppm", 30, 40, 2);
  // Used only by the last run, which has no failures.
  put_ppm("exists.ppm", 30, 40, 3);
  fs::create_directory(dir.file("out"));
  // A file of the same name in the folder is replaced without a question, as in the window; one
  // of a file that cannot be loaded is left alone.
  put_bytes("out/good2.jpg", "old");
  // Will stay as it is, because broken.ppm never loads.
  put_bytes("out/broken.jpg", "old broken");
  // missing.ppm is never created. -j 2 runs two files at once, but the messages must still follow
  // the argument order.
  ToolRun r = run({"-s", "16x12", "-j", "2", "-o", "out", "good1.ppm", "broken.ppm",
                   "missing.ppm", "notes.txt", "good2.ppm"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // One line each, in the order of the files, naming the file and the reason.
  std::vector<std::string> lines;
  for (size_t start = 0, nl; (nl = r.err.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(r.err.substr(start, nl - start));
  }
  // Three lines for three failed inputs; the good files print nothing.
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0].rfind("velmora-batch: broken.ppm: ", 0), 0u) << lines[0];
  // The message for the missing file includes the system's reason.
  EXPECT_EQ(lines[1].rfind("velmora-batch: missing.ppm: Unable to open file", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("No such file"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "velmora-batch: notes.txt: Unknown picture extension");

  // The set of names shows that broken.jpg survived and nothing extra appeared.
  EXPECT_EQ(names_in(dir.file("out")),
            (std::vector<std::string>{"broken.jpg", "good1.jpg", "good2.jpg"}));
  int w = 0, h = 0;
  EXPECT_TRUE(jpeg_size(dir.file("out/good1.jpg"), &w, &h));
  EXPECT_TRUE(jpeg_size(dir.file("out/good2.jpg"), &w, &h));
  // Still the ten bytes written above.
  EXPECT_EQ(read_file(dir.file("out/broken.jpg")), Bytes({'o', 'l', 'd', ' ', 'b', 'r', 'o', 'k',
                                                          'e', 'n'}));

  // When every input loads the status is 0, even though good1.jpg is replaced in a folder that
  // already holds files.
  ToolRun all_good = run({"-s", "16x12", "-o", "out", "good1.ppm", "exists.ppm"});
  EXPECT_EQ(all_good.exit_code, 0) << all_good.err;
}

// With two jobs the big first file finishes last, yet every message must still come out in
// argument order.
TEST_F(BatchCli, MessagesKeepTheOrderOfTheFilesUnderTwoJobs) {
  // A large first file finishes long after the small ones behind it.
  Args files{put_ppm("big.ppm", 2000, 1500)};
  std::string info_expected = "big.ppm: 2000 x 1500 PNM\n";
  std::string err_expected;
  // Indices with i % 3 == 1 (1, 4, ..., 22) give 8 text files and the other 16 give PPMs; with
  // big.ppm that is 17 pictures, the count checked at the end.
  for (int i = 0; i < 24; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    name += i % 3 == 1 ? ".txt" : ".ppm";
    if (i % 3 == 1) {
      put_bytes(name, "x");
      // Under --info a failure goes to standard output, marked "error:", in the file's place.
      info_expected += name + ": error: Unknown picture extension\n";
      err_expected += "velmora-batch: " + name + ": Unknown picture extension\n";
    } else {
      // A width of 4 + i gives every picture a line of its own, e.g. f0 is 4 x 3 and f23 is 27 x
      // 3.
      put_ppm(name, 4 + i, 3);
      info_expected += name + ": " + std::to_string(4 + i) + " x 3 PNM\n";
    }
    files.push_back(name);
  }
  // --info takes no size and no --out.
  Args info{"--info", "-j2"};
  info.insert(info.end(), files.begin(), files.end());
  ToolRun r = run(info);
  // Status 1 because of the text files, though nothing goes to standard error.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, info_expected);
  EXPECT_EQ(r.err, "");

  Args resize{"-j", "2", "-s", "8x8", "-o", "out"};
  resize.insert(resize.end(), files.begin(), files.end());
  ToolRun w = run(resize);
  EXPECT_EQ(w.exit_code, 1);
  // When resizing, the same failures go to standard error, also in file order.
  EXPECT_EQ(w.err, err_expected);
  // One output for each of the 17 pictures.
  EXPECT_EQ(names_in(dir.file("out")).size(), 17u);
}

// --info prints one line per input, reading each as the resize path would, and creates no file.
TEST_F(BatchCli, InfoDescribesEachFileAsLoadedAndWritesNothing) {
  put_ppm("photo.ppm", 64, 48);
  // The icon's current image is the one nearest 32 x 32, not the first.
  write_file(dir.file("icon.ico"), make_ico({16, 48, 32}));
  write_file(dir.file("empty.png"), {});
  // Begins like a BMP and then holds text.
  put_bytes("bad.bmp", "BMnot really");
  // Snapshot of the folder, compared at the end to prove --info wrote nothing.
  const std::vector<std::string> before = names_in(dir.path().string());
  ToolRun r = run({"--info", "photo.ppm", "icon.ico", "empty.png", "bad.bmp", "missing.jpg"});
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> lines;
  for (size_t start = 0, nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(r.out.substr(start, nl - start));
  }
  // Five lines, one for each argument, the missing file included.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "photo.ppm: 64 x 48 PNM");
  EXPECT_EQ(lines[1], "icon.ico: 32 x 32 ICO");
  // An empty picture is reported as 0 x 0 here, where a resize run rejects it.
  EXPECT_EQ(lines[2], "empty.png: 0 x 0 PNG");
  EXPECT_EQ(lines[3].rfind("bad.bmp: error: bmp", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4].rfind("missing.jpg: error: Unable to open file", 0), 0u) << lines[4];
  // Nothing appeared in or vanished from the folder.
  EXPECT_EQ(names_in(dir.path().string()), before);

  // A size option given with --info is accepted; with every input good the status is 0.
  ToolRun good = run({"--info", "-s", "1x1", "photo.ppm"});
  EXPECT_EQ(good.exit_code, 0);
  EXPECT_EQ(good.out, "photo.ppm: 64 x 48 PNM\n");
}

// --icon-nearest-target: an icon gives its image nearest the --size or --fit target; without the
// option, or with a percentage, the image nearest 32 x 32.
TEST_F(BatchCli, TheIconOptionTakesTheImageNearestTheTarget) {
  // Three images, each one grey, so the grey of a written file shows which image was used.
  write_file(dir.file("icon.ico"), make_ico({16, 32, 256}));  // greys 10, 20 and 30
  const struct {
    Args args;
    const char* line;
  } cases[] = {
      {{"-s", "200x200"}, "icon.ico: 32 x 32 ICO"},
      {{"--icon-nearest-target", "-s", "200x200"}, "icon.ico: 256 x 256 ICO"},
      {{"--icon-nearest-target", "--fit", "20x20"}, "icon.ico: 16 x 16 ICO"},
      {{"--icon-nearest-target", "-p", "500"}, "icon.ico: 32 x 32 ICO"},
  };
  // --info's size line shows which image was chosen: without the option, 32 x 32; with it and -s
  // 200x200, the nearest is 256; with --fit 20x20, 16; -p 500 gives no target, so 32 again.
  for (const auto& c : cases) {
    Args args{"--info"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("icon.ico");
    ToolRun r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The case's first argument labels a failure.
    EXPECT_EQ(r.out, std::string(c.line) + "\n") << c.args[0];
  }

  // What is written is that image stretched.
  ToolRun r = run({"--icon-nearest-target", "-s", "200x200", "-o", "out", "icon.ico"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Bytes jpeg = read_file(dir.file("out/icon.jpg"));
  // Decodes the written JPEG to look at its pixels.
  const Raster written = decode_jpeg(ByteView(jpeg.data(), jpeg.size()), LoadOptions{});
  // The 256 x 256 image was stretched to the 200 x 200 target.
  ASSERT_EQ(written.width, 200);
  // A sample near 30, the 256 image's grey, and not 20, the 32 image's grey, confirms which image
  // was scaled.
  EXPECT_NEAR(written.row(100)[300], 30, 2);
}

}  // namespace
}  // namespace velmora::test
