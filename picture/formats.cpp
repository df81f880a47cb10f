// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/formats.h"

#include <array>
#include <cctype>
#include <string>

#include "picture/decoders.h"
#include "picture/header.h"

namespace velmora {
namespace {

// Builds the empty graphic a row's make pointer returns; one instance exists for each graphic
// class named in the table.
template <typename Graphic>
std::unique_ptr<TGraphic> make() {
  return std::make_unique<Graphic>();
}

// Each instance pairs a graphic class with its decoder at compile time, so every row gets a plain
// function matching the read pointer's signature; the decoded raster replaces the new graphic's
// empty one.
template <typename Graphic, Raster (*Decode)(ByteView, const LoadOptions&)>
std::unique_ptr<TGraphic> read_single(ByteView data, const LoadOptions& options) {
  auto g = std::make_unique<Graphic>();
  g->raster() = Decode(data, options);
  return g;
}

// Icons and cursors are asked for at the system's icon and cursor size, both 32 x 32 here, unless
// the caller asks for another size.
constexpr int32_t kIconSize = 32;
constexpr int32_t kCursorSize = 32;

// Keeps every image the decoder finds in entries and then picks one as current. Each side falls
// back to Size on its own, so icon_width 0 and icon_height 48 ask for 32 x 48 on a 32 x 32
// default.
template <typename Graphic, IconSet (*Decode)(ByteView, const LoadOptions&), int32_t Size>
std::unique_ptr<TGraphic> read_icon(ByteView data, const LoadOptions& options) {
  auto g = std::make_unique<Graphic>();
  g->entries = Decode(data, options);
  const int32_t w = options.icon_width > 0 ? options.icon_width : Size;
  const int32_t h = options.icon_height > 0 ? options.icon_height : Size;
  g->current = choose_current_image(g->entries, w, h, options.screen_depth);
  return g;
}

// Row order matters: find_format searches from the last row back, so a later row wins an extension
// two rows share, while format_of returns the first row of a class. Rows that omit the header
// field keep its nullptr default.
constexpr std::array<PictureFormat, 15> kFormats{{
    {GraphicClass::kBitmap, "TBitmap", "bmp", "Bitmaps", read_single<TBitmap, decode_bmp>, "BMP",
     make<TBitmap>},
    {GraphicClass::kPixmap, "TPixmap", "xpm", "Pixmap", read_single<TPixmap, decode_xpm>, "XPM",
     make<TPixmap>},
    {GraphicClass::kPortableNetworkGraphic, "TPortableNetworkGraphic", "png",
     "Portable Network Graphic", read_single<TPortableNetworkGraphic, decode_png>, "PNG",
     make<TPortableNetworkGraphic>, read_png_header},
    {GraphicClass::kPortableAnyMapGraphic, "TPortableAnyMapGraphic", "pbm;pgm;ppm",
     "Portable PixMap", read_single<TPortableAnyMapGraphic, decode_pnm>, "PNM",
     make<TPortableAnyMapGraphic>},
    {GraphicClass::kIcon, "TIcon", "ico", "Icon", read_icon<TIcon, decode_ico, kIconSize>, "ICO",
     make<TIcon>},
    {GraphicClass::kIcnsIcon, "TIcnsIcon", "icns", "OSX Icon Resource",
     read_icon<TIcnsIcon, decode_icns, kIconSize>, "ICNS", make<TIcnsIcon>},
    {GraphicClass::kCursorImage, "TCursorImage", "cur", "Cursor",
     read_icon<TCursorImage, decode_ico, kCursorSize>, "CUR", make<TCursorImage>},
    {GraphicClass::kJpegImage, "TJpegImage", "jpg;jpeg;jpe;jfif", "Joint Picture Expert Group",
     read_single<TJpegImage, decode_jpeg>, "JPEG", make<TJpegImage>, read_jpeg_header},
    {GraphicClass::kHeifImage, "THeifImage", "heic;heif", "High Efficiency Image File",
     read_single<THeifImage, decode_heif>, "HEIF",
     make<THeifImage>, read_heif_header},
    {GraphicClass::kAvifImage, "TAvifImage", "avif", "AV1 Image File",
     read_single<TAvifImage, decode_avif>, "AVIF",
     make<TAvifImage>, read_avif_header},
    {GraphicClass::kWebpImage, "TWebpImage", "webp", "WebP", read_single<TWebpImage, decode_webp>, "WEBP",
     make<TWebpImage>, read_webp_header},
    {GraphicClass::kTiffImage, "TTiffImage", "tif;tiff", "Tagged Image File Format",
     read_single<TTiffImage, decode_tiff>, "TIFF",
     make<TTiffImage>, read_tiff_header},
    {GraphicClass::kGifImage, "TGifImage", "gif", "Graphics Interchange Format",
     read_single<TGifImage, decode_gif>, "GIF",
     make<TGifImage>, read_gif_header},
    {GraphicClass::kJpegXlImage, "TJpegXlImage", "jxl", "JPEG XL",
     read_single<TJpegXlImage, decode_jxl>, "JXL",
     make<TJpegXlImage>, read_jxl_header},
    // The extensions of the raw files LibRaw develops.
    {GraphicClass::kCameraRawImage, "TCameraRawImage",
     "dng;cr2;cr3;crw;nef;nrw;arw;srf;sr2;raf;orf;rw2;rwl;pef;srw;x3f;3fr;fff;iiq;mos;mef;mrw;erf;"
     "kdc;dcr;k25",
     "Camera Raw", read_single<TCameraRawImage, decode_raw>, "RAW",
     make<TCameraRawImage>},
}};

// Compares whole items only, so "jp" does not match "jpg". For list "pbm;pgm;ppm" and ext "pgm":
// item "pbm" fails, the prefix "pbm;" is dropped, and the next item "pgm" matches.
bool row_has_extension(std::string_view list, std::string_view ext) {
  while (!list.empty()) {
    size_t semi = list.find(';');
    std::string_view item = list.substr(0, semi);
    if (item == ext) return true;
    // The last item has no ";", and npos + 1 wraps to 0, so without this break remove_prefix(0)
    // would leave the list unchanged and loop forever.
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return false;
}

}  // namespace

std::span<const PictureFormat> registered_formats() { return kFormats; }

const PictureFormat* find_format(std::string_view extension) {
  if (extension.empty()) return nullptr;
  std::string ext(extension);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Only one dot goes: "..png" becomes ".png", which matches no row, and "." becomes empty and
  // returns nullptr below.
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  for (auto it = kFormats.rbegin(); it != kFormats.rend(); ++it) {
    if (row_has_extension(it->extensions, ext)) return &*it;
  }
  return nullptr;
}

const PictureFormat& format_of(GraphicClass c) {
  for (const PictureFormat& f : kFormats) {
    if (f.graphic_class == c) return f;
  }
  return kFormats.front();  // unreachable: every class is registered
}

// Scans from the end, so the last dot wins: "a.tar.gz" gives "gz". "dir.d/file" gives empty
// because the "/" is reached before any dot. "file." gives an empty view, because substr at the
// size is empty.
std::string_view extract_extension(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    char c = path[i];
    if (c == '.') return path.substr(i + 1);
    if (c == '/' || c == '\\' || c == ':') break;
  }
  return {};
}

}  // namespace velmora
