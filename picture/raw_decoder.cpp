// SPDX-License-Identifier: GPL-3.0-or-later
// Camera raw files, developed with LibRaw as its own tools do by default, with two choices made
// for a picture meant to be looked at: the camera's white balance and sRGB output, 8 bits a sample.
// The picture stays as the sensor stored it: the camera's orientation goes into the metadata,
// for the step after decoding, and LibRaw does not turn it.
//
// With a decode hint that half the sensor's size still holds, a mosaic sensor's picture is
// developed at half size: LibRaw takes each 2 x 2 block of the mosaic as one pixel instead of
// interpolating the missing colours, which spends a fraction of the full development's time and
// memory. The camera's embedded preview is not used: its colours and tones are the camera's
// rendering, not this development's, so a batch would mix two looks.
//
// LibRaw catches its own failures (its exceptions and failed allocations) and returns a code;
// nothing is thrown through it. Its messages about damaged data are silenced: a file that cannot be
// developed fails the load with LibRaw's reason. Not every fault is caught, though: LibRaw has
// aborted the process on a forged maker's name, so the program runs this code only in a process
// of its own (raw_isolation.cpp, raw_helper_main.cpp).
#include "picture/raw_develop.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "picture/checked.h"
#include "picture/decode_hint.h"
#include "picture/errors.h"
#include "picture/load_budget.h"
#include "picture/orientation.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "raw";
constexpr int kSrgbOutput = 1;  // LibRaw's output colour spaces: 0 raw, 1 sRGB, ...
constexpr int kNoFlip = 0;      // LibRaw's user_flip: leave the picture as stored

extern "C" void raw_data_error(void*, const char*, const int) {}

[[noreturn]] void fail_with(int code) {
  if (code == LIBRAW_UNSUFFICIENT_MEMORY || code == LIBRAW_TOO_BIG ||
      code == LIBRAW_MEMPOOL_OVERFLOW) {
    throw EOutOfMemory(std::string(kFormat) + ": " + libraw_strerror(code));
  }
  throw_invalid(kFormat, libraw_strerror(code));
}

// Whether LibRaw develops this picture at exactly SIZES' width and height, so that its half-size
// development is a reduction of the same picture: a mosaic sensor (half size means nothing to
// others) with square pixels (LibRaw stretches others) and not laid diagonally (rotated Fuji
// sensors come out at another size).
bool can_halve(LibRaw& raw) {
  return raw.imgdata.idata.filters != 0 && raw.imgdata.sizes.pixel_aspect == 1.0 &&
         raw.is_fuji_rotated() == 0;
}

// LibRaw's flip (bit 0 mirror left to right, bit 1 upside down, bit 2 swap the axes) as an EXIF
// orientation.
uint8_t orientation_of_flip(int flip) {
  static constexpr uint8_t kExif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return kExif[flip & 7];
}

// LibRaw's processing with two savings of memory that its public calls do not offer; its
// protected members are meant for such subclasses.
class Developer : public LibRaw {
 public:
  Developer() : LibRaw(LIBRAW_OPTIONS_NONE) {
    // The undeveloped samples are copied into LibRaw's working image before the black level is
    // subtracted, and nothing after that reads them: they are freed there, so that they and the
    // working image (four 16-bit samples a pixel) are never held at once.
    callbacks.pre_subtractblack_cb = [](void* self) {
      static_cast<Developer*>(static_cast<LibRaw*>(self))->free_raw();
    };
  }
  ~Developer() override { std::free(untracked_); }

  // True when the developed picture can be written over the working image it is made from: the
  // image is as large as the picture, unturned, three samples of 8 bits a pixel.
  bool develops_in_place() const {
    const libraw_image_sizes_t& s = imgdata.sizes;
    return imgdata.image && s.iwidth == s.width && s.iheight == s.height && s.flip == 0 &&
           imgdata.idata.colors == 3 && imgdata.params.output_bps == 8;
  }

  // Writes the 8-bit picture over the working image and gives the image's memory back down to
  // the picture's BYTES; returns the picture. Pixel I is written to bytes 3I to 3I + 2 after
  // its samples at bytes 8I to 8I + 7 were read, and rows go forward, so nothing is overwritten
  // before it is read. The memory stays LibRaw's: it is freed with this object.
  uint8_t* develop_in_place(size_t bytes, int* code) {
    auto* image = reinterpret_cast<uint8_t*>(imgdata.image);
    if ((*code = copy_mem_image(image, int(bytes / size_t(imgdata.sizes.height)), 0)) !=
        LIBRAW_SUCCESS) {
      return nullptr;
    }
    // Shrinking an allocation keeps its start and hands the rest back. Should the heap fail to,
    // the picture stays in the larger block, which LibRaw's pool no longer lists: it is freed here.
    if (void* smaller = memmgr.realloc(image, bytes)) {
      imgdata.image = static_cast<ushort(*)[4]>(smaller);
    } else {
      untracked_ = image;
      imgdata.image = nullptr;
      recycle_datastream();
      return image;
    }
    recycle_datastream();  // the file's bytes belong to the caller
    return reinterpret_cast<uint8_t*>(imgdata.image);
  }

 private:
  void free_raw() {
    libraw_rawdata_t& raw = imgdata.rawdata;
    if (!raw.raw_alloc) return;
    free(raw.raw_alloc);
    raw.raw_alloc = nullptr;
    raw.raw_image = nullptr;
    raw.color3_image = nullptr;
    raw.color4_image = nullptr;
    raw.float_image = nullptr;
    raw.float3_image = nullptr;
    raw.float4_image = nullptr;
  }

  void* untracked_ = nullptr;
};

void delete_developer(void* developer) noexcept { delete static_cast<Developer*>(developer); }

}  // namespace

uint64_t raw_development_bytes(const RawDeclared& d) {
  const uint64_t sensor = d.raw_width * d.raw_height * (d.mosaic ? 2 : 8);
  const uint64_t pixels = d.width * d.height;
  const uint64_t worked = d.half_size ? (d.width + 1) / 2 * ((d.height + 1) / 2) : pixels;
  return sensor + worked * 8 + worked * 3;
}

Raster develop_raw(ByteView data, const LoadOptions& options, const PixelsFor& pixels_for,
                   const BeforeUnpack& before_unpack) {
  auto raw = std::make_unique<Developer>();
  raw->set_dataerror_handler(raw_data_error, nullptr);
  libraw_output_params_t& params = raw->imgdata.params;
  params.use_camera_wb = 1;
  params.output_color = kSrgbOutput;
  params.output_bps = 8;
  params.user_flip = kNoFlip;
  // LibRaw's own cap on one allocation of raw data, brought down to the caller's limit.
  params.max_raw_memory_mb = unsigned(std::clamp<size_t>(options.max_raster_bytes >> 20, 1,
                                                         LIBRAW_MAX_ALLOC_MB_DEFAULT));

  // LibRaw reads the buffer only; its interface takes a plain pointer.
  int code = raw->open_buffer(const_cast<uint8_t*>(data.data()), data.size());
  if (code != LIBRAW_SUCCESS) fail_with(code);
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  if (sizes.width == 0 || sizes.height == 0) throw_invalid(kFormat, "empty picture");
  // The declared size against the limit before anything is unpacked. LibRaw works on 4 samples of
  // 16 bits a pixel, eight bytes for the three of the raster: that too is held to the limit.
  const size_t pixels = checked_size_mul(sizes.width, sizes.height, kFormat);
  // The picture's pixels and the sensor's (its margins may add a little, not twice as much)
  // against the limit on pixels: LibRaw would allocate and develop all of them first.
  const size_t sensor_pixels = checked_size_mul(sizes.raw_width, sizes.raw_height, kFormat);
  if (pixels > options.max_pixels || sensor_pixels / 2 > options.max_pixels ||
      checked_size_mul(pixels, 3, kFormat) > options.max_raster_bytes ||
      checked_size_mul(checked_size_mul(sizes.raw_width, sizes.raw_height, kFormat), 2, kFormat) >
          options.max_raster_bytes) {
    throw EOutOfMemory(std::string(kFormat) + ": picture too large");
  }
  const uint8_t orientation = orientation_of_flip(sizes.flip);
  // Taken now: developing at half size sets the sizes to the halved ones.
  const int32_t full_w = sizes.width, full_h = sizes.height;
  if (can_halve(*raw)) {
    const bool swapped = options.apply_orientation && swaps_sides(orientation);
    const DecodeHint hint = stored_hint(options, full_w, full_h, swapped);
    // LibRaw's half size: each side halved, rounded up.
    if (holds_hint((int64_t(full_w) + 1) / 2, (int64_t(full_h) + 1) / 2, hint)) params.half_size = 1;
  }

  if (before_unpack) {
    before_unpack({uint64_t(full_w), uint64_t(full_h), sizes.raw_width, sizes.raw_height,
                   params.half_size != 0, raw->imgdata.idata.filters != 0});
  }
  if ((code = raw->unpack()) != LIBRAW_SUCCESS) fail_with(code);
  if ((code = raw->dcraw_process()) != LIBRAW_SUCCESS) fail_with(code);
  int width = 0, height = 0, colors = 0, bps = 0;
  raw->get_mem_image_format(&width, &height, &colors, &bps);
  if (width <= 0 || height <= 0 || colors != 3 || bps != 8) {
    throw_invalid(kFormat, "unexpected developed layout");
  }
  // The limit on pixels is the picture's: its full size, also when it is developed at half size.
  const bool halved = params.half_size != 0;
  const uint64_t admitted_w = uint64_t(halved ? full_w : width);
  const uint64_t admitted_h = uint64_t(halved ? full_h : height);
  LoadBudget budget(options, kFormat);
  Raster img;
  if (pixels_for) {
    const size_t bytes =
        budget.reserve_reduced(admitted_w, admitted_h, width, height, PixelFormat::kRgb24);
    img = Raster::of_pixels(width, height, PixelFormat::kRgb24, pixels_for(bytes), kFormat);
    if ((code = raw->copy_mem_image(img.pixels.data(), int(img.stride()), 0)) != LIBRAW_SUCCESS) {
      fail_with(code);
    }
  } else if (raw->develops_in_place()) {
    const size_t bytes =
        budget.reserve_reduced(admitted_w, admitted_h, width, height, PixelFormat::kRgb24);
    uint8_t* pixels = raw->develop_in_place(bytes, &code);
    if (!pixels) fail_with(code);
    img = Raster::of_pixels(width, height, PixelFormat::kRgb24,
                            PixelBuffer::adopt(pixels, bytes, delete_developer, raw.release()),
                            kFormat);
  } else {
    img = budget.allocate_reduced_for_overwrite(admitted_w, admitted_h, width, height,
                                                PixelFormat::kRgb24);
    if ((code = raw->copy_mem_image(img.pixels.data(), int(img.stride()), 0)) != LIBRAW_SUCCESS) {
      fail_with(code);
    }
  }
  img.bits_per_pixel = 24;
  img.metadata.orientation = orientation;
  return img;
}

}  // namespace velmora
