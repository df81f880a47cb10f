#include "decoders.h"

namespace velmora {

Image decode_png(ByteView, const LoadOptions&) { throw_invalid("png", "decoder not built yet"); }

}  // namespace velmora
