// SPDX-License-Identifier: GPL-3.0-or-later
// HEIF files (HEIC's HEVC pictures and AVIF's AV1 ones), decoded with libheif: the primary image,
// with its alpha plane, as 8-bit RGB(A). libheif applies the file's crop, rotation and mirror boxes
// itself, so the raster is already upright: the metadata says so (orientation_applied), and the
// EXIF orientation is kept for information only. The colour profile (ICC, not the nclx
// description), the EXIF block and the XMP packet go into the metadata.
#include <libheif/heif.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "picture/checked.h"
#include "picture/decoders.h"
#include "picture/header.h"
#include "picture/load_budget.h"
#include "picture/exif_orientation.h"
#include "picture/heif_handles.h"
#include "picture/heif_items.h"

namespace velmora {
namespace {

// libde265 and the AV1 decoders leave the parts of their planes that a stream never reaches (a
// picture whose stream holds only some of its slices) as the memory held them, and the heap hands
// a freed plane of the file decoded before to the next plane of its size: that file's rows would
// come out in this one. While any HEIF picture is being decoded, the heap fills every block it
// hands out with one value first (glibc's M_PERTURB), so what no decoder wrote is that value's
// colour and never another file's pixels. Blocks allocated meanwhile by other threads are filled
// too, which costs them a pass over their memory and nothing else.
class FilledAllocations {
 public:
  FilledAllocations() {
    std::lock_guard<std::mutex> lock(mutex());
    if (users()++ == 0) mallopt(M_PERTURB, kFill);
  }
  ~FilledAllocations() {
    std::lock_guard<std::mutex> lock(mutex());
    if (--users() == 0) mallopt(M_PERTURB, 0);
  }
  FilledAllocations(const FilledAllocations&) = delete;
  FilledAllocations& operator=(const FilledAllocations&) = delete;

 private:
  // glibc fills a block it hands out with the complement of this byte: with zeros here.
  static constexpr int kFill = 0xff;
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int& users() {
    static int n = 0;
    return n;
  }
};

void release_image(void* image) noexcept { heif_image_release(static_cast<heif_image*>(image)); }

void check(const heif_error& e, const char* format) {
  if (e.code == heif_error_Ok) return;
  if (e.code == heif_error_Memory_allocation_error) throw EOutOfMemory();
  throw_invalid(format, e.message && e.message[0] ? e.message : "damaged file");
}

// The metadata blocks of TYPE ("Exif", "mime"), the first whose content type is CONTENT_TYPE
// (empty for any); empty when there is none or it cannot be read.
std::vector<uint8_t> metadata_block(const heif_image_handle* handle, const char* type,
                                    const char* content_type) {
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
  if (count <= 0) return {};
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  const int n = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
  for (int i = 0; i < n; ++i) {
    const char* ct = heif_image_handle_get_metadata_content_type(handle, ids[size_t(i)]);
    if (content_type[0] && (!ct || std::strcmp(ct, content_type) != 0)) continue;
    std::vector<uint8_t> bytes(heif_image_handle_get_metadata_size(handle, ids[size_t(i)]));
    if (bytes.empty()) continue;
    if (heif_image_handle_get_metadata(handle, ids[size_t(i)], bytes.data()).code !=
        heif_error_Ok) {
      continue;
    }
    return bytes;
  }
  return {};
}

// Whether the picture's colour is described by an ICC profile (not by the nclx description).
bool has_icc_profile(const heif_image_handle* handle) {
  const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle);
  return profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC;
}

// The EXIF block from its TIFF header on: HEIF's Exif item starts with the offset of that header.
std::vector<uint8_t> exif_of(const heif_image_handle* handle) {
  const std::vector<uint8_t> exif_item = metadata_block(handle, "Exif", "");
  const ByteView exif = exif_after_offset_prefix(exif_item);
  return std::vector<uint8_t>(exif.begin(), exif.end());
}

void read_metadata(const heif_image_handle* handle, PictureMetadata& m) {
  if (has_icc_profile(handle)) {
    std::vector<uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle));
    if (!icc.empty() &&
        heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
      m.icc_profile = std::move(icc);
    }
  }
  m.exif = exif_of(handle);
  // libheif turns the picture by the file's own boxes; the EXIF orientation is not applied again.
  m.orientation = exif_orientation(m.exif);
  m.orientation_applied = true;
  m.xmp = metadata_block(handle, "mime", "application/rdf+xml");
}

// Whether libheif's picture of DECODED_W x DECODED_H is the file's picture that its handle calls
// W x H: the same size, or one a transformation of the file's explains, which libheif 1.15
// reports wrongly for some files (a crop, a quarter turn, a mirror of an older encoder's AVIF, a
// layered AV1 picture): sides swapped, or sides within those of the coded picture (its 'ispe'
// box) either way round. Anything else, and a side of 0, is a mismatch.
bool transformed_size(const heif_image_handle* handle, int w, int h, int decoded_w,
                      int decoded_h) {
  if (decoded_w <= 0 || decoded_h <= 0) return false;
  if ((decoded_w == w && decoded_h == h) || (decoded_w == h && decoded_h == w)) return true;
  const int coded_w = heif_image_handle_get_ispe_width(handle);
  const int coded_h = heif_image_handle_get_ispe_height(handle);
  return (decoded_w <= coded_w && decoded_h <= coded_h) ||
         (decoded_w <= coded_h && decoded_h <= coded_w);
}

// What a read is for: the header only, with libheif's own limits (it reads the file's boxes and
// decodes nothing), or the picture, with the limits of its decode.
enum class Reading : uint8_t { kHeader, kPicture };

// The file's primary picture as libheif opens it, and the size it declares.
struct Primary {
  std::unique_ptr<heif_context, HeifContextFree> ctx;
  std::unique_ptr<heif_image_handle, HeifHandleFree> handle;
  int width = 0;
  int height = 0;
};

Primary open_primary(ByteView data, const LoadOptions& options, const char* format,
                     Reading reading) {
  Primary p;
  p.ctx.reset(heif_context_alloc());
  if (!p.ctx) throw EOutOfMemory();
  heif_context* ctx = p.ctx.get();
  if (reading == Reading::kPicture) {
    // libheif refuses sides past this before it decodes anything. The picture's own size is
    // checked against the budget below, but the tiles of a grid are decoded at the sizes they
    // declare, which no budget sees: a side of twice the square root of the pixel limit (32000 at
    // the default, wider than any camera's panorama) keeps a forged tile from costing gigabytes.
    const double root = std::sqrt(double(options.max_pixels));
    const size_t side_limit = std::min<size_t>(
        {options.max_raster_bytes / 3, size_t(INT32_MAX), size_t(2 * root) + 1});
    heif_context_set_maximum_image_size_limit(ctx, int(std::max<size_t>(side_limit, 1)));
    // What the items declare (canvases, tiles, auxiliary pictures, chains of derived pictures),
    // before libheif reads or decodes any of it.
    check_heif_items(data, options.max_pixels, format);
    // A grid's tiles on the caller's thread (0), or on as many threads as the load may use.
    const int threads = std::min(options.decode_threads, 64);
    heif_context_set_max_decoding_threads(ctx, threads > 1 ? threads : 0);
  }
  check(heif_context_read_from_memory_without_copy(ctx, data.data(), data.size(), nullptr),
        format);
  heif_image_handle* raw_handle = nullptr;
  check(heif_context_get_primary_image_handle(ctx, &raw_handle), format);
  p.handle.reset(raw_handle);
  p.width = heif_image_handle_get_width(raw_handle);
  p.height = heif_image_handle_get_height(raw_handle);
  if (p.width <= 0 || p.height <= 0) throw_invalid(format, "empty picture");
  return p;
}

Raster decode_heif_family(ByteView data, const LoadOptions& options, const char* format) {
  const Primary primary = open_primary(data, options, format, Reading::kPicture);
  const std::unique_ptr<heif_image_handle, HeifHandleFree>& handle = primary.handle;
  int width = primary.width;
  int height = primary.height;
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const PixelFormat pixel_format = alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24;
  // The declared size against the limit, before libheif decodes anything of that size. The raster
  // is libheif's own interleaved plane, so its bytes are taken from the budget here and nothing of
  // that size is allocated on this side.
  size_t raster_bytes = LoadBudget(options, format).reserve(width, height, pixel_format);

  std::unique_ptr<heif_decoding_options, HeifDecodingOptionsFree> decoding(
      heif_decoding_options_alloc());
  if (!decoding) throw EOutOfMemory();
  decoding->convert_hdr_to_8bit = 1;
  heif_image* raw_image = nullptr;
  const FilledAllocations filled;
  check(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          decoding.get()),
        format);
  std::unique_ptr<heif_image, HeifImageFree> image(raw_image);
  const int decoded_w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int decoded_h = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!transformed_size(handle.get(), width, height, decoded_w, decoded_h) ||
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
    throw_invalid(format, "unexpected decoded layout");
  }
  if (decoded_w != width || decoded_h != height) {
    width = decoded_w;
    height = decoded_h;
    raster_bytes = LoadBudget(options, format).reserve(width, height, pixel_format);
  }
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  const size_t row_bytes = size_t(width) * size_t(channels_of(pixel_format));
  if (!plane || stride < 0 || size_t(stride) < row_bytes) {
    throw_invalid(format, "unexpected decoded layout");
  }
  // libheif pads its rows to an alignment of its own; the raster's rows have no padding, so they
  // are moved up in place. Row Y goes to Y * row_bytes, at or before where it is, and over rows
  // already moved only.
  if (size_t(stride) != row_bytes) {
    for (int y = 1; y < height; ++y) {
      std::memmove(plane + size_t(y) * row_bytes, plane + size_t(y) * size_t(stride), row_bytes);
    }
  }
  // The raster keeps libheif's image alive and releases it when the raster is freed.
  Raster img = Raster::of_pixels(
      width, height, pixel_format,
      PixelBuffer::adopt(plane, raster_bytes, release_image, image.release()), format);
  img.bits_per_pixel = heif_image_handle_get_luma_bits_per_pixel(handle.get()) * img.channels();
  read_metadata(handle.get(), img.metadata);
  return img;
}

}  // namespace

Raster decode_heif(ByteView data, const LoadOptions& options) {
  return decode_heif_family(data, options, "heif");
}

Raster decode_avif(ByteView data, const LoadOptions& options) {
  return decode_heif_family(data, options, "avif");
}

namespace {

PictureHeader read_heif_family_header(ByteView data, const LoadOptions& options,
                                      const char* format) {
  const Primary primary = open_primary(data, options, format, Reading::kHeader);
  const std::unique_ptr<heif_image_handle, HeifHandleFree>& handle = primary.handle;
  const int width = primary.width;
  const int height = primary.height;
  LoadBudget(options, format).admit(uint64_t(width), uint64_t(height));
  PictureHeader h;
  h.width = width;
  h.height = height;
  h.has_alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  h.bits_per_sample = std::max(heif_image_handle_get_luma_bits_per_pixel(handle.get()), 1);
  h.has_profile = has_icc_profile(handle.get());
  h.exif = exif_of(handle.get());
  // libheif turns the picture by the file's own boxes; the EXIF orientation is not applied again.
  h.orientation = exif_orientation(h.exif);
  h.orientation_applied = true;
  return h;
}

}  // namespace

PictureHeader read_heif_header(ByteView data, const LoadOptions& options) {
  return read_heif_family_header(data, options, "heif");
}

PictureHeader read_avif_header(ByteView data, const LoadOptions& options) {
  return read_heif_family_header(data, options, "avif");
}

}  // namespace velmora
