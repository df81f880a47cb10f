// SPDX-License-Identifier: GPL-3.0-or-later
// PNG output with libpng into memory: 8-bit RGB, or RGBA when the picture has transparency in
// use, at the chosen zlib level with libpng's adaptive row filters; the colour profile as iCCP,
// EXIF as eXIf and XMP as the iTXt chunk "XML:com.adobe.xmp" (the PNG standard has no chunk for
// IPTC, which is left out).
//
// libpng reports errors by longjmp. The one function that calls setjmp (run_png_write) holds
// only plain data, and nothing is thrown while libpng is on the stack: the failure is recorded
// in the PngWriteJob, libpng's structures are freed by the guard, and the error is thrown from
// encode_png.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "picture/encoders.h"
#include "picture/errors.h"
#include "picture/png_errors.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "png";
constexpr size_t kFirstBlock = size_t{64} << 10;

// Everything the libpng frame sees, as plain data: a longjmp out of it skips no destructor.
struct PngWriteJob {
  png_structp png;
  png_infop info;
  const Raster* image;
  const char* xmp;  // NUL-terminated; empty when there is none
  int level;
  bool alpha;
  uint8_t* row;  // width * 3 bytes: a 32-bit picture written without its alpha
  // The file so far, malloc'd; freed by encode_png.
  uint8_t* data;
  size_t size;
  size_t capacity;
  bool out_of_memory;
  char message[256];
};

// A profile libpng finds wrong is left out with a warning (benign errors are warnings here):
// the picture is still written.
extern "C" void png_write_warning(png_structp, png_const_charp) {}

extern "C" void png_write_memory(png_structp png, png_bytep bytes, png_size_t length) {
  auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
  if (length > job->capacity - job->size) {
    size_t capacity = job->capacity ? job->capacity : kFirstBlock;
    while (length > capacity - job->size) {
      if (capacity > SIZE_MAX / 2) {
        job->out_of_memory = true;
        png_error(png, "out of memory");
      }
      capacity *= 2;
    }
    auto* grown = static_cast<uint8_t*>(std::realloc(job->data, capacity));
    if (!grown) {
      job->out_of_memory = true;
      png_error(png, "out of memory");
    }
    job->data = grown;
    job->capacity = capacity;
  }
  std::memcpy(job->data + job->size, bytes, length);
  job->size += length;
}

extern "C" void png_flush_memory(png_structp) {}

// The libpng frame. False after a libpng error (message in job->message).
bool run_png_write(PngWriteJob* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_structp png = job->png;
  png_infop info = job->info;
  const Raster& image = *job->image;
  png_set_benign_errors(png, 1);
  png_set_write_fn(png, job, png_write_memory, png_flush_memory);
  png_set_compression_level(png, job->level);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
               job->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const PictureMetadata& m = image.metadata;
  if (!m.icc_profile.empty() && m.icc_profile.size() <= PNG_UINT_31_MAX) {
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, m.icc_profile.data(),
                 png_uint_32(m.icc_profile.size()));
  }
  if (!m.exif.empty() && m.exif.size() <= PNG_UINT_31_MAX) {
    png_set_eXIf_1(png, info, png_uint_32(m.exif.size()), const_cast<png_bytep>(m.exif.data()));
  }
  png_text xmp{};
  if (job->xmp[0] != 0) {
    xmp.compression = PNG_ITXT_COMPRESSION_NONE;
    xmp.key = const_cast<png_charp>("XML:com.adobe.xmp");
    xmp.text = const_cast<png_charp>(job->xmp);
    xmp.lang = const_cast<png_charp>("");
    xmp.lang_key = const_cast<png_charp>("");
    png_set_text(png, info, &xmp, 1);
  }
  png_write_info(png, info);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = image.row(y);
    if (image.format == PixelFormat::kRgba32 && !job->alpha) {
      for (int32_t x = 0; x < image.width; ++x) std::memcpy(job->row + size_t(x) * 3, src + size_t(x) * 4, 3);
      src = job->row;
    }
    png_write_row(png, const_cast<png_bytep>(src));
  }
  png_write_end(png, info);
  return true;
}

struct FreeBytes {
  void operator()(uint8_t* p) const noexcept { std::free(p); }
};

}  // namespace

std::vector<uint8_t> encode_png(const Raster& image, const EncodeSettings& settings) {
  check_encoder_input(image, OutputFormat::kPng);
  // libpng reads an iTXt text up to its NUL byte, which the packet as kept does not end with.
  std::string xmp;
  try {
    xmp.assign(image.metadata.xmp.begin(), image.metadata.xmp.end());
  } catch (const std::bad_alloc&) {
    throw_out_of_memory(kFormat);
  }
  const bool alpha = uses_alpha(image);
  std::unique_ptr<uint8_t[]> row;
  if (image.format == PixelFormat::kRgba32 && !alpha) {
    row.reset(new (std::nothrow) uint8_t[size_t(image.width) * 3]);
    if (!row) throw_out_of_memory(kFormat);
  }

  PngWriteJob job{};
  job.image = &image;
  job.xmp = xmp.c_str();
  job.level = settings.compression_level < kMinCompressionLevel   ? kMinCompressionLevel
              : settings.compression_level > kMaxCompressionLevel ? kMaxCompressionLevel
                                                                  : settings.compression_level;
  job.alpha = alpha;
  job.row = row.get();
  job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job,
                                    png_keep_error_and_jump<PngWriteJob>, png_write_warning);
  if (!job.png) throw_out_of_memory(kFormat);
  job.info = png_create_info_struct(job.png);
  const bool have_info = job.info != nullptr;
  const bool ok = have_info && run_png_write(&job);
  png_destroy_write_struct(&job.png, have_info ? &job.info : nullptr);
  std::unique_ptr<uint8_t, FreeBytes> data(job.data);
  if (!have_info || job.out_of_memory) throw_out_of_memory(kFormat);
  if (!ok) throw EEncodeError(std::string(kFormat) + ": " + job.message);
  try {
    return std::vector<uint8_t>(data.get(), data.get() + job.size);
  } catch (const std::bad_alloc&) {
    throw_out_of_memory(kFormat);
  }
}

}  // namespace velmora
