#include "stretch.h"

#include "errors.h"

namespace velmora {

Image stretch_draw(const Image&, int32_t, int32_t, size_t) { throw Exception("stretch: not built yet"); }

}  // namespace velmora
