// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG files, decoded with libjpeg from memory at full size: accurate integer inverse DCT, fancy
// upsampling, no inter-block smoothing, no colour quantisation; baseline and progressive alike.
// Three departures from that, all asked for by the caller's LoadOptions and off by default:
// - with a decode hint, the picture is decoded at the smallest of the scales 1/8, 1/4 and 1/2
//   (libjpeg's DCT scaling) that still leaves at least kHintMargin times the hinted size in each
//   direction;
// - with apply_orientation, the rows are placed where the EXIF orientation puts them while they
//   are decoded (straight into their rows, bottom-up for 3 and 4 and mirrored there for 2 and 3;
//   through a strip of 256 rows for the quarter turns), so the raster comes out upright and no
//   second pass is needed;
// - with convert_to_srgb, an embedded RGB profile is converted to sRGB as the rows are decoded,
//   while they are in the cache, instead of in a pass over the whole raster afterwards.
// Every picture comes out as opaque 24-bit RGB. libjpeg spreads gray to R = G = B itself;
// four-component files (CMYK, and YCCK which libjpeg turns into CMYK) are converted here, row by
// row: with convert_to_srgb through their own CMYK profile or the program's (colour_cmyk.h),
// otherwise, or when neither can be used, by the formula of cmyk_row_to_rgb.
//
// Warnings are ignored, so a file whose data ends early loads with the rest of the picture as
// libjpeg completes it; a fatal error fails the load with "jpeg: " and libjpeg's message.
//
// libjpeg reports fatal errors by longjmp (jpeg_errors.h). The functions that call setjmp
// (read_header, read_pixels) hold only plain data, and nothing is thrown while libjpeg is on the
// stack: the failure is recorded in the JpegJob, libjpeg's object is destroyed by JpegJobGuard,
// and the error is thrown from decode_jpeg.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "picture/checked.h"
#include "picture/decode_hint.h"
#include "picture/colour_cmyk.h"
#include "picture/colour_profile.h"
#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/jpeg_errors.h"
#include "picture/jpeg_markers.h"
#include "picture/load_budget.h"
#include "picture/metadata.h"
#include "picture/orientation.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "jpeg";

// A progressive file may repeat scans without end, each of which costs a pass over the blocks of
// its components; real files have a dozen or so, which pass over every block of the frame about
// five times. A file may read at most kMaxFramePasses times the frame's blocks (or
// kMinScanBlocks, for small pictures) in all its scans, and at most kMaxScans scans.
constexpr int kMaxScans = 1000;
constexpr uint64_t kMaxFramePasses = 16;
constexpr uint64_t kMinScanBlocks = uint64_t{1} << 20;
// Rows handed to libjpeg per call: enough for one iMCU row of any sampling.
constexpr int kRowsPerCall = 16;
// Rows decoded into the strip before a quarter turn places them: each becomes a run of this many
// pixels in every row of the result, and the longer the runs, the fewer times each row's memory
// is visited (256 rows: 768 bytes a run, written as whole cache lines; a strip of a 4000-pixel
// photo is then 3 MB, which the last-level cache holds). Measured: 64 rows cost the decode 31 %
// more, 256 rows 26 %, 512 no less.
constexpr int kStripRows = 256;
// The reduced scales, in eighths, smallest first. libjpeg-turbo has SIMD inverse transforms for
// these; 3/8, 5/8, 6/8 and 7/8 run plain C transforms and decode a photo more slowly than 1/2
// does (bench_decode_scales), so they are never chosen.
constexpr unsigned kReducedEighths[] = {1, 2, 4};

// Everything the libjpeg frames see, as plain data: a longjmp out of them skips no destructor.
struct JpegJob {
  jpeg_decompress_struct cinfo;
  JpegErrorManager errors;
  jpeg_progress_mgr progress;
  bool created;
  // The scans read so far and the blocks they covered, against the file's allowance.
  int counted_scan;
  uint64_t scan_blocks;
  uint64_t max_scan_blocks;
  // A failure found here rather than by libjpeg: its message, in place of libjpeg's.
  const char* own_message;
  // From the header.
  JDIMENSION width;
  JDIMENSION height;
  bool grayscale;
  bool cmyk;
  bool inverted_cmyk;
  // The EXIF orientation (1 to 8) the rows are placed by; 1 places them as stored.
  int orientation;
  // For the quarter turns (5 to 8): a pass of rows of WIDTH RGB pixels from libjpeg's pool.
  uint8_t* strip;
  // When the picture's profile is converted to sRGB as the rows are decoded: the conversion
  // (owned by decode_jpeg, which outlives the libjpeg frames). Converting never throws.
  const SrgbConverter* colour;
  // For CMYK: the conversion of its inks to sRGB (owned by decode_jpeg), or null for the formula.
  const SrgbTransform* inks;
  // The caller's stop flag (LoadOptions::stop), or null.
  const std::atomic<bool>* stop;
  bool stopped;
};

// libjpeg's progress monitor, called for every call that reads rows and for every row of blocks a
// multi-scan file consumes: it counts the scans and answers a caller that asked the load to stop.
extern "C" void jpeg_count_scans(j_common_ptr info) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(info);
  auto* job = static_cast<JpegJob*>(cinfo->client_data);
  if (job->stop && job->stop->load(std::memory_order_relaxed)) {
    job->stopped = true;
    ERREXIT(cinfo, JERR_NOT_COMPILED);
  }
  if (cinfo->input_scan_number == job->counted_scan) return;
  job->counted_scan = cinfo->input_scan_number;
  for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    const jpeg_component_info* c = cinfo->cur_comp_info[i];
    if (c) job->scan_blocks += uint64_t(c->width_in_blocks) * uint64_t(c->height_in_blocks);
  }
  if (cinfo->input_scan_number > kMaxScans || job->scan_blocks > job->max_scan_blocks) {
    job->own_message = "too many scans";
    ERREXIT(cinfo, JERR_NOT_COMPILED);
  }
}

// Reads the markers up to the first scan and chooses the output colour space. False on a fatal
// libjpeg error.
bool read_header(JpegJob* job, const uint8_t* data, size_t size, size_t max_memory) {
  if (setjmp(job->errors.jump)) return false;
  jpeg_decompress_struct* cinfo = &job->cinfo;
  jpeg_create_decompress(cinfo);
  job->created = true;
  cinfo->client_data = job;
  // Reading the markers needs only tables; the bound for the picture is set once its size is known.
  cinfo->mem->max_memory_to_use = long(max_memory);
  job->progress.progress_monitor = jpeg_count_scans;
  cinfo->progress = &job->progress;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  keep_metadata_markers(cinfo);
  jpeg_read_header(cinfo, TRUE);

  job->grayscale = cinfo->jpeg_color_space == JCS_GRAYSCALE;
  job->cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  // Adobe's writers, the source of nearly all CMYK files, store the inks inverted (0 = full ink)
  // and say so with their APP14 marker.
  job->inverted_cmyk = job->cmyk && cinfo->saw_Adobe_marker;
  cinfo->out_color_space = job->cmyk ? JCS_CMYK : JCS_RGB;
  cinfo->scale_num = 1;
  cinfo->scale_denom = 1;
  cinfo->dct_method = JDCT_ISLOW;
  cinfo->do_fancy_upsampling = TRUE;
  cinfo->do_block_smoothing = FALSE;
  cinfo->quantize_colors = FALSE;
  jpeg_calc_output_dimensions(cinfo);
  job->width = cinfo->output_width;
  job->height = cinfo->output_height;
  return true;
}

// The smallest reduced scale (in eighths) whose output of a W x H frame holds HINT, read as
// stored; 8 (the full size) when none does or when there is no hint.
unsigned hinted_eighths(JDIMENSION w, JDIMENSION h, DecodeHint hint) {
  for (unsigned n : kReducedEighths) {
    // libjpeg's output sides: the frame's, times N/8, rounded up.
    if (holds_hint((int64_t(w) * n + 7) / 8, (int64_t(h) * n + 7) / 8, hint)) return n;
  }
  return 8;
}

// Asks libjpeg for its output at N/8 of the frame's size. False on a fatal libjpeg error.
bool set_scale(JpegJob* job, unsigned eighths) {
  if (setjmp(job->errors.jump)) return false;
  jpeg_decompress_struct* cinfo = &job->cinfo;
  cinfo->scale_num = eighths;
  cinfo->scale_denom = 8;
  jpeg_calc_output_dimensions(cinfo);
  job->width = cinfo->output_width;
  job->height = cinfo->output_height;
  return true;
}

inline uint8_t scale_by(unsigned a, unsigned b) { return uint8_t((a * b + 127) / 255); }

// One row of CMYK samples to RGB: R = C' * K' / 255 and so on, where C' and K' are the amounts of
// light left (255 - ink); inverted files store exactly those.
void cmyk_row_to_rgb(const uint8_t* cmyk, uint8_t* rgb, JDIMENSION width, bool inverted) {
  const unsigned flip = inverted ? 0 : 255;
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = cmyk[3] ^ flip;
    rgb[0] = scale_by(cmyk[0] ^ flip, k);
    rgb[1] = scale_by(cmyk[1] ^ flip, k);
    rgb[2] = scale_by(cmyk[2] ^ flip, k);
  }
}

// Decodes every row into the raster (PIXELS, STRIDE bytes a row), each where the job's orientation
// puts it. False on a fatal libjpeg error.
bool read_pixels(JpegJob* job, uint8_t* pixels, size_t stride) {
  if (setjmp(job->errors.jump)) return false;
  jpeg_decompress_struct* cinfo = &job->cinfo;
  jpeg_start_decompress(cinfo);
  const int expected_components = job->cmyk ? 4 : 3;
  if (cinfo->output_width != job->width || cinfo->output_height != job->height ||
      cinfo->output_components != expected_components) {
    job->own_message = "unexpected output layout";
    ERREXIT(cinfo, JERR_NOT_COMPILED);
  }
  const auto common = reinterpret_cast<j_common_ptr>(cinfo);
  // The quarter turns go through the strip; the other orientations take the rows straight into
  // their rows of the raster (bottom-up for 3 and 4), mirrored there for 2 and 3 while they are
  // in the cache.
  const int o = job->orientation;
  const bool via_strip = swaps_sides(o);
  const bool bottom_up = o == 3 || o == 4;
  const bool mirrored = o == 2 || o == 3;
  const JDIMENSION per_pass = std::min(job->height, JDIMENSION(via_strip ? kStripRows : kRowsPerCall));
  // Four samples a pixel for a pass of rows, from libjpeg's pool, freed with the object.
  JSAMPARRAY cmyk_rows = nullptr;
  if (job->cmyk) {
    cmyk_rows = (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, job->width * 4, per_pass);
  }
  const size_t strip_stride = size_t(job->width) * 3;
  if (via_strip) {
    job->strip = static_cast<uint8_t*>(
        (*cinfo->mem->alloc_large)(common, JPOOL_IMAGE, strip_stride * per_pass));
  }
  const int32_t w = int32_t(job->width);
  const int32_t h = int32_t(job->height);
  JSAMPROW rows[kStripRows];
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION first = cinfo->output_scanline;
    JDIMENSION count = cinfo->output_height - first;
    if (count > per_pass) count = per_pass;
    for (JDIMENSION i = 0; i < count; ++i) {
      const JDIMENSION y = first + i;
      rows[i] = via_strip ? job->strip + size_t(i) * strip_stride
                          : pixels + size_t(bottom_up ? job->height - 1 - y : y) * stride;
    }
    JSAMPARRAY into = job->cmyk ? cmyk_rows : rows;
    JDIMENSION got = 0;
    while (got < count) {
      const JDIMENSION n = jpeg_read_scanlines(cinfo, into + got, count - got);
      if (n == 0) break;
      got += n;
    }
    if (job->cmyk) {
      for (JDIMENSION i = 0; i < got; ++i) {
        if (job->inks) {
          job->inks->convert(cmyk_rows[i], rows[i], job->width);
        } else {
          cmyk_row_to_rgb(cmyk_rows[i], rows[i], job->width, job->inverted_cmyk);
        }
      }
    }
    // Converted while the rows are still in the cache, before they are moved.
    if (job->colour && got > 0) {
      // The pass's rows lie one after the other: in the strip, or in the raster going down or up.
      uint8_t* start = via_strip ? job->strip : bottom_up ? rows[got - 1] : rows[0];
      job->colour->convert(start, size_t(got) * job->width);
    }
    if (mirrored) {
      for (JDIMENSION i = 0; i < got; ++i) mirror_row(rows[i], w, 3);
    }
    if (via_strip && got > 0) {
      place_oriented_strip(job->strip, strip_stride, int32_t(first), int32_t(got), w, h, 3, o,
                           pixels);
    }
    if (got < count) break;
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

// Destroys libjpeg's object on every path out of decode_jpeg.
struct JpegJobGuard {
  JpegJob* job;
  ~JpegJobGuard() {
    if (job->created) jpeg_destroy_decompress(&job->cinfo);
  }
};

[[noreturn]] void throw_failure(const JpegJob& job) {
  if (job.stopped) throw ELoadStopped();
  if (job.own_message) throw_invalid(kFormat, job.own_message);
  // Past the bound set on its memory libjpeg asks for a backing store, which this build has not.
  if (job.errors.pub.msg_code == JERR_OUT_OF_MEMORY ||
      job.errors.pub.msg_code == JERR_NO_BACKING_STORE) {
    throw_out_of_memory(kFormat, job.errors.message);
  }
  throw_invalid(kFormat, job.errors.message);
}

}  // namespace

Raster decode_jpeg(ByteView data, const LoadOptions& options) {
  JpegJob job;
  std::memset(&job, 0, sizeof job);
  job.max_scan_blocks = UINT64_MAX;  // until the frame's size is known
  job.stop = options.stop;
  install_jpeg_errors(reinterpret_cast<j_common_ptr>(&job.cinfo), &job.errors);
  JpegJobGuard guard{&job};

  // libjpeg's own buffers (a progressive file keeps every coefficient: about as much as the
  // raster for colour subsampled files, twice as much for others) stay within a small multiple
  // of the raster; past it, the load fails. (0 would mean no bound at all to libjpeg.)
  LoadBudget budget(options, kFormat);
  if (!read_header(&job, data.data(), data.size(), LoadBudget::kWorkingFloor)) throw_failure(job);
  if (job.width > JDIMENSION(INT32_MAX) || job.height > JDIMENSION(INT32_MAX)) {
    throw_invalid(kFormat, "size too large");
  }
  PictureMetadata metadata;
  read_jpeg_metadata(&job.cinfo, metadata);
  // The orientation the rows are placed by, and the sides of the picture as seen.
  job.orientation = 1;
  if (options.apply_orientation) {
    read_orientation(metadata);
    if (metadata.orientation >= 2 && metadata.orientation <= 8) job.orientation = metadata.orientation;
  }
  const bool swapped = swaps_sides(job.orientation);
  const int32_t full_w = int32_t(job.width);
  const int32_t full_h = int32_t(job.height);
  const DecodeHint hint = stored_hint(options, full_w, full_h, swapped);
  const unsigned eighths = hinted_eighths(job.width, job.height, hint);
  if (eighths != 8 && !set_scale(&job, eighths)) throw_failure(job);
  const int32_t w = int32_t(job.width);
  const int32_t h = int32_t(job.height);
  Raster img = budget.allocate_reduced(uint64_t(full_w), uint64_t(full_h), swapped ? h : w,
                                       swapped ? w : h, PixelFormat::kRgb24);
  // A progressive file keeps the coefficients of the whole frame at any scale: the allowance is
  // that of the full-size raster.
  const size_t full_bytes =
      checked_size_mul(checked_size_mul(size_t(full_w), size_t(full_h), kFormat), 3, kFormat);
  const size_t working = std::min(LoadBudget::working_allowance(full_bytes), size_t(LONG_MAX));
  job.cinfo.mem->max_memory_to_use = long(working);
  uint64_t frame_blocks = 0;
  for (int i = 0; i < job.cinfo.num_components; ++i) {
    const jpeg_component_info& c = job.cinfo.comp_info[i];
    frame_blocks += uint64_t(c.width_in_blocks) * uint64_t(c.height_in_blocks);
  }
  job.max_scan_blocks = std::max(frame_blocks * kMaxFramePasses, kMinScanBlocks);
  img.bits_per_pixel = job.grayscale ? 8 : 24;
  // A profile asked to be converted is converted here, row by row, when it can be converted in
  // place (RGB profiles); the step after decoding then finds no profile, as after its own
  // conversion. Others (gray, CMYK) are left to that step.
  std::unique_ptr<SrgbConverter> colour;
  std::unique_ptr<SrgbTransform> inks;
  if (job.cmyk) {
    metadata.cmyk = CmykRendering::kFormula;
    if (options.convert_to_srgb) {
      inks = cmyk_to_srgb(metadata.icc_profile, job.inverted_cmyk, options.intent, &metadata.cmyk);
      job.inks = inks.get();
    }
    // The profile describes inks, which the raster no longer holds: no step after this may take
    // it for the RGB's (nor an output carry it).
    metadata.icc_profile.clear();
    metadata.icc_profile.shrink_to_fit();
  } else if (options.convert_to_srgb && !metadata.icc_profile.empty()) {
    const std::vector<uint8_t>& profile = metadata.icc_profile;
    colour = SrgbConverter::create(ByteView(profile.data(), profile.size()), options.intent, 3);
    job.colour = colour.get();
  }
  img.metadata = std::move(metadata);
  if (job.orientation != 1) {
    // Upright already: the steps after decoding must not turn it again.
    img.metadata.orientation = 1;
    img.metadata.orientation_applied = true;
  }
  // Large pages behind the raster were asked for when its buffer was allocated (PixelBuffer).
  if (img.empty()) return img;
  if (!read_pixels(&job, img.pixels.data(), img.stride())) throw_failure(job);
  if (colour) {
    img.metadata.icc_profile.clear();
    img.metadata.icc_profile.shrink_to_fit();
  }
  return img;
}

}  // namespace velmora
