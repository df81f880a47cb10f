#include "decoders.h"

namespace velmora {

Image decode_bmp(ByteView, const LoadOptions&) { throw_invalid("bmp", "decoder not built yet"); }

}  // namespace velmora
