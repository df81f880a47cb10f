#include "decoders.h"

namespace velmora {

Image decode_pnm(ByteView, const LoadOptions&) { throw_invalid("pnm", "decoder not built yet"); }

}  // namespace velmora
