// SPDX-License-Identifier: GPL-3.0-or-later
// Where the tool's own messages go, and how they look on a terminal. The libraries the tool
// decodes and encodes with print on standard error now and then (libjxl says "missing input" for
// a cut file), which would break --json's promise that each file's outcome is in its record and
// nowhere else: standard error is kept for the tool's own messages under another descriptor, and
// descriptor 2, which every library writes to, goes to /dev/null for every thread of the process.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace velmora::batch {

// Keeps the process's standard error for the tool's messages and sends what anything else writes
// to descriptor 2 to /dev/null. Call once, first thing in main, before any thread starts. When
// the descriptors cannot be had, standard error stays as it was.
void keep_standard_error_for_messages();

// The stream of the tool's messages: the kept standard error (stderr before the call above).
std::FILE* message_stream();

// TEXT as it can be shown on a terminal: control characters (C0, DEL and C1) and bytes that are
// not UTF-8 written as "\xHH", so that a file name cannot move the cursor, clear the screen or
// set the window's title; everything else (UTF-8 letters included) as it is.
std::string escape_controls(std::string_view text);

// TEXT for the stream F: escaped when F is a terminal, as it is otherwise (for a script that
// reads the names back).
std::string for_stream(std::FILE* f, std::string_view text);

}  // namespace velmora::batch
