#include "decoders.h"

namespace velmora {

IconSet decode_ico(ByteView, const LoadOptions&) { throw_invalid("ico", "decoder not built yet"); }

}  // namespace velmora
