#include "decoders.h"

namespace velmora {

Image decode_jpeg(ByteView, const LoadOptions&) { throw_invalid("jpeg", "decoder not built yet"); }

}  // namespace velmora
