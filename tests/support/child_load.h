// SPDX-License-Identifier: GPL-3.0-or-later
// A file loaded as the program loads it, in a child process of its own with a limit on its
// address space and its time, so that a test can watch what a hostile file costs (and survive a
// load that would take the machine) without the test process itself paying.
#pragma once

#include <sys/resource.h>

#include <string>

#include "picture/raster.h"

namespace velmora::test {

struct ChildOutcome {
  bool exited = false;   // ended by itself, not by a signal
  int exit_code = -1;    // 0: the load failed with a picture-layer error; 1: it loaded
  std::string message;   // the error's text
  double seconds = 0;
};

// Loads PATH with OPTIONS in a child limited to ADDRESS_SPACE bytes (not in a sanitizer build,
// which reserves more address space than any such limit for its own bookkeeping) and ended by
// SIGALRM after ALARM_SECONDS, so that a load that hangs ends the child instead of the test run.
ChildOutcome load_in_child(const std::string& path, const LoadOptions& options,
                           rlim_t address_space, unsigned alarm_seconds);

}  // namespace velmora::test
