// SPDX-License-Identifier: GPL-3.0-or-later
// PNG files, decoded with libpng from memory. Every colour type and bit depth comes out as 8-bit
// RGB, or RGBA when the file has an alpha channel or a transparency chunk: palettes are expanded,
// gray is spread to R = G = B, 16-bit samples keep their high byte, and alpha stays as stored (no
// gamma or background is applied). Interlaced files are deinterlaced by libpng into the raster.
//
// A CRC mismatch fails the load in every chunk, ancillary ones included (libpng only warns about
// those by default), and so does an unknown critical chunk, before the image data or after it.
// A file that ends before its last chunk fails as well.
//
// libpng reports errors by longjmp. The two functions that call setjmp (read_header and
// read_pixels) hold only plain data, and nothing is thrown while libpng is on the stack: the
// failure is recorded in the PngJob, libpng's structures are freed by PngJobGuard, and the
// error is thrown from decode_png.
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "picture/checked.h"
#include "picture/decoders.h"
#include "picture/load_budget.h"
#include "picture/png_chunks.h"
#include "picture/png_errors.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "png";

// Ancillary chunks libpng may keep in memory (iTXt, sPLT, unknown), and the largest single chunk
// (or decompressed iCCP / iTXt) it will allocate for. Neither matters to the picture; both keep a
// hostile file from making libpng hoard memory: the XMP packet, the one text this decoder reads,
// is among the first few chunks, and a file's text chunks together cost at most kChunkCacheMax
// times kChunkMallocMax.
constexpr png_uint_32 kChunkCacheMax = 8;
constexpr png_alloc_size_t kChunkMallocMax = png_alloc_size_t{8} << 20;
// libpng's default limit on a side (PNG_USER_WIDTH_MAX and PNG_USER_HEIGHT_MAX).
constexpr png_uint_32 kLibpngSideLimit = 1000000;

// Everything the libpng frames see, as plain data: a longjmp out of them skips no destructor.
struct PngJob {
  png_structp png;
  png_infop info;
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool too_large;
  // The caller's stop flag (LoadOptions::stop), or null, and whether the rows ended for it.
  const std::atomic<bool>* stop;
  bool stopped;
  char message[256];
  // From the header.
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  int color_type;
  int interlace;
  int channels;
  bool has_trns;
};

PngJob* job_of(png_structp png) { return static_cast<PngJob*>(png_get_error_ptr(png)); }

// Warnings are dropped, except the one that says a side exceeds the limit set in read_header:
// that file fails as too large, like any other picture over the raster limit.
extern "C" void png_warning_note(png_structp png, png_const_charp message) {
  if (message && std::strstr(message, "exceeds user limit")) job_of(png)->too_large = true;
}

extern "C" void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (length > job->size - job->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, job->data + job->pos, length);
  job->pos += length;
}

// Reads the signature and every chunk up to the first IDAT. False on a libpng error.
bool read_header(PngJob* job, png_uint_32 max_side) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_set_read_fn(job->png, job, png_read_memory);
  png_set_crc_action(job->png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_user_limits(job->png, max_side, max_side);
  png_set_chunk_cache_max(job->png, kChunkCacheMax);
  png_set_chunk_malloc_max(job->png, kChunkMallocMax);
  // Latin-1 text, plain or compressed, carries nothing this decoder reads: passed over (its CRC
  // still checked) without being inflated or kept.
  static constexpr png_byte kUnreadText[] = "tEXt\0zTXt";
  png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, kUnreadText, 2);
  png_read_info(job->png, job->info);
  job->width = png_get_image_width(job->png, job->info);
  job->height = png_get_image_height(job->png, job->info);
  job->bit_depth = png_get_bit_depth(job->png, job->info);
  job->color_type = png_get_color_type(job->png, job->info);
  job->interlace = png_get_interlace_type(job->png, job->info);
  job->channels = png_get_channels(job->png, job->info);
  job->has_trns = png_get_valid(job->png, job->info, PNG_INFO_tRNS) != 0;
  return true;
}

// Sets the transformations to 8-bit RGB(A), decodes every row straight into the raster (PIXELS,
// STRIDE bytes a row, no table of row pointers), and reads the chunks after the image data
// (their CRCs included). False on a libpng error.
bool read_pixels(PngJob* job, uint8_t* pixels, size_t stride) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_structp png = job->png;
  if (job->bit_depth == 16) png_set_strip_16(png);
  if (job->color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (job->color_type == PNG_COLOR_TYPE_GRAY && job->bit_depth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (job->has_trns) png_set_tRNS_to_alpha(png);
  if (job->color_type == PNG_COLOR_TYPE_GRAY || job->color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  // One pass for a plain file, seven for an interlaced one; libpng merges each pass's pixels
  // into the rows it is handed.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, job->info);
  if (png_get_rowbytes(png, job->info) != stride) png_error(png, "unexpected row layout");
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < job->height; ++y) {
      // A caller that no longer wants the picture ends the rows here, outside libpng's calls.
      if (job->stop && job->stop->load(std::memory_order_relaxed)) {
        job->stopped = true;
        return false;
      }
      png_read_row(png, pixels + size_t(y) * stride, nullptr);
    }
  }
  // The chunks after the image data go into the same info: an eXIf or iTXt may stand there.
  png_read_end(png, job->info);
  return true;
}

// What the file says about its picture, from the chunks libpng kept: the ICC profile (iCCP), the
// EXIF block (eXIf) and the XMP packet (the iTXt keyed "XML:com.adobe.xmp"). Only getters run
// here, outside libpng's error frames.
void read_metadata(const PngJob& job, PictureMetadata& metadata) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_size = 0;
  if (png_get_iCCP(job.png, job.info, &name, &compression, &profile, &profile_size) != 0 &&
      profile && profile_size > 0) {
    metadata.icc_profile.assign(profile, profile + profile_size);
  }
  png_bytep exif = nullptr;
  png_uint_32 exif_size = 0;
  if (png_get_eXIf_1(job.png, job.info, &exif_size, &exif) != 0 && exif && exif_size > 0) {
    metadata.exif.assign(exif, exif + exif_size);
  }
  png_textp text = nullptr;
  int count = 0;
  png_get_text(job.png, job.info, &text, &count);
  for (int i = 0; i < count; ++i) {
    if (text[i].key && std::strcmp(text[i].key, "XML:com.adobe.xmp") == 0 && text[i].text) {
      const size_t n = text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length
                                                                         : text[i].text_length;
      metadata.xmp.assign(text[i].text, text[i].text + n);
      break;
    }
  }
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// True when a chunk after the image data is one a decoder must understand (its first letter
// upper case, the PNG standard, 5.4) and this one does not; its type is then put in TYPE_OUT.
// libpng refuses such a chunk before the image data but passes over one after it. The walk stops
// where the chunks stop making sense: libpng reports that damage itself.
bool unknown_critical_after_image(ByteView data, char type_out[5]) {
  constexpr size_t kSignature = 8, kChunkOverhead = 12;
  bool seen_image = false;
  size_t pos = kSignature;
  while (pos <= data.size() && data.size() - pos >= kChunkOverhead) {
    const uint32_t length = be32(data.data() + pos);
    const uint8_t* type = data.data() + pos + 4;
    if (std::memcmp(type, "IEND", 4) == 0) return false;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      seen_image = true;
    } else if (seen_image && (type[0] & 0x20) == 0 && std::memcmp(type, "IHDR", 4) != 0 &&
               std::memcmp(type, "PLTE", 4) != 0) {
      std::memcpy(type_out, type, 4);
      type_out[4] = 0;
      return true;
    }
    if (length > data.size() - pos - kChunkOverhead) return false;
    pos += kChunkOverhead + length;
  }
  return false;
}

// The header as libpng read it, for the image data decoded in png_chunks.cpp. Getters only.
PngImageHeader image_header_of(const PngJob& job) {
  PngImageHeader h;
  h.width = job.width;
  h.height = job.height;
  h.bit_depth = job.bit_depth;
  h.color_type = job.color_type;
  h.interlaced = job.interlace != PNG_INTERLACE_NONE;
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(job.png, job.info, &palette, &entries) != 0 && palette) {
    static_assert(sizeof(png_color) == 3);
    h.palette = reinterpret_cast<const uint8_t*>(palette);
    h.palette_entries = entries;
  }
  png_bytep alpha = nullptr;
  int trns_entries = 0;
  png_color_16p colour = nullptr;
  if (job.has_trns && png_get_tRNS(job.png, job.info, &alpha, &trns_entries, &colour) != 0) {
    h.has_trns = true;
    h.trns_alpha = alpha;
    h.trns_entries = trns_entries;
    if (colour) {
      h.trns_gray = colour->gray;
      h.trns_red = colour->red;
      h.trns_green = colour->green;
      h.trns_blue = colour->blue;
    }
  }
  return h;
}

// Frees libpng's structures on every path out of decode_png.
struct PngJobGuard {
  PngJob* job;
  ~PngJobGuard() {
    if (job->png) png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr);
  }
};

}  // namespace

Raster decode_png(ByteView data, const LoadOptions& options) {
  PngJob job{};
  job.data = data.data();
  job.size = data.size();
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, png_keep_error_and_jump<PngJob>,
                                   png_warning_note);
  if (!job.png) throw_out_of_memory(kFormat);
  PngJobGuard guard{&job};
  job.info = png_create_info_struct(job.png);
  if (!job.info) throw_out_of_memory(kFormat);

  // libpng's own default side limit stays; a side longer than any raster within the limits
  // could hold fails in the header as well, before libpng allocates a row for it.
  LoadBudget budget(options, kFormat);
  const size_t side_limit =
      std::max<size_t>(std::min<uint64_t>(options.max_raster_bytes / 3, options.max_pixels), 1);
  const png_uint_32 max_side = png_uint_32(std::min<size_t>(side_limit, kLibpngSideLimit));
  if (!read_header(&job, max_side)) {
    if (job.too_large) throw_too_large(kFormat);
    throw_invalid(kFormat, job.message);
  }
  char unknown[5];
  if (unknown_critical_after_image(data, unknown)) {
    throw_invalid(kFormat, std::string("unknown critical chunk ") + unknown + " after the image data");
  }

  const bool alpha = job.has_trns || (job.color_type & PNG_COLOR_MASK_ALPHA) != 0;
  if (job.width > uint32_t(INT32_MAX) || job.height > uint32_t(INT32_MAX)) {
    throw_invalid(kFormat, "size too large");
  }
  // libpng has read up to the first IDAT chunk's type. The image data is decoded whole where the
  // file allows it, and by libpng row by row otherwise.
  Raster whole;
  if (job.pos >= 8 &&
      decode_png_image_data(data, job.pos - 8, image_header_of(job), options, kFormat, whole)) {
    try {
      read_metadata(job, whole.metadata);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory(std::string(kFormat) + ": out of memory");
    }
    return whole;
  }
  Raster img = budget.allocate(int32_t(job.width), int32_t(job.height),
                               alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
  img.bits_per_pixel = job.bit_depth * job.channels;
  job.stop = options.stop;
  if (!read_pixels(&job, img.pixels.data(), img.stride())) {
    if (job.stopped) throw ELoadStopped();
    throw_invalid(kFormat, job.message);
  }
  try {
    read_metadata(job, img.metadata);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(std::string(kFormat) + ": out of memory");
  }
  return img;
}

}  // namespace velmora
