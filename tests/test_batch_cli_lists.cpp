// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-batch run as a process by scripts and on many machines: file lists from a file or from
// standard input (one a line, or NUL-separated as find -print0 writes them), one JSON record per
// file on standard output, and parts of one list (--shard) that together write every file once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch/shard.h"
#include "tests/test_batch_cli_run.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using Args = std::vector<std::string>;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The value of the string field KEY of a record, as written (escapes kept).
std::string field(const std::string& record, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  size_t at = record.find(start);
  if (at == std::string::npos) return "<none>";
  at += start.size();
  size_t end = at;
  while (end < record.size() && record[end] != '"') end += record[end] == '\\' ? 2 : 1;
  return record.substr(at, end - at);
}

class BatchLists : public ::testing::Test {
 protected:
  std::string put_ppm(const std::string& name, int w = 24, int h = 16) {
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    write_file(dir.file(name), make_ppm(photo_like(w, h, 3, uint32_t(name.size()))));
    return name;
  }
  void put_text(const std::string& name, const std::string& text) {
    write_file(dir.file(name), Bytes(text.begin(), text.end()));
  }
  ToolRun run(const Args& args, const std::string& input = "") {
    return run_tool_with_input(args, dir.path().string(), input);
  }
  bool exists(const std::string& name) const { return fs::exists(dir.file(name)); }

  TempDir dir;
};

TEST_F(BatchLists, ListedFilesComeAfterTheCommandLinesInTheirOrder) {
  for (const char* n : {"a.ppm", "b.ppm", "c.ppm", "d.ppm"}) put_ppm(n);
  put_text("list.txt", "d.ppm\n\nb.ppm\n\n");
  ToolRun r = run({"--json", "-s", "8x6", "-o", "out", "c.ppm", "--files-from", "list.txt",
                   "--files-from", "-", "a.ppm"},
                  "a.ppm\n");
  // a.ppm on the command line and in a list: two inputs for one output.
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("'a.ppm' and 'a.ppm' would both be written to 'out/a.jpg'"),
            std::string::npos)
      << r.err;

  r = run({"--json", "-s", "8x6", "-o", "out", "c.ppm", "--files-from", "list.txt",
           "--files-from", "-"},
          "\na.ppm");  // standard input: one name after an empty line, without a line end
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> inputs;
  for (const std::string& line : lines_of(r.out)) inputs.push_back(field(line, "input"));
  EXPECT_EQ(inputs, (std::vector<std::string>{"c.ppm", "d.ppm", "b.ppm", "a.ppm"}));
  EXPECT_EQ(names_in(dir.file("out")),
            (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
}

TEST_F(BatchLists, NulSeparatedNamesKeepEveryByte) {
  // Names that a line list cannot hold or that look like options, as find -print0 gives them.
  const std::vector<std::string> names{"two\nlines.ppm", " spaced .ppm", "-s.ppm", "l\xe9.ppm"};
  std::string list;
  for (const std::string& n : names) list += "./" + put_ppm("in/" + n) + '\0';
  ToolRun r = run({"-s", "8x6", "-o", "out", "--files-from", "-", "-0"}, list);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> expected;
  for (const std::string& n : names) expected.push_back(n.substr(0, n.size() - 4) + ".jpg");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.file("out")), expected);
}

TEST_F(BatchLists, ListAndShardErrorsExitTwoBeforeAnythingIsWritten) {
  put_ppm("a.ppm");
  put_text("found0", "a.ppm\0b.ppm\0"s);
  fs::create_directory(dir.file("folder"));
  struct Case {
    Args args;
    const char* message;  // the whole of standard error
  } cases[] = {
      {{"-0", "a.ppm"}, "velmora-batch: -0 goes with --files-from (see velmora-batch --help)\n"},
      {{"--files-from", "missing.txt"},
       "velmora-batch: --files-from: 'missing.txt': No such file or directory\n"},
      {{"--files-from", "folder"}, "velmora-batch: --files-from: 'folder': Is a directory\n"},
      {{"--files-from", "found0"},
       "velmora-batch: --files-from: 'found0': line 1 holds a NUL byte (give -0 for names "
       "separated by NUL, as find -print0 writes them)\n"},
      {{"--files-from", ""},
       "velmora-batch: --files-from: the list's name is empty (see velmora-batch --help)\n"},
      {{"--files-from", "-", "--files-from=-"},
       "velmora-batch: --files-from: standard input given twice (see velmora-batch --help)\n"},
      {{"--shard", "0/3", "a.ppm"},
       "velmora-batch: --shard: '0/3' is not K/N with 1 <= K <= N <= 1000000 (a 0-based index "
       "needs 1 added) (see velmora-batch --help)\n"},
      {{"--shard", "4/3", "a.ppm"}, nullptr},
      {{"--shard=3", "a.ppm"}, nullptr},
      {{"--shard", "1/0", "a.ppm"}, nullptr},
  };
  for (const Case& c : cases) {
    Args args{"-s", "8x6", "-o", "out", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = run(args);
    EXPECT_EQ(r.exit_code, 2) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    if (c.message) {
      EXPECT_EQ(r.err, c.message);
    } else {
      EXPECT_NE(r.err.find("is not K/N"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(exists("out")) << c.args[1];
  }
}

TEST_F(BatchLists, AnEmptyListOrAnEmptyPartIsARunOfNoFiles) {
  put_ppm("a.ppm");
  put_text("empty", "\n\n");
  // Which part of two holds a.ppm, and so which holds nothing.
  const std::string empty_part = velmora::batch::shard_of("a.ppm", 2) == 1 ? "2/2" : "1/2";
  const Args cases[] = {
      {"--files-from", "empty"},
      {"--files-from", "-"},  // standard input with nothing on it
      {"--shard", empty_part, "a.ppm"},
      {"--info", "--shard", empty_part, "a.ppm"},
  };
  for (const Args& c : cases) {
    Args args{"--json", "-s", "8x6", "-o", "out"};
    args.insert(args.end(), c.begin(), c.end());
    ToolRun r = run(args);
    EXPECT_EQ(r.exit_code, 0) << c[0] << " " << c[1] << ": " << r.err;
    EXPECT_EQ(r.out, "") << c[1];
    EXPECT_EQ(r.err, "") << c[1];
    EXPECT_FALSE(exists("out/a.jpg"));
  }
}

TEST_F(BatchLists, JsonRecordsAreAllThatStandardOutputHolds) {
  put_ppm("good.ppm", 40, 30);
  put_text("broken.ppm", "P6\nnonsense");
  put_ppm("blocked.ppm");
  // A folder where the output of blocked.ppm would go: its write fails.
  fs::create_directories(dir.file("out/blocked.jpg/inside"));
  struct Case {
    Args args;
    int exit_code;
    std::vector<std::string> records;
  } cases[] = {
      {{"-s", "8x6", "-o", "out", "good.ppm", "broken.ppm", "blocked.ppm"},
       1,
       {R"({"input":"good.ppm","output":"out/good.jpg","width":8,"height":6,"format":"JPEG",)"
        R"("status":"written","reason":null})",
        R"({"input":"broken.ppm","output":"out/broken.jpg","width":null,"height":null,)"
        R"("format":null,"status":"not-loaded","reason":"pnm: bad width"})",
        R"({"input":"blocked.ppm","output":"out/blocked.jpg","width":null,"height":null,)"
        R"("format":null,"status":"not-written","reason":)"}},
      {{"-s", "65500x65500", "-o", "big", "good.ppm"},
       1,
       {R"({"input":"good.ppm","output":"big/good.jpg","width":null,"height":null,"format":null,)"
        R"("status":"not-resized","reason":"an output of 65500 x 65500 is more than the )"
        R"x(picture limit of 256 megapixels (--max-megapixels)"})x"}},
      {{"--info", "good.ppm", "broken.ppm"},
       1,
       {R"({"input":"good.ppm","output":null,"width":40,"height":30,"format":"PNM",)"
        R"("status":"described","reason":null})",
        R"({"input":"broken.ppm","output":null,"width":null,"height":null,"format":null,)"
        R"("status":"not-loaded","reason":"pnm: bad width"})"}},
  };
  for (const Case& c : cases) {
    Args args{"--json", "-j", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1];
    // Each failure is told once, in its record: nothing on standard error.
    EXPECT_EQ(r.err, "") << c.args[1];
    std::vector<std::string> got = lines_of(r.out);
    ASSERT_EQ(got.size(), c.records.size()) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    for (size_t i = 0; i < got.size(); ++i) {
      // A record given in part is the start of the line (the writer's words vary by system).
      EXPECT_EQ(got[i].rfind(c.records[i], 0), 0u) << got[i];
      EXPECT_EQ(got[i].back(), '}') << got[i];
    }
  }
}

TEST_F(BatchLists, PartsOfOneListWriteEveryFileOnceAndRefuseClashesAcrossParts) {
  std::string list;
  for (int i = 0; i < 24; ++i) list += put_ppm("in/p" + std::to_string(i) + ".ppm") + "\n";
  put_text("list.txt", list);
  std::map<std::string, int> written;
  for (const char* part : {"1/3", "2/3", "3/3"}) {
    ToolRun r =
        run({"--json", "-s", "8x6", "-o", "out", "--files-from", "list.txt", "--shard", part});
    ASSERT_EQ(r.exit_code, 0) << part << ": " << r.err;
    EXPECT_LT(lines_of(r.out).size(), 24u) << part << " did more than its part";
    for (const std::string& line : lines_of(r.out)) {
      EXPECT_EQ(field(line, "status"), "written") << line;
      written[field(line, "input")]++;
    }
  }
  EXPECT_EQ(written.size(), 24u);
  for (auto [input, times] : written) EXPECT_EQ(times, 1) << input;
  EXPECT_EQ(names_in(dir.file("out")).size(), 24u);

  // Two files of one name in different parts would write one output: every part refuses the
  // list, also the parts that hold neither of them.
  std::string a = "x/same.ppm", b;
  for (int i = 0; b.empty(); ++i) {
    std::string candidate = "y";
    candidate += std::to_string(i);
    candidate += "/same.ppm";
    if (velmora::batch::shard_of(candidate, 3) != velmora::batch::shard_of(a, 3)) b = candidate;
  }
  put_ppm(a);
  put_ppm(b);
  put_text("clash.txt", list + a + "\n" + b + "\n");
  for (const char* part : {"1/3", "2/3", "3/3"}) {
    ToolRun r = run({"-s", "8x6", "-o", "clash", "--files-from", "clash.txt", "--shard", part});
    EXPECT_EQ(r.exit_code, 2) << part;
    EXPECT_NE(r.err.find("'" + a + "' and '" + b + "' would both be written to 'clash/same.jpg'"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists("clash")) << part;
  }
}

}  // namespace
}  // namespace velmora::test
