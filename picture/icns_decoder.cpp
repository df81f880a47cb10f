#include "decoders.h"

namespace velmora {

IconSet decode_icns(ByteView, const LoadOptions&) { throw_invalid("icns", "decoder not built yet"); }

}  // namespace velmora
