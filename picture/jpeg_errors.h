// SPDX-License-Identifier: GPL-3.0-or-later
// libjpeg's error handling in one place. libjpeg reports a fatal error by calling error_exit,
// which must not return; here it jumps back to the setjmp of the frame that called libjpeg.
// Rules for that frame: no C++ object with a destructor is alive across the setjmp, and no
// exception is thrown while a libjpeg frame is on the stack. Warnings are ignored, so a file
// whose data ends early still decodes as far as libjpeg completes it.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace velmora {

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Installs MANAGER as the error manager of INFO (a compress or decompress object, before its
// jpeg_create_*): fatal errors format their message into manager->message and longjmp to
// manager->jump; warnings and trace messages are dropped.
void install_jpeg_errors(j_common_ptr info, JpegErrorManager* manager);

}  // namespace velmora
