#include "jpeg_encoder.h"

#include "errors.h"

namespace velmora {

std::vector<uint8_t> encode_jpeg(const Image&, const JpegSettings&) { throw EJpegError("jpeg: encoder not built yet"); }

std::vector<uint8_t> TJpegImage::encode() const { return encode_jpeg(image(), settings); }

void TJpegImage::save_to_file(const std::string&) const { throw EJpegError("jpeg: encoder not built yet"); }

}  // namespace velmora
