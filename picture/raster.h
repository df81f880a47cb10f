// SPDX-License-Identifier: GPL-3.0-or-later
// One raster image: what every decoder delivers and what the stretch and the encoder consume.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace velmora {

// A file, or a part of one, held in memory.
using ByteView = std::span<const uint8_t>;

// How colours outside the destination's range are brought into it (the ICC rendering intents).
enum class RenderingIntent : uint8_t { kPerceptual, kRelativeColorimetric };

// What a file says about its picture beyond the pixels, as its decoder found it. Decoders fill
// what their format carries; the steps after decoding (orientation, colour) and the writers
// (metadata kept in the output) read it.
// How a decoder turned a CMYK picture's inks into the raster's RGB (picture/colour_cmyk.h).
enum class CmykRendering : uint8_t {
  kNone,            // the picture was not CMYK
  kOwnProfile,      // through the profile its file carries
  kShippedProfile,  // through the program's CMYK profile: the file carries none it can use
  kFormula,         // light left by each ink and black: no profile could be used, or none asked
};

struct PictureMetadata {
  // The EXIF orientation, 1 (upright as stored) to 8; 0 when the file gives none.
  uint8_t orientation = 0;
  // The decoder has already turned the picture by the format's own means (a HEIF file's rotation
  // and mirror boxes), so an EXIF orientation must not be applied again.
  bool orientation_applied = false;
  std::vector<uint8_t> icc_profile;  // the embedded ICC profile; empty when none
  std::vector<uint8_t> exif;         // the EXIF block from its TIFF header on; empty when none
  std::vector<uint8_t> xmp;          // the XMP packet; empty when none
  std::vector<uint8_t> iptc;         // the IPTC-IIM records; empty when none
  CmykRendering cmyk = CmykRendering::kNone;
};

// The smallest width and height a caller will stretch a picture to; 0 x 0 asks for the full size.
struct DecodeHint {
  int32_t width = 0;
  int32_t height = 0;
};

// The pixels one picture may have unless the caller says otherwise: 256 megapixels.
inline constexpr uint64_t kDefaultMaxPixels = 256'000'000;

class HelperPool;  // raw_isolation.h

// Options of one load. The program passes the display's depth; without a display it is 32.
struct LoadOptions {
  int screen_depth = 32;
  // A picture of more pixels than this fails the load as out of memory ("FORMAT: picture too
  // large"), checked from the header before anything of its size is allocated. For an icon
  // file, all its images together. The default admits a 200-megapixel photo and refuses the
  // sizes only a forged header declares.
  uint64_t max_pixels = kDefaultMaxPixels;
  // What decoding one file may allocate at the size of its pictures (rasters, masks, a library's
  // copy of the samples), all its images together; past it the load fails as out of memory.
  // A library's own working memory is held to a small multiple of the raster on top (see
  // LoadBudget). Fuzzers and tests set it lower.
  size_t max_raster_bytes = size_t{4} << 30;
  // Steps applied right after decoding, before anyone sees the picture. The picture layer's
  // default is the decoder's own pixels (velmora-dump shows them so, to check the decoders); the
  // program turns both on unless its settings say otherwise.
  bool apply_orientation = false;  // turn the picture upright by its EXIF orientation
  bool convert_to_srgb = false;    // convert a picture with an embedded colour profile to sRGB
  RenderingIntent intent = RenderingIntent::kPerceptual;
  // The smallest width and height (of the picture as seen, upright) the caller will stretch the
  // picture to; 0 x 0, the default, asks for the full-size picture. With a hint a decoder that can
  // decode at a reduced scale (JPEG) may deliver a smaller raster that still holds at least twice
  // the hinted pixels in each direction, so that the final filter stays clean.
  int32_t decode_hint_width = 0;
  int32_t decode_hint_height = 0;
  // For a caller whose target depends on the picture's own size (a percentage, a box to fit),
  // which only the file's header tells: when set, a decoder that can decode at a reduced scale
  // calls it once, with the sides of the full-size picture as seen (upright when
  // apply_orientation turns it) and before it decodes any pixel, and takes its answer in place
  // of decode_hint_width and decode_hint_height. Decoders without a reduced scale never call it.
  // It must not throw.
  std::function<DecodeHint(int32_t width, int32_t height)> decode_hint_for;
  // The size an icon file (ICO, CUR, ICNS) is asked for: the image nearest it becomes current.
  // 0, the default, asks for the system's icon size, 32 x 32, in that direction.
  int32_t icon_width = 0;
  int32_t icon_height = 0;
  // Helper processes kept for the loads that share this pool (a run), so that a decoder that
  // decodes in a helper (camera raw) need not start one for every file; null, the default, starts
  // one for each load. See raw_isolation.h.
  std::shared_ptr<HelperPool> helpers;
  // The threads one file's decoder may use for the parts of a picture it can decode apart (the
  // tiles of a HEIF grid). 1, the default, decodes on the caller's thread alone: a run of many
  // files keeps its cores busy with a file each.
  int decode_threads = 1;
  // Set, from any thread, once the caller no longer wants the picture: the load then ends early
  // with ELoadStopped, at the latest when decoding ends (the JPEG decoder looks between rows).
  // The flag must outlive the load; null, the default, is never set.
  const std::atomic<bool>* stop = nullptr;
  // Called with the sides of each picture the load's budget admits (LoadBudget::admit), before
  // anything of that size is allocated: a run whose loads share one memory budget takes this
  // load's share here, and may wait for it, or throw to fail the load. Null by default.
  std::function<void(uint64_t width, uint64_t height)> on_admit;
};

// Whether OPTIONS' caller has asked the load to stop.
inline bool stop_requested(const LoadOptions& options) {
  return options.stop && options.stop->load(std::memory_order_relaxed);
}

// A zero-filled, move-only byte buffer. Large buffers come from calloc, which hands out fresh
// zero pages without touching them, so allocating a raster costs nothing until it is written.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // SIZE zero bytes; throws EOutOfMemory when the memory cannot be had.
  static PixelBuffer zeroed(size_t size);
  // SIZE bytes of unspecified content, for a caller that writes every one of them before any is
  // read (zeroing memory the heap hands back would cost a pass over the raster); throws
  // EOutOfMemory.
  static PixelBuffer for_overwrite(size_t size);
  // SIZE bytes at DATA that a library allocated and still owns (a decoded plane inside its own
  // image object): the buffer hands them out like any other and, when it is freed, calls
  // RELEASE(OWNER) once instead of freeing DATA. The caller has made sure DATA stays valid and
  // writable until then; RELEASE must not throw. A decoder adopts a plane so that the library's
  // pixels need not be copied into a second buffer of the same size.
  static PixelBuffer adopt(uint8_t* data, size_t size, void (*release)(void* owner) noexcept,
                           void* owner);

  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer() = default;

  // A copy of the bytes; throws EOutOfMemory.
  PixelBuffer clone() const;
  // Hands out only the first SIZE bytes from now on (at most size()); the memory stays allocated
  // whole until the buffer is freed. For a decoder that works in a little more room than the
  // raster and ends with the raster's bytes at the start.
  void truncate(size_t size) { size_ = size < size_ ? size : size_; }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Free {
    Free() noexcept : release(nullptr), owner(nullptr) {}
    Free(void (*r)(void*) noexcept, void* o) noexcept : release(r), owner(o) {}
    void operator()(uint8_t* p) const noexcept;
    void (*release)(void* owner) noexcept;  // null: the bytes came from malloc or calloc
    void* owner;
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

enum class PixelFormat : uint8_t {
  kRgb24,   // R, G, B: 3 bytes a pixel
  kRgba32,  // R, G, B, A: 4 bytes a pixel; alpha kept as the file gives it
};

inline int channels_of(PixelFormat f) { return f == PixelFormat::kRgba32 ? 4 : 3; }

enum class TransparentMode : uint8_t {
  kAuto,   // the transparent colour is that of the bottom-left pixel
  kFixed,  // the transparent colour is `transparent_color`
};

// The transparency settings a conversion copies along with the pixels.
struct Transparency {
  TransparentMode mode = TransparentMode::kAuto;
  uint32_t color = 0x000000;  // 0xRRGGBB, used in kFixed mode
  bool masked = false;        // the mask is in use
  bool transparent = false;   // drawn with its transparent colour left out
};

struct Raster {
  int32_t width = 0;
  int32_t height = 0;
  PixelFormat format = PixelFormat::kRgb24;
  // Bits per pixel as the file declares them (1, 4, 8, 24, 32, ...); the icon rule compares
  // them with the screen's depth.
  int bits_per_pixel = 24;
  // Rows top first, width * channels bytes each, no padding.
  PixelBuffer pixels;
  // Empty, or width * height bytes: nonzero marks a masked (transparent) pixel.
  PixelBuffer mask;
  Transparency transparency;
  PictureMetadata metadata;

  // A black image (all bytes 0, alpha 0 included) of W x H. Sides of 0 give an empty raster.
  // Throws EInvalidGraphic("FORMAT: ...") for negative sides or sizes that overflow, and
  // EOutOfMemory past `max_bytes` or when memory runs out.
  static Raster allocate(int32_t w, int32_t h, PixelFormat format, size_t max_bytes,
                        const char* what = "picture");
  // The same with pixels of unspecified content: the caller writes every byte.
  static Raster allocate_for_overwrite(int32_t w, int32_t h, PixelFormat format, size_t max_bytes,
                                      const char* what = "picture");

  // A raster of W x H in FORMAT around PIXELS, which hold exactly its rows (W * channels bytes
  // each, no padding). Throws EInvalidGraphic("WHAT: ...") when their size is not that.
  static Raster of_pixels(int32_t w, int32_t h, PixelFormat format, PixelBuffer pixels,
                          const char* what = "picture");

  // Adds a zero (nothing masked) mask of width * height bytes; throws EOutOfMemory.
  void allocate_mask();

  bool empty() const { return width <= 0 || height <= 0; }
  int channels() const { return channels_of(format); }
  size_t stride() const { return size_t(width) * size_t(channels()); }
  uint8_t* row(int32_t y) { return pixels.data() + size_t(y) * stride(); }
  const uint8_t* row(int32_t y) const { return pixels.data() + size_t(y) * stride(); }
  uint8_t* mask_row(int32_t y) { return mask.data() + size_t(y) * size_t(width); }
  const uint8_t* mask_row(int32_t y) const { return mask.data() + size_t(y) * size_t(width); }

  // A deep copy: pixels, mask, layout and transparency settings. Throws EOutOfMemory.
  Raster clone() const;
};

}  // namespace velmora
