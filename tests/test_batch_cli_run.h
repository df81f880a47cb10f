// SPDX-License-Identifier: GPL-3.0-or-later
// Running the built velmora-batch as a process, as a script would, for the tests of the tool.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "picture/raster.h"
#include "tests/support/test_support.h"

namespace velmora::test {

struct ToolRun {
  int exit_code = -1;  // -1 when it ended by a signal
  int signal = 0;      // the signal that ended it, 0 for an ordinary exit
  std::string out;
  std::string err;
};

// Starts velmora-batch with ARGS in the folder CWD, its standard output and error going to the
// files OUT_PATH and ERR_PATH, its standard input read from IN_PATH. Returns the process id.
pid_t start_tool(const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& out_path, const std::string& err_path,
                 const std::string& in_path = "/dev/null");

// Waits for PID; fills exit_code and signal.
void wait_tool(pid_t pid, ToolRun* run);

// Runs velmora-batch with ARGS in CWD and waits for it.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& cwd);

// The same with INPUT on its standard input.
ToolRun run_tool_with_input(const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& input);

// A binary PPM (P6) file of PIXELS (3 channels).
Bytes make_ppm(const RawPixels& pixels);

// The width and height in the header of the JPEG file at PATH (read with libjpeg); false when it
// is no JPEG file.
bool jpeg_size(const std::string& path, int* width, int* height);

// An icon file (ICO) with one 32-bit image of each size in SIDES, in that order; image K filled
// with the grey level 10 * (K + 1).
Bytes make_ico(const std::vector<int>& sides);

// The file names in DIR, sorted; hidden ones (the safe writer's temporaries) included.
std::vector<std::string> names_in(const std::string& dir);

// Whether NAME is one of the safe writer's temporary files.
bool is_temporary_name(const std::string& name);

// What the window's batch writes for the file at INPUT and the target WIDTH x HEIGHT: the
// picture layer's load, resize_picture into a second holder, its JPEG form at QUALITY, saved to
// OUTPUT.
void window_batch_write(const std::string& input, const std::string& output, int32_t width,
                        int32_t height, int quality = 75);

}  // namespace velmora::test
