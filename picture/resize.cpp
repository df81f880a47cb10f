#include "resize.h"

namespace velmora {

bool resize_picture(TImage&, TImage&, int32_t, int32_t) { return false; }

}  // namespace velmora
