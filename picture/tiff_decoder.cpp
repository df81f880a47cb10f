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
#include <string>
#include <vector>

#include "picture/checked.h"
#include "picture/decoders.h"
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
struct TiffFree {
  TIFF* tif;
  ~TiffFree() {
    if (tif) TIFFClose(tif);
  }
};
struct RgbaImageEnd {
  TIFFRGBAImage* img;
  ~RgbaImageEnd() { TIFFRGBAImageEnd(img); }
};


[[noreturn]] void fail(const TiffSource& s, const char* fallback) {
  throw_invalid(kFormat, s.message[0] ? s.message : fallback);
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

// libtiff's RGBA reader takes CMYK at 8 bits only; 16-bit CMYK in strips is read row by row here,
// each sample brought to its high byte and the inks turned to RGB as that reader does for 8 bits.
bool is_cmyk16_strips(TIFF* tif) {
  uint16_t photometric = 0, bits = 0, samples = 0, planar = 0, inkset = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  return photometric == PHOTOMETRIC_SEPARATED && bits == 16 && samples == 4 &&
         planar == PLANARCONFIG_CONTIG && inkset == INKSET_CMYK && !TIFFIsTiled(tif);
}

void read_cmyk16(TIFF* tif, const TiffSource& source, Raster& img) {
  const size_t samples = checked_size_mul(size_t(img.width), 4, kFormat);
  if (tmsize_t(samples * 2) != TIFFScanlineSize(tif)) throw_invalid(kFormat, "unexpected row layout");
  std::vector<uint16_t> line(samples);
  for (int32_t y = 0; y < img.height; ++y) {
    if (TIFFReadScanline(tif, line.data(), uint32_t(y), 0) != 1) fail(source, "damaged picture data");
    uint8_t* out = img.row(y);
    for (size_t i = 0; i < samples; i += 4, out += 3) {
      const unsigned k = 255u - (line[i + 3] >> 8);
      for (int c = 0; c < 3; ++c) out[c] = uint8_t(k * (255u - (line[i + size_t(c)] >> 8)) / 255u);
    }
  }
}

// The common layout of photographs and scans, 8-bit RGB in strips, is stored exactly as the raster
// holds it: libtiff decodes each strip straight into the raster's rows. Every other layout goes
// through libtiff's RGBA reader, which the tests also compare this path with.
bool is_rgb8_strips(TIFF* tif) {
  uint16_t photometric = 0, bits = 0, samples = 0, planar = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  return photometric == PHOTOMETRIC_RGB && bits == 8 && samples == 3 &&
         planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif);
}

void read_rgb8_strips(TIFF* tif, const TiffSource& source, Raster& img) {
  uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, uint32_t(img.height));
  if (tmsize_t(img.stride()) != TIFFScanlineSize(tif)) {
    throw_invalid(kFormat, "unexpected row layout");
  }
  for (uint32_t y = 0; y < uint32_t(img.height); y += rows_per_strip) {
    const uint32_t rows = std::min(rows_per_strip, uint32_t(img.height) - y);
    const tmsize_t want = tmsize_t(size_t(rows) * img.stride());
    // A strip that decodes to fewer bytes than its rows hold is damaged, as libtiff's RGBA
    // reader also finds it.
    if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), img.row(int32_t(y)), want) !=
        want) {
      fail(source, "damaged picture data");
    }
  }
}

}  // namespace

Raster decode_tiff(ByteView data, const LoadOptions& options) {
  TiffSource source{data.data(), data.size(), 0, {}};
  TiffOpenOptionsFree opts{TIFFOpenOptionsAlloc()};
  if (!opts.o) throw EOutOfMemory();
  TIFFOpenOptionsSetErrorHandlerExtR(opts.o, tiff_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.o, tiff_warning, &source);
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      opts.o, tmsize_t(std::min<size_t>(options.max_raster_bytes, size_t(INT64_MAX))));
  TiffFree file{TIFFClientOpenExt("memory", "r", &source, tiff_read, tiff_write, tiff_seek,
                                  tiff_close, tiff_size, tiff_map, tiff_unmap, opts.o)};
  TIFF* tif = file.tif;
  if (!tif) fail(source, "not a TIFF file");

  if (is_rgb8_strips(tif) || is_cmyk16_strips(tif)) {
    const bool rgb8 = is_rgb8_strips(tif);
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0) throw_invalid(kFormat, "empty picture");
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) {
      throw_invalid(kFormat, "size too large");
    }
    Raster img = LoadBudget(options, kFormat).allocate_for_overwrite(int32_t(width), int32_t(height), PixelFormat::kRgb24);
    if (rgb8) {
      img.bits_per_pixel = 24;
      read_rgb8_strips(tif, source, img);
    } else {
      img.bits_per_pixel = 64;
      read_cmyk16(tif, source, img);
    }
    uint16_t photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    read_tags(tif, photometric, img.metadata);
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
    if (!TIFFRGBAImageGet(&rgba, band_words, rgba.width, rows)) {
      fail(source, "damaged picture data");
    }
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t* in = band_words + size_t(r) * size_t(width);
      uint8_t* out = img.row(int32_t(y + r));
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t p = in[x];
        out[0] = uint8_t(TIFFGetR(p));
        out[1] = uint8_t(TIFFGetG(p));
        out[2] = uint8_t(TIFFGetB(p));
        if (alpha) {
          out[3] = uint8_t(TIFFGetA(p));
          unpremultiply(out);
          out += 4;
        } else {
          out += 3;
        }
      }
    }
  }

  read_tags(tif, rgba.photometric, img.metadata);
  return img;
}

}  // namespace velmora
