// SPDX-License-Identifier: GPL-3.0-or-later
// libpng's error handling, for the PNG decoder and encoder alike. libpng reports a fatal error by
// calling its error function, which must not return: here it keeps the message and jumps back to
// the setjmp of the frame that called libpng. Rules for that frame: it holds plain data only (a
// longjmp skips destructors), and nothing is thrown while libpng is on the stack.
#pragma once

#include <png.h>

#include <cstdio>

namespace velmora {

// The error function of a libpng structure whose error pointer is a JOB of plain data with a
// character array `message`: the message goes there, cut to fit, and libpng jumps back.
template <typename Job>
void png_keep_error_and_jump(png_structp png, png_const_charp message) {
  Job* job = static_cast<Job*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message ? message : "error");
  png_longjmp(png, 1);
}

}  // namespace velmora
