#include "picture/errors.h"

namespace velmora {

void throw_invalid(const char* format, const std::string& what) {
  throw EInvalidGraphic(std::string(format) + ": " + what);
}

}  // namespace velmora
