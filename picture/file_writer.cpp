#include "file_writer.h"

#include "errors.h"

namespace velmora {

void write_file_replacing(const std::string& path, std::span<const uint8_t>) {
  throw EFCreateError("Unable to create file \"" + path + "\"");
}

}  // namespace velmora
