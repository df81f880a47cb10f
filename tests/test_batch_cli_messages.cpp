// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-batch's messages: standard error holds the tool's own lines and nothing a library
// prints, and a file name cannot take over the terminal it is shown on.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "batch/messages.h"
#include "tests/support/test_support.h"
#include "tests/test_batch_cli_run.h"

namespace velmora::test {
namespace {

// The first bytes of a JPEG XL codestream, cut in its header: libjxl prints "missing input" on
// standard error for it.
const Bytes kCutJxl = {0xff, 0x0a, 0xfa, 0x7f, 0x01, 0x90, 0x08, 0x06, 0x01, 0x00, 0x48, 0x01, 0x00};

TEST(BatchMessages, NoLibraryWritesToStandardError) {
  TempDir dir;
  write_file(dir.file("cut.jxl"), kCutJxl);
  write_file(dir.file("good.ppm"), make_ppm(photo_like(16, 16)));
  const ToolRun json = run_tool({"-s", "8x8", "--json", "-j", "2", "-o", "out", "cut.jxl",
                                 "good.ppm"}, dir.path().string());
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.err, "");
  EXPECT_NE(json.out.find("\"reason\":\"jxl: "), std::string::npos) << json.out;
  const ToolRun plain = run_tool({"-s", "8x8", "-o", "out2", "cut.jxl"}, dir.path().string());
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_EQ(plain.err.rfind("velmora-batch: cut.jxl: jxl: ", 0), 0u) << plain.err;
  EXPECT_EQ(plain.err.find('\n'), plain.err.size() - 1) << "one line only: " << plain.err;
}

TEST(BatchMessages, ControlCharactersAreEscapedOnATerminalOnly) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"plain.jpg", "plain.jpg"},
      {"a\x1b]0;title\x07\x1b[2Jb.jpg", "a\\x1b]0;title\\x07\\x1b[2Jb.jpg"},
      {"tab\there\nnew", "tab\\x09here\\x0anew"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7"},
      {"c1 \xc2\x9b" "2J", "c1 \\xc2\\x9b2J"},  // CSI as a UTF-8 C1 control
      {"raw \x9b" "2J", "raw \\x9b2J"},          // and as a byte that is no UTF-8
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(batch::escape_controls(c.text), c.shown);
  }

  // On a terminal the text is escaped; in a file or a pipe a script gets the name as it is.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::FILE* terminal = std::fopen(::ptsname(master), "w");
  ASSERT_NE(terminal, nullptr);
  EXPECT_EQ(batch::for_stream(terminal, "a\x1b[2J"), "a\\x1b[2J");
  std::fclose(terminal);
  ::close(master);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(batch::for_stream(file, "a\x1b[2J"), "a\x1b[2J");
  std::fclose(file);

  TempDir dir;
  const std::string name = "a\x1b[2Jb.jpg";
  write_file(dir.file(name), Bytes{'x'});
  const ToolRun run = run_tool({"-s", "8x8", "-o", "out", name}, dir.path().string());
  EXPECT_EQ(run.err.rfind("velmora-batch: " + name + ": ", 0), 0u) << run.err;
}

}  // namespace
}  // namespace velmora::test
