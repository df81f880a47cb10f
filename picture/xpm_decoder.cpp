#include "decoders.h"

namespace velmora {

Image decode_xpm(ByteView, const LoadOptions&) { throw_invalid("xpm", "decoder not built yet"); }

}  // namespace velmora
