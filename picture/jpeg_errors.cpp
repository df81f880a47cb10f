// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/jpeg_errors.h"

namespace velmora {
namespace {

// Formats the fatal message into manager->message, then longjmps to the caller's setjmp, which
// returns 1; error_exit must never return to libjpeg.
extern "C" void jpeg_error_exit_jump(j_common_ptr info) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

// Warnings and trace output are dropped, so a truncated file is not fatal.
extern "C" void jpeg_emit_nothing(j_common_ptr, int) {}
extern "C" void jpeg_output_nothing(j_common_ptr) {}

}  // namespace

void install_jpeg_errors(j_common_ptr info, JpegErrorManager* manager) {
  info->err = jpeg_std_error(&manager->pub);
  manager->pub.error_exit = jpeg_error_exit_jump;
  manager->pub.emit_message = jpeg_emit_nothing;
  manager->pub.output_message = jpeg_output_nothing;
  manager->message[0] = '\0';
}

}  // namespace velmora
