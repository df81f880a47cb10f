// JPEG files, decoded with libjpeg from memory at full size: accurate integer inverse DCT, fancy
// upsampling, no inter-block smoothing, no colour quantisation; baseline and progressive alike.
// Every picture comes out as opaque 24-bit RGB. libjpeg spreads gray to R = G = B itself;
// four-component files (CMYK, and YCCK which libjpeg turns into CMYK) are converted here, row by
// row (see cmyk_row_to_rgb).
//
// Warnings are ignored, so a file whose data ends early loads with the rest of the picture as
// libjpeg completes it; a fatal error fails the load with "jpeg: " and libjpeg's message.
//
// libjpeg reports fatal errors by longjmp (jpeg_errors.h). The functions that call setjmp
// (read_header, read_pixels) hold only plain data, and nothing is thrown while libjpeg is on the
// stack: the failure is recorded in the JpegJob, libjpeg's object is destroyed by JpegJobGuard,
// and the error is thrown from decode_jpeg.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/jpeg_errors.h"
#include "picture/jpeg_markers.h"
#include "picture/load_budget.h"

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
};

extern "C" void jpeg_count_scans(j_common_ptr info) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(info);
  auto* job = static_cast<JpegJob*>(cinfo->client_data);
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

// Decodes every row into the raster (PIXELS, STRIDE bytes a row). False on a fatal libjpeg error.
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
  if (job->cmyk) {
    // One row of four samples, from libjpeg's pool, freed with the object.
    JSAMPARRAY buffer =
        (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                    job->width * 4, 1);
    while (cinfo->output_scanline < cinfo->output_height) {
      uint8_t* out = pixels + size_t(cinfo->output_scanline) * stride;
      if (jpeg_read_scanlines(cinfo, buffer, 1) != 1) break;
      cmyk_row_to_rgb(buffer[0], out, job->width, job->inverted_cmyk);
    }
  } else {
    JSAMPROW rows[kRowsPerCall];
    while (cinfo->output_scanline < cinfo->output_height) {
      const JDIMENSION first = cinfo->output_scanline;
      JDIMENSION count = cinfo->output_height - first;
      if (count > JDIMENSION(kRowsPerCall)) count = kRowsPerCall;
      for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + size_t(first + i) * stride;
      if (jpeg_read_scanlines(cinfo, rows, count) == 0) break;
    }
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

// Below this the advice is not worth a system call (and the raster may come from the heap).
constexpr size_t kLargeRaster = size_t{4} << 20;

// Asks for huge pages behind a large raster before the first row is written. Filling a fresh
// 12-megapixel raster through 4 KB pages costs about 9000 page faults, a fifth of the decode;
// with 2 MB pages it costs a few dozen. Only advice: where the system declines, nothing changes.
void advise_huge_pages(uint8_t* pixels, size_t size) {
  if (size < kLargeRaster) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(pixels) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(pixels) + size) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Destroys libjpeg's object on every path out of decode_jpeg.
struct JpegJobGuard {
  JpegJob* job;
  ~JpegJobGuard() {
    if (job->created) jpeg_destroy_decompress(&job->cinfo);
  }
};

[[noreturn]] void throw_failure(const JpegJob& job) {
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
  Raster img = budget.allocate(int32_t(job.width), int32_t(job.height), PixelFormat::kRgb24);
  const size_t working = std::min(LoadBudget::working_allowance(img.pixels.size()), size_t(LONG_MAX));
  job.cinfo.mem->max_memory_to_use = long(working);
  uint64_t frame_blocks = 0;
  for (int i = 0; i < job.cinfo.num_components; ++i) {
    const jpeg_component_info& c = job.cinfo.comp_info[i];
    frame_blocks += uint64_t(c.width_in_blocks) * uint64_t(c.height_in_blocks);
  }
  job.max_scan_blocks = std::max(frame_blocks * kMaxFramePasses, kMinScanBlocks);
  img.bits_per_pixel = job.grayscale ? 8 : 24;
  read_jpeg_metadata(&job.cinfo, img.metadata);
  if (img.empty()) return img;
  advise_huge_pages(img.pixels.data(), img.pixels.size());
  if (!read_pixels(&job, img.pixels.data(), img.stride())) throw_failure(job);
  return img;
}

}  // namespace velmora
