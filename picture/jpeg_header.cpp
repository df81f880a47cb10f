// SPDX-License-Identifier: GPL-3.0-or-later
// A JPEG file's header: libjpeg reads the markers up to the first scan, which give the frame's
// size and colour space; EXIF and the ICC profile come from the markers it kept on the way.
#include <cstdio>

#include <jpeglib.h>

#include "picture/errors.h"
#include "picture/exif_orientation.h"
#include "picture/header.h"
#include "picture/jpeg_errors.h"
#include "picture/jpeg_markers.h"
#include "picture/load_budget.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "jpeg";

// The setjmp frame of the header read: nothing with a destructor lives across it.
struct JpegHeaderFrame {
  jpeg_decompress_struct cinfo;
  JpegErrorManager errors;
  bool created = false;
};

// Reads the markers up to the first scan. False on a fatal libjpeg error.
bool read_markers(JpegHeaderFrame* frame, const uint8_t* data, size_t size) {
  install_jpeg_errors(reinterpret_cast<j_common_ptr>(&frame->cinfo), &frame->errors);
  if (setjmp(frame->errors.jump)) return false;
  jpeg_create_decompress(&frame->cinfo);
  frame->created = true;
  // Tables only: nothing of the picture's size is allocated by a header read.
  frame->cinfo.mem->max_memory_to_use = long{16} << 20;
  jpeg_mem_src(&frame->cinfo, data, static_cast<unsigned long>(size));
  keep_metadata_markers(&frame->cinfo);
  jpeg_read_header(&frame->cinfo, TRUE);
  return true;
}

struct FrameEnd {
  JpegHeaderFrame* frame;
  ~FrameEnd() {
    if (frame->created) jpeg_destroy_decompress(&frame->cinfo);
  }
};

}  // namespace

PictureHeader read_jpeg_header(ByteView data, const LoadOptions& options) {
  JpegHeaderFrame frame{};
  FrameEnd end{&frame};
  if (!read_markers(&frame, data.data(), data.size())) {
    throw_invalid(kFormat, frame.errors.message);
  }
  const jpeg_decompress_struct& cinfo = frame.cinfo;
  PictureHeader h;
  h.width = int32_t(cinfo.image_width);
  h.height = int32_t(cinfo.image_height);
  LoadBudget(options, kFormat).admit(cinfo.image_width, cinfo.image_height);
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: h.colour = ColourModel::kGray; break;
    case JCS_CMYK:
    case JCS_YCCK: h.colour = ColourModel::kCmyk; break;
    default: h.colour = ColourModel::kRgb; break;
  }
  h.bits_per_sample = cinfo.data_precision;
  PictureMetadata metadata;
  read_jpeg_metadata(&frame.cinfo, metadata);
  h.has_profile = !metadata.icc_profile.empty();
  h.orientation = exif_orientation(metadata.exif);
  h.exif = std::move(metadata.exif);
  return h;
}

}  // namespace velmora
