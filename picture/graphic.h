// SPDX-License-Identifier: GPL-3.0-or-later
// The graphic classes: one per registered picture format. A graphic is a raster image (or, for
// icons, cursors and Apple icons, several of which one is current) plus its transparency settings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture/raster.h"

namespace velmora {

enum class GraphicClass : uint8_t {
  kBitmap,
  kPixmap,
  kPortableNetworkGraphic,
  kPortableAnyMapGraphic,
  kIcon,
  kIcnsIcon,
  kCursorImage,
  kJpegImage,
  kHeifImage,
  kAvifImage,
  kWebpImage,
  kTiffImage,
  kGifImage,
  kJpegXlImage,
  kCameraRawImage,
};

class TGraphic {
 public:
  virtual ~TGraphic() = default;
  TGraphic(const TGraphic&) = delete;
  TGraphic& operator=(const TGraphic&) = delete;

  GraphicClass graphic_class() const { return class_; }

  // The image the picture shows: for an icon, its current image. An empty graphic gives an image
  // of 0 x 0.
  virtual const Raster& raster() const { return raster_; }
  virtual Raster& raster() { return raster_; }

  int32_t width() const { return raster().width; }
  int32_t height() const { return raster().height; }
  bool empty() const { return raster().empty(); }

 protected:
  explicit TGraphic(GraphicClass c) : class_(c) {}

 private:
  GraphicClass class_;
  Raster raster_;
};

class TBitmap final : public TGraphic {
 public:
  TBitmap() : TGraphic(GraphicClass::kBitmap) {}
};

class TPixmap final : public TGraphic {
 public:
  TPixmap() : TGraphic(GraphicClass::kPixmap) {}
};

class TPortableNetworkGraphic final : public TGraphic {
 public:
  TPortableNetworkGraphic() : TGraphic(GraphicClass::kPortableNetworkGraphic) {}
};

class TPortableAnyMapGraphic final : public TGraphic {
 public:
  TPortableAnyMapGraphic() : TGraphic(GraphicClass::kPortableAnyMapGraphic) {}
};

enum class JpegPerformance : uint8_t { kBestQuality, kBestSpeed };

// How much of the colour detail a JPEG keeps beside the full-resolution brightness.
enum class ChromaSubsampling : uint8_t {
  k420,  // colour at half resolution in both directions (every new form's)
  k444,  // colour at full resolution
};

// The settings every new JPEG form starts with. Each default is the program's own output:
// baseline, 4:2:0, the standard Huffman tables.
struct JpegSettings {
  int quality = 75;  // 1 to 100
  bool progressive = false;
  bool grayscale = false;
  JpegPerformance performance = JpegPerformance::kBestQuality;  // decoding only
  ChromaSubsampling subsampling = ChromaSubsampling::k420;
  bool optimise_coding = false;  // Huffman tables made for the picture (a second pass)
};

class TJpegImage final : public TGraphic {
 public:
  TJpegImage() : TGraphic(GraphicClass::kJpegImage) {}

  JpegSettings settings;

  // The complete JPEG file for the current pixels; throws EJpegError when the encoder refuses
  // the picture (a side of 0 or more than 65500 pixels) and EOutOfMemory.
  std::vector<uint8_t> encode() const;

  // Encodes, then replaces the file at PATH without ever leaving it half-written: on any failure
  // the old file (or its absence) stays as it was. Throws EJpegError, EFCreateError
  // ("Unable to create file "PATH""), EWriteError ("Error while saving bitmap.").
  void save_to_file(const std::string& path) const;
};

class THeifImage final : public TGraphic {
 public:
  THeifImage() : TGraphic(GraphicClass::kHeifImage) {}
};

class TAvifImage final : public TGraphic {
 public:
  TAvifImage() : TGraphic(GraphicClass::kAvifImage) {}
};

class TWebpImage final : public TGraphic {
 public:
  TWebpImage() : TGraphic(GraphicClass::kWebpImage) {}
};

class TTiffImage final : public TGraphic {
 public:
  TTiffImage() : TGraphic(GraphicClass::kTiffImage) {}
};

class TGifImage final : public TGraphic {
 public:
  TGifImage() : TGraphic(GraphicClass::kGifImage) {}
};

class TJpegXlImage final : public TGraphic {
 public:
  TJpegXlImage() : TGraphic(GraphicClass::kJpegXlImage) {}
};

class TCameraRawImage final : public TGraphic {
 public:
  TCameraRawImage() : TGraphic(GraphicClass::kCameraRawImage) {}
};

// One image of an icon, cursor or Apple icon file.
struct IconEntry {
  Raster raster;
  uint16_t hotspot_x = 0;  // cursors only: read and kept, not used
  uint16_t hotspot_y = 0;
};

using IconSet = std::vector<IconEntry>;

// Icons, cursors and Apple icons: every image of the file, one of which is current.
class TCustomIcon : public TGraphic {
 public:
  IconSet entries;
  size_t current = 0;

  const Raster& raster() const override {
    return current < entries.size() ? entries[current].raster : empty_;
  }
  Raster& raster() override { return current < entries.size() ? entries[current].raster : empty_; }

 protected:
  using TGraphic::TGraphic;

 private:
  Raster empty_;
};

class TIcon final : public TCustomIcon {
 public:
  TIcon() : TCustomIcon(GraphicClass::kIcon) {}
};

class TIcnsIcon final : public TCustomIcon {
 public:
  TIcnsIcon() : TCustomIcon(GraphicClass::kIcnsIcon) {}
};

class TCursorImage final : public TCustomIcon {
 public:
  TCursorImage() : TCustomIcon(GraphicClass::kCursorImage) {}
};

// The index of the image that becomes current: width nearest the requested width, then height
// nearest, then bits per pixel nearest the screen's depth, then the first. 0 for an empty set.
size_t choose_current_image(const IconSet& entries, int32_t requested_width,
                            int32_t requested_height, int screen_depth);

}  // namespace velmora
