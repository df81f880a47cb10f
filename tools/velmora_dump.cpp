// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-dump [--orient] [--srgb] IN OUT.pam: loads IN as the picture layer decodes it and
// writes its bitmap form as a PAM file (P7, RGB_ALPHA). The decoder's own pixels, as stored, are
// what it shows unless asked: --orient turns the picture upright by its EXIF orientation and
// --srgb converts a picture with an embedded colour profile to sRGB, as the program does. Alpha is the stored alpha of a 32-bit raster, 255 for a 24-bit one,
// and 0 wherever the mask marks a pixel transparent. Exit 0 on success; 1 with the error's text on
// standard error when the load or the write fails; 2 for a usage error.
#include <cstdio>
#include <string>
#include <vector>

#include "picture/errors.h"
#include "picture/picture.h"

namespace {

int dump(const std::string& in, const std::string& out, const velmora::LoadOptions& options) {
  velmora::TPicture picture;
  picture.load_from_file(in, options);
  const velmora::Raster& img = picture.bitmap().raster();

  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) {
    std::perror(out.c_str());
    return 1;
  }
  std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
               img.width, img.height);
  std::vector<uint8_t> line(size_t(img.width > 0 ? img.width : 0) * 4);
  const int ch = img.channels();
  for (int32_t y = 0; y < img.height && img.width > 0; ++y) {
    const uint8_t* src = img.row(y);
    const uint8_t* mask = img.mask.empty() ? nullptr : img.mask_row(y);
    for (int32_t x = 0; x < img.width; ++x) {
      const uint8_t* p = src + size_t(x) * ch;
      uint8_t* q = line.data() + size_t(x) * 4;
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      q[3] = ch == 4 ? p[3] : 255;
      if (mask && mask[x]) q[3] = 0;
    }
    std::fwrite(line.data(), 1, line.size(), f);
  }
  if (std::fclose(f) != 0) {
    std::perror(out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  velmora::LoadOptions options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--orient") options.apply_orientation = true;
    else if (arg == "--srgb") options.convert_to_srgb = true;
    else files.push_back(arg);
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: velmora-dump [--orient] [--srgb] IN OUT.pam\n");
    return 2;
  }
  try {
    return dump(files[0], files[1], options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
