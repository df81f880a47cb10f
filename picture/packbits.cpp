// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/byte_reader.h"
#include "picture/packbits.h"

namespace velmora {

void unpack_icns_plane(ByteReader& reader, uint8_t* out, size_t count, size_t step) {
  size_t done = 0;
  while (done < count) {
    uint8_t control = reader.u8();
    if (control & 0x80) {
      // Example: control 0x80 gives 128 - 125 = 3 copies of the next byte, and 0xFF gives 130.
      size_t run = size_t(control) - 125;
      // count - done cannot wrap, since the loop runs only while done < count, and this check
      // comes before the value byte is read or any sample written.
      if (run > count - done) reader.fail("run past the end of its plane");
      uint8_t value = reader.u8();
      for (size_t i = 0; i < run; ++i) out[(done + i) * step] = value;
      done += run;
    } else {
      size_t run = size_t(control) + 1;
      if (run > count - done) reader.fail("literal past the end of its plane");
      ByteView literal = reader.bytes(run);
      // Samples land STEP bytes apart, so with STEP 4 and done 2 the first literal byte goes to
      // out[8].
      for (size_t i = 0; i < run; ++i) out[(done + i) * step] = literal[i];
      done += run;
    }
  }
}

}  // namespace velmora
