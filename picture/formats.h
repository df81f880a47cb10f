// SPDX-License-Identifier: GPL-3.0-or-later
// The table of registered picture formats and the choice of a format by a file's extension.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "picture/graphic.h"
#include "picture/raster.h"

namespace velmora {

struct PictureHeader;

// One row of the table: everything the program knows about a format. Adding a format is one
// decoder file and one row; nothing else names the format. New fields go at the end.
struct PictureFormat {
  GraphicClass graphic_class;
  std::string_view class_name;   // "TBitmap"
  std::string_view extensions;   // lower case, ";"-separated: "pbm;pgm;ppm"
  std::string_view description;  // "Bitmaps"
  // Decodes a non-empty file into a new graphic of this class; throws as the decoders do.
  std::unique_ptr<TGraphic> (*read)(ByteView data, const LoadOptions& options);
  // The format's name as the tools print it ("BMP", "JPEG").
  std::string_view short_name;
  // A new, empty graphic of this class (what a file of zero length loads as).
  std::unique_ptr<TGraphic> (*make)();
  // Reads a non-empty file's header without decoding its pixels (picture/header.h); null for a
  // format whose picture is known only by decoding it (small files, or several images of which
  // the load chooses one).
  PictureHeader (*header)(ByteView data, const LoadOptions& options) = nullptr;
};

// The formats in the order they are registered.
std::span<const PictureFormat> registered_formats();

// The format for an extension, searched from the last registered back; nullptr when none (an
// empty extension matches none). The extension is lower-cased and one leading "." dropped.
const PictureFormat* find_format(std::string_view extension);

// The format of a graphic class (every class has one).
const PictureFormat& format_of(GraphicClass c);

// The extension of a file name: the text after the last "." that comes after the last "/", "\"
// or ":"; empty when there is none.
std::string_view extract_extension(std::string_view path);

}  // namespace velmora
