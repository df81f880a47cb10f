// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF files, decoded with libtiff from memory: the first page, in every layout libtiff's RGBA
// reader knows (none, LZW, Deflate, PackBits and JPEG compression; 1 to 16 bits a sample, 16 brought
// to 8; gray, RGB, palette, CMYK, YCbCr; strips or tiles). The raster keeps the rows in the order
// they are stored: the orientation tag goes into the metadata, with the ICC profile and the XMP
// packet, and is applied, if at all, after decoding.
//
// libtiff reports errors through a handler given to this one file only (no global handler is
// touched, so files decode in parallel); the message is kept and thrown once libtiff has returned.
// Its allocations are capped at the raster limit, so a damaged header cannot make it ask for more.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "picture/checked.h"
#include "picture/colour_cmyk.h"
#include "picture/decoders.h"
#include "picture/header.h"
#include "picture/load_budget.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "tiff";

// The file in memory, seen by libtiff through its client procedures.
struct TiffSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
  char message[256];
};

extern "C" tmsize_t tiff_read(thandle_t h, void* out, tmsize_t n) {
  auto* s = static_cast<TiffSource*>(h);
  if (n <= 0 || s->pos >= s->size) return 0;
  const size_t count = std::min(size_t(n), s->size - s->pos);
  std::memcpy(out, s->data + s->pos, count);
  s->pos += count;
  return tmsize_t(count);
}

extern "C" tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }

extern "C" toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
  uint64_t target;
  if (__builtin_add_overflow(base, offset, &target)) return toff_t(-1);
  // A position past the end is allowed, as with a file; reads there return nothing.
  s->pos = target > s->size ? s->size + 1 : size_t(target);
  return target;
}

extern "C" int tiff_close(thandle_t) { return 0; }
extern "C" toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->size; }

// The file is already in memory: libtiff reads strips from it without a copy. It never writes to
// a mapping opened for reading.
extern "C" int tiff_map(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<TiffSource*>(h);
  *base = const_cast<uint8_t*>(s->data);
  *size = s->size;
  return 1;
}
extern "C" void tiff_unmap(thandle_t, void*, toff_t) {}

extern "C" int tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<TiffSource*>(user);
  if (s->message[0] == '\0') {  // the first error says what went wrong; later ones follow from it
    char text[200];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::snprintf(s->message, sizeof s->message, "%s%s%s", module ? module : "",
                  module ? ": " : "", text);
  }
  return 1;  // handled: libtiff's global handler stays silent
}

extern "C" int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOpenOptionsFree {
  TIFFOpenOptions* o;
  ~TiffOpenOptionsFree() { TIFFOpenOptionsFree(o); }
};
struct RgbaImageEnd {
  TIFFRGBAImage* img;
  ~RgbaImageEnd() { TIFFRGBAImageEnd(img); }
};


[[noreturn]] void fail(const TiffSource& s, const char* fallback) {
  throw_invalid(kFormat, s.message[0] ? s.message : fallback);
}

// The file in memory opened by libtiff with its first directory read, its errors kept in SOURCE
// for this file alone, and no allocation of libtiff's larger than MAX_ALLOCATION.
struct MemoryTiff {
  TiffSource source;
  TiffOpenOptionsFree opts;
  TIFF* tif = nullptr;

  MemoryTiff(ByteView data, tmsize_t max_allocation)
      : source{data.data(), data.size(), 0, {}}, opts{TIFFOpenOptionsAlloc()} {
    if (!opts.o) throw EOutOfMemory();
    TIFFOpenOptionsSetErrorHandlerExtR(opts.o, tiff_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.o, tiff_warning, &source);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.o, max_allocation);
    tif = TIFFClientOpenExt("memory", "r", &source, tiff_read, tiff_write, tiff_seek, tiff_close,
                            tiff_size, tiff_map, tiff_unmap, opts.o);
    if (!tif) fail(source, "not a TIFF file");
  }
  ~MemoryTiff() {
    if (tif) TIFFClose(tif);
  }
  MemoryTiff(const MemoryTiff&) = delete;
  MemoryTiff& operator=(const MemoryTiff&) = delete;
};

// The first directory's sides as its tags give them: 0 for a tag that is missing.
struct Sides {
  uint32_t width = 0;
  uint32_t height = 0;
};

Sides tagged_sides(TIFF* tif) {
  Sides s;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.height);
  return s;
}

// The sides, which a raster can have.
Sides picture_sides(TIFF* tif) {
  const Sides s = tagged_sides(tif);
  if (s.width == 0 || s.height == 0) throw_invalid(kFormat, "empty picture");
  if (s.width > uint32_t(INT32_MAX) || s.height > uint32_t(INT32_MAX)) {
    throw_invalid(kFormat, "size too large");
  }
  return s;
}

std::vector<uint8_t> tag_bytes(TIFF* tif, ttag_t tag) {
  uint32_t count = 0;
  void* bytes = nullptr;
  if (TIFFGetField(tif, tag, &count, &bytes) != 1 || !bytes || count == 0) return {};
  const auto* p = static_cast<const uint8_t*>(bytes);
  return std::vector<uint8_t>(p, p + count);
}

void read_tags(TIFF* tif, uint16_t photometric, PictureMetadata& m) {
  uint16_t orientation = 0;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) == 1 && orientation >= 1 &&
      orientation <= 8) {
    m.orientation = uint8_t(orientation);
  }
  // A CMYK file's profile describes inks, not the RGB made of them here.
  if (photometric != PHOTOMETRIC_SEPARATED) m.icc_profile = tag_bytes(tif, TIFFTAG_ICCPROFILE);
  m.xmp = tag_bytes(tif, TIFFTAG_XMLPACKET);
}

// libtiff's RGBA reader gives premultiplied colour whatever the file stores; the raster keeps
// colour apart from alpha, as every other format does.
void unpremultiply(uint8_t* px) {
  const unsigned a = px[3];
  if (a == 0 || a == 255) return;
  for (int c = 0; c < 3; ++c) px[c] = uint8_t(std::min(255u, (px[c] * 255u + a / 2) / a));
}

// The stored layouts that are read straight from their strips or tiles into the raster's rows,
// each sample turned to 8 bits as libtiff's RGBA reader turns it, so that both give the same
// pixels (the tests compare them). Every other layout (palettes, fewer than 8 bits, alpha, planes
// apart) goes through that reader.
enum class Stored : uint8_t {
  kOther,   // through libtiff's RGBA reader
  kRgb8,    // the raster's own layout: decoded straight into its rows
  kRgb16,   // each sample rounded to the nearest of 8 bits
  kGray8,   // spread to R = G = B
  kGray16,  // the high byte, spread
  kCmyk8,   // inks turned to RGB
  kCmyk16,  // the high byte of each ink, then as kCmyk8 (the RGBA reader takes 8 bits only)
};

struct Layout {
  Stored stored = Stored::kOther;
  uint16_t samples = 0;       // a pixel's samples as stored
  uint16_t sample_bytes = 0;  // 1 or 2
  // CMYK through a profile (colour_cmyk.h); null: by the formula of cmyk_channel.
  const SrgbTransform* inks = nullptr;
};

Layout stored_layout(TIFF* tif) {
  uint16_t photometric = 0, bits = 0, samples = 0, planar = 0, inkset = INKSET_CMYK,
           compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (planar != PLANARCONFIG_CONTIG || (bits != 8 && bits != 16)) return {};
  const bool wide = bits == 16;
  Stored stored = Stored::kOther;
  if (photometric == PHOTOMETRIC_RGB && samples == 3) {
    stored = wide ? Stored::kRgb16 : Stored::kRgb8;
  } else if (photometric == PHOTOMETRIC_MINISBLACK && samples == 1) {
    stored = wide ? Stored::kGray16 : Stored::kGray8;
  } else if (photometric == PHOTOMETRIC_SEPARATED && samples == 4 && inkset == INKSET_CMYK) {
    stored = wide ? Stored::kCmyk16 : Stored::kCmyk8;
  } else if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && !wide &&
             samples == 3) {
    // libjpeg turns the samples to RGB itself, as the RGBA reader asks it to.
    if (TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1) return {};
    stored = Stored::kRgb8;
  }
  if (stored == Stored::kOther) return {};
  return {stored, samples, uint16_t(wide ? 2 : 1)};
}

uint8_t cmyk_channel(unsigned ink, unsigned black) {
  return uint8_t((255u - black) * (255u - ink) / 255u);
}

// 16-bit inks through a profile, each rounded to 8 bits, a run of pixels at a time.
void convert_wide_inks(const SrgbTransform& inks, const uint16_t* wide, uint8_t* out, size_t count) {
  constexpr size_t kRun = 256;
  uint8_t narrow[kRun * 4];
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(kRun, count - done);
    for (size_t i = 0; i < n * 4; ++i) narrow[i] = uint8_t((wide[done * 4 + i] + 128u) / 257u);
    inks.convert(narrow, out + done * 3, n);
    done += n;
  }
}

// COUNT pixels of one stored row at IN as the raster's RGB at OUT. A 16-bit row lies in a buffer
// of uint16_t, in this machine's byte order (libtiff swaps it).
void convert_row(const Layout& layout, const uint8_t* in, uint8_t* out, size_t count) {
  const auto* wide = reinterpret_cast<const uint16_t*>(in);
  if (layout.inks && layout.stored == Stored::kCmyk8) return layout.inks->convert(in, out, count);
  if (layout.inks && layout.stored == Stored::kCmyk16) {
    return convert_wide_inks(*layout.inks, wide, out, count);
  }
  switch (layout.stored) {
    case Stored::kOther: break;
    case Stored::kRgb8: std::memcpy(out, in, count * 3); break;
    case Stored::kRgb16:
      for (size_t i = 0; i < count * 3; ++i) out[i] = uint8_t((wide[i] + 128u) / 257u);
      break;
    case Stored::kGray8:
      for (size_t i = 0; i < count; ++i, out += 3) out[0] = out[1] = out[2] = in[i];
      break;
    case Stored::kGray16:
      for (size_t i = 0; i < count; ++i, out += 3) out[0] = out[1] = out[2] = uint8_t(wide[i] >> 8);
      break;
    case Stored::kCmyk8:
      for (size_t i = 0; i < count; ++i, in += 4, out += 3) {
        for (int c = 0; c < 3; ++c) out[c] = cmyk_channel(in[c], in[3]);
      }
      break;
    case Stored::kCmyk16:
      for (size_t i = 0; i < count; ++i, wide += 4, out += 3) {
        for (int c = 0; c < 3; ++c) out[c] = cmyk_channel(wide[c] >> 8u, wide[3] >> 8u);
      }
      break;
  }
}

// A buffer for one strip or tile, whose bytes the budget covers; of uint16_t, so that 16-bit
// samples are read as what they are.
std::vector<uint16_t> block_buffer(LoadBudget& budget, uint64_t bytes) {
  if (bytes > SIZE_MAX / 2) throw_too_large(kFormat);
  budget.spend(size_t(bytes));
  return std::vector<uint16_t>(size_t(bytes / 2 + 1));
}

// Ends the load once its caller no longer wants the picture: looked at before each strip, tile,
// row or band that libtiff decodes.
void check_stop(const LoadOptions& options) {
  if (stop_requested(options)) throw ELoadStopped();
}

// A strip's buffer past this is not taken: such a strip is read a row at a time instead, so that
// a strip of 16-bit samples never costs a second raster's worth of memory.
constexpr uint64_t kPieceBytes = uint64_t{16} << 20;

// The rows one at a time, each turned into the raster's as it is read: libtiff decodes a strip's
// rows in order and keeps its place between them.
void read_rows(TIFF* tif, const TiffSource& source, const Layout& layout, LoadBudget& budget,
               Raster& img, uint64_t row_bytes, const LoadOptions& options) {
  std::vector<uint16_t> buffer = block_buffer(budget, row_bytes);
  auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
  for (uint32_t y = 0; y < uint32_t(img.height); ++y) {
    check_stop(options);
    if (TIFFReadScanline(tif, bytes, y, 0) != 1) fail(source, "damaged picture data");
    convert_row(layout, bytes, img.row(int32_t(y)), size_t(img.width));
  }
}

// The strips, each decoded into the raster's rows when they hold the raster's own layout, else
// into one strip's buffer and turned row by row. A strip that decodes to fewer bytes than its
// rows hold is damaged.
void read_strips(TIFF* tif, const TiffSource& source, const Layout& layout, LoadBudget& budget,
                 Raster& img, const LoadOptions& options) {
  // The raster's allocation has bounded width * height, so no product of rows below overflows.
  const uint64_t row_bytes = uint64_t(img.width) * layout.samples * layout.sample_bytes;
  if (TIFFScanlineSize64(tif) != row_bytes) throw_invalid(kFormat, "unexpected row layout");
  uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, uint32_t(img.height));
  const bool straight = layout.stored == Stored::kRgb8;
  if (!straight && row_bytes * rows_per_strip > kPieceBytes) {
    read_rows(tif, source, layout, budget, img, row_bytes, options);
    return;
  }
  std::vector<uint16_t> buffer;
  if (!straight) buffer = block_buffer(budget, row_bytes * rows_per_strip);
  auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
  for (uint32_t y = 0; y < uint32_t(img.height); y += rows_per_strip) {
    const uint32_t rows = std::min(rows_per_strip, uint32_t(img.height) - y);
    const tmsize_t want = tmsize_t(rows * row_bytes);
    uint8_t* target = straight ? img.row(int32_t(y)) : bytes;
    check_stop(options);
    if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), target, want) != want) {
      fail(source, "damaged picture data");
    }
    if (straight) continue;
    for (uint32_t r = 0; r < rows; ++r) {
      convert_row(layout, bytes + r * row_bytes, img.row(int32_t(y + r)), size_t(img.width));
    }
  }
}

// Tiles of up to this side are taken for a picture of any size.
constexpr uint64_t kCommonTileSide = 1024;

// libtiff decodes a whole tile whatever part of it the picture shows, into a buffer of the tile's
// size: a tile larger than the picture (beyond the multiple of 16 its sides must be, or a common
// tile's size for a small picture) fails as too large before anything is read.
void check_tile_sides(TIFF* tif, uint32_t width, uint32_t height) {
  if (!TIFFIsTiled(tif)) return;
  uint32_t tile_w = 0, tile_h = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
  const auto allowed = [](uint32_t side) {
    return std::max<uint64_t>((uint64_t(side) + 15) / 16 * 16, kCommonTileSide);
  };
  if (tile_w > allowed(width) || tile_h > allowed(height)) throw_too_large(kFormat);
}

// The sides a JPEG frame header at DATA[OFFSET..] declares; false when no frame header comes
// before the scan (libjpeg then refuses the block itself).
bool jpeg_frame_size(ByteView data, uint64_t offset, uint64_t count, uint32_t& w, uint32_t& h) {
  if (offset >= data.size() || count > data.size() - offset) return false;
  const uint8_t* p = data.data() + offset;
  const size_t n = size_t(count);
  if (n < 4 || p[0] != 0xff || p[1] != 0xd8) return false;
  size_t i = 2;
  while (i + 4 <= n) {
    if (p[i] != 0xff) return false;
    const uint8_t marker = p[i + 1];
    if (marker == 0xff) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      i += 2;
      continue;
    }
    if (marker == 0xda || marker == 0xd9) return false;
    const size_t length = size_t(p[i + 2]) << 8 | p[i + 3];
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                       marker != 0xcc;
    if (frame) {
      if (i + 9 > n) return false;
      h = uint32_t(p[i + 5]) << 8 | p[i + 6];
      w = uint32_t(p[i + 7]) << 8 | p[i + 8];
      return true;
    }
    if (length < 2) return false;
    i += 2 + length;
  }
  return false;
}

// libtiff's JPEG codec decodes the rows and columns a strip's (or tile's) own frame header
// declares and, when they are fewer than the strip holds, only warns: the rest of its buffer keeps
// whatever the memory held before, another file's pixels included. Every block's frame is held
// against the block's size before any is decoded (once the picture's size is admitted, so that
// the blocks are no more than its rows).
void check_jpeg_frames(TIFF* tif, ByteView data, uint32_t width, uint32_t height) {
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG,
           photometric = PHOTOMETRIC_MINISBLACK, h_sampling = 1, v_sampling = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_JPEG) return;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  if (photometric == PHOTOMETRIC_YCBCR) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h_sampling, &v_sampling);
  }
  const bool tiled = TIFFIsTiled(tif);
  uint32_t block_w = width, block_h = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &block_w);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &block_h);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &block_h);
    block_h = std::clamp<uint32_t>(block_h, 1, height);
  }
  uint16_t samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const uint32_t per_plane =
      planar == PLANARCONFIG_SEPARATE ? blocks / std::max<uint32_t>(1, samples) : blocks;
  for (uint32_t b = 0; b < blocks; ++b) {
    uint32_t w = 0, h = 0;
    if (!jpeg_frame_size(data, TIFFGetStrileOffset(tif, b), TIFFGetStrileByteCount(tif, b), w,
                         h)) {
      continue;
    }
    uint64_t want_w = block_w, want_h = block_h;
    if (!tiled && per_plane > 0) {
      const uint64_t first_row = uint64_t(b % per_plane) * block_h;
      want_h = first_row < height ? std::min<uint64_t>(block_h, height - first_row) : 0;
    }
    if (planar == PLANARCONFIG_SEPARATE && per_plane > 0 && b >= per_plane &&
        photometric == PHOTOMETRIC_YCBCR) {
      want_w = (want_w + h_sampling - 1) / std::max<uint16_t>(h_sampling, 1);
      want_h = (want_h + v_sampling - 1) / std::max<uint16_t>(v_sampling, 1);
    }
    if (w < want_w || h < want_h) {
      throw_invalid(kFormat, "JPEG data holds fewer rows or columns than its block");
    }
  }
}

// The tiles, each decoded into one tile's buffer and its rows turned into the raster's, the
// parts of edge tiles past the picture left out.
void read_tiles(TIFF* tif, const TiffSource& source, const Layout& layout, LoadBudget& budget,
                Raster& img, const LoadOptions& options) {
  uint32_t tile_w = 0, tile_h = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
  // A tile's sides are not bounded by the picture's: their product is checked.
  const uint64_t tile_row_bytes = uint64_t(tile_w) * layout.samples * layout.sample_bytes;
  uint64_t tile_bytes = 0;
  if (tile_w == 0 || tile_h == 0 || __builtin_mul_overflow(tile_row_bytes, tile_h, &tile_bytes) ||
      tile_bytes > uint64_t(INT64_MAX) || TIFFTileRowSize64(tif) != tile_row_bytes ||
      TIFFTileSize64(tif) != tile_bytes) {
    throw_invalid(kFormat, "unexpected tile layout");
  }
  std::vector<uint16_t> buffer = block_buffer(budget, tile_bytes);
  auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
  const tmsize_t want = tmsize_t(tile_bytes);
  const auto width = uint32_t(img.width), height = uint32_t(img.height);
  // Steps never pass the picture's side, so a tile side near 2^32 cannot wrap them.
  for (uint32_t ty = 0; ty < height; ty += std::min(tile_h, height - ty)) {
    const uint32_t rows = std::min(tile_h, height - ty);
    for (uint32_t tx = 0; tx < width; tx += std::min(tile_w, width - tx)) {
      check_stop(options);
      if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), bytes, want) != want) {
        fail(source, "damaged picture data");
      }
      const size_t columns = std::min(tile_w, width - tx);
      for (uint32_t r = 0; r < rows; ++r) {
        convert_row(layout, bytes + r * tile_row_bytes,
                    img.row(int32_t(ty + r)) + size_t(tx) * 3, columns);
      }
    }
  }
}

}  // namespace

Raster decode_tiff(ByteView data, const LoadOptions& options) {
  MemoryTiff file(data, tmsize_t(std::min<size_t>(options.max_raster_bytes, size_t(INT64_MAX))));
  TiffSource& source = file.source;
  TIFF* tif = file.tif;

  {
    const Sides tagged = tagged_sides(tif);
    check_tile_sides(tif, tagged.width, tagged.height);
  }
  Layout layout = stored_layout(tif);
  if (layout.stored != Stored::kOther) {
    // The inks through their own profile or the program's, when the caller wants sRGB.
    CmykRendering cmyk = CmykRendering::kNone;
    std::unique_ptr<SrgbTransform> inks;
    if (layout.stored == Stored::kCmyk8 || layout.stored == Stored::kCmyk16) {
      cmyk = CmykRendering::kFormula;
      if (options.convert_to_srgb) {
        inks = cmyk_to_srgb(tag_bytes(tif, TIFFTAG_ICCPROFILE), false, options.intent, &cmyk);
        layout.inks = inks.get();
      }
    }
    const auto [width, height] = picture_sides(tif);
    LoadBudget budget(options, kFormat);
    Raster img =
        budget.allocate_for_overwrite(int32_t(width), int32_t(height), PixelFormat::kRgb24);
    img.bits_per_pixel = layout.samples * layout.sample_bytes * 8;
    check_jpeg_frames(tif, data, width, height);
    if (TIFFIsTiled(tif)) {
      read_tiles(tif, source, layout, budget, img, options);
    } else {
      read_strips(tif, source, layout, budget, img, options);
    }
    uint16_t photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    read_tags(tif, photometric, img.metadata);
    img.metadata.cmyk = cmyk;
    return img;
  }

  char emsg[1024] = "";
  if (!TIFFRGBAImageOK(tif, emsg)) throw_invalid(kFormat, emsg);
  TIFFRGBAImage rgba;
  if (!TIFFRGBAImageBegin(&rgba, tif, 0, emsg)) throw_invalid(kFormat, emsg);
  RgbaImageEnd end{&rgba};
  if (rgba.width == 0 || rgba.height == 0) throw_invalid(kFormat, "empty picture");
  if (rgba.width > uint32_t(INT32_MAX) || rgba.height > uint32_t(INT32_MAX)) {
    throw_invalid(kFormat, "size too large");
  }
  const int32_t width = int32_t(rgba.width);
  const int32_t height = int32_t(rgba.height);
  const bool alpha = rgba.alpha != 0;

  // Declared size against the limit, before anything of that size is read.
  Raster img = LoadBudget(options, kFormat).allocate_for_overwrite(width, height, alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
  img.bits_per_pixel = int(rgba.bitspersample) * int(rgba.samplesperpixel);
  check_jpeg_frames(tif, data, rgba.width, rgba.height);

  // Rows come as stored: asking for the file's own orientation turns off libtiff's flips.
  rgba.req_orientation = rgba.orientation;

  // A band of whole strips (or tile rows) at a time: libtiff decodes each strip once.
  uint32_t band_rows = 0;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &band_rows);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band_rows);
  }
  band_rows = std::clamp<uint32_t>(band_rows, 1, rgba.height);
  const size_t band_pixels = checked_size_mul(size_t(width), band_rows, kFormat);
  if (checked_size_mul(band_pixels, 4, kFormat) > options.max_raster_bytes) {
    throw EOutOfMemory(std::string(kFormat) + ": picture too large");
  }
  PixelBuffer band = PixelBuffer::for_overwrite(band_pixels * 4);
  auto* band_words = reinterpret_cast<uint32_t*>(band.data());

  for (uint32_t y = 0; y < rgba.height; y += band_rows) {
    const uint32_t rows = std::min(band_rows, rgba.height - y);
    rgba.row_offset = int(y);
    rgba.col_offset = 0;
    check_stop(options);
    if (!TIFFRGBAImageGet(&rgba, band_words, rgba.width, rows)) {
      fail(source, "damaged picture data");
    }
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t* in = band_words + size_t(r) * size_t(width);
      uint8_t* out = img.row(int32_t(y + r));
      if (alpha) {
        for (int32_t x = 0; x < width; ++x, out += 4) {
          const uint32_t p = in[x];
          out[0] = uint8_t(TIFFGetR(p));
          out[1] = uint8_t(TIFFGetG(p));
          out[2] = uint8_t(TIFFGetB(p));
          out[3] = uint8_t(TIFFGetA(p));
          unpremultiply(out);
        }
      } else {
        for (int32_t x = 0; x < width; ++x, out += 3) {
          const uint32_t p = in[x];
          out[0] = uint8_t(TIFFGetR(p));
          out[1] = uint8_t(TIFFGetG(p));
          out[2] = uint8_t(TIFFGetB(p));
        }
      }
    }
  }

  read_tags(tif, rgba.photometric, img.metadata);
  // libtiff's RGBA reader turns inks by the formula.
  if (rgba.photometric == PHOTOMETRIC_SEPARATED) img.metadata.cmyk = CmykRendering::kFormula;
  return img;
}

PictureHeader read_tiff_header(ByteView data, const LoadOptions& options) {
  // A header read allocates directories and tag arrays only.
  MemoryTiff file(data, tmsize_t{64} << 20);
  TIFF* tif = file.tif;
  const auto [width, height] = picture_sides(tif);
  LoadBudget(options, kFormat).admit(width, height);
  PictureHeader h;
  h.width = int32_t(width);
  h.height = int32_t(height);
  uint16_t photometric = 0, bits = 0, extra = 0;
  uint16_t* extra_kinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_kinds);
  h.bits_per_sample = bits;
  h.has_alpha = extra > 0;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: h.colour = ColourModel::kGray; break;
    case PHOTOMETRIC_PALETTE: h.colour = ColourModel::kPalette; break;
    case PHOTOMETRIC_SEPARATED: h.colour = ColourModel::kCmyk; break;
    default: h.colour = ColourModel::kRgb; break;
  }
  PictureMetadata m;
  read_tags(tif, photometric, m);
  h.orientation = m.orientation;
  uint32_t count = 0;
  void* profile = nullptr;
  h.has_profile = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &profile) == 1 && count > 0;
  // libtiff walks the chain of directories and stops at a loop.
  h.frames = std::max<tdir_t>(TIFFNumberOfDirectories(tif), 1);
  return h;
}

}  // namespace velmora
