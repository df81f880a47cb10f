// BMP files: the 14-byte file header, then a device-independent bitmap (dib.h) whose pixels
// start at the offset the file header gives.
#include <algorithm>

#include "picture/byte_reader.h"
#include "picture/decoders.h"
#include "picture/dib.h"
#include "picture/load_budget.h"

namespace velmora {

// Leniencies, each for files that are common in the wild:
// - the file size field of the header is ignored (writers often get it wrong);
// - a palette is cut short where the pixel data starts; indices past its end are black;
// - a pixel area that ends early (a cut-off file) leaves the rows and pixels it lacks black.
Raster decode_bmp(ByteView data, const LoadOptions& options) {
  ByteReader r(data, "bmp");
  if (r.u8() != 'B' || r.u8() != 'M') r.fail("not a BMP file");
  r.skip(8);  // file size, reserved
  const uint32_t pixel_offset = r.u32le();
  const DibHeader h = read_dib_header(r);
  const size_t palette_start = r.pos();
  if (pixel_offset < palette_start) r.fail("pixel data offset inside the header");
  if (pixel_offset > data.size()) r.fail("pixel data offset past the end of the file");

  size_t entries = 0;
  if (h.indexed()) {
    entries = std::min(h.palette_entries(),
                       (pixel_offset - palette_start) / h.palette_entry_size());
  }
  LoadBudget budget(options, "bmp");
  budget.admit(uint64_t(h.width), uint64_t(h.height));
  const Palette palette = read_dib_palette(r, h, entries);
  return decode_dib_pixels(data.subspan(pixel_offset), h, palette, budget.bytes_left(), "bmp");
}

}  // namespace velmora
