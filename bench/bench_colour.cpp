// SPDX-License-Identifier: GPL-3.0-or-later
// The conversion of a photo to sRGB by its embedded profile, beside the decode it follows, in one
// run, alternating, with repeats: a 12-megapixel photo-like JPEG (4000 x 3000, quality 90) with
// the Adobe RGB profile of Debian's icc-profiles-free.
//   1. decode_jpeg of the file (the reference) against convert_to_srgb of the decoded raster.
//      Goal: the conversion at most 0.15 times the decode.
//   2. the decode of the same file with the profile embedded, converted as its rows are decoded
//      (what a load does), against the plain decode.
//   3. convert_to_srgb (its matrix-shaper fast path) against convert_to_srgb_with_little_cms
//      (Little CMS's general transform) and against Little CMS converting the raster in one call,
//      in place (the least a conversion with Little CMS alone costs).
// Times are the processor time of the benchmark's thread (the machine is shared).
// Usage: bench_colour [ROUNDS]   (default 7)
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_util.h"
#include "picture/colour_profile.h"
#include "picture/decoders.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

const char kProfile[] = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

// Little CMS on the whole raster at once, in place.
void convert_in_one_call(Raster& img, const test::Bytes& profile) {
  cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  cmsDoTransform(t, img.pixels.data(), img.pixels.data(),
                 cmsUInt32Number(size_t(img.width) * size_t(img.height)));
  cmsDeleteTransform(t);
  cmsCloseProfile(out);
  cmsCloseProfile(in);
}

int run(int rounds) {
  const test::Bytes profile = test::read_file(kProfile);
  const test::Bytes jpeg = test::make_jpeg(test::photo_like(4000, 3000), 90);
  const ByteView file(jpeg.data(), jpeg.size());
  const test::Bytes tagged = test::with_icc_profile(jpeg, profile);
  LoadOptions converting;
  converting.convert_to_srgb = true;
  std::vector<double> decode, convert, general, one_call, decode_converting;
  for (int i = 0; i < rounds; ++i) {
    Raster img;
    decode.push_back(bench::cpu_ms_of([&] { img = decode_jpeg(file, LoadOptions{}); }));
    Raster copy = img.clone();
    Raster slow = img.clone();
    img.metadata.icc_profile = profile;
    slow.metadata.icc_profile = profile;
    convert.push_back(bench::cpu_ms_of([&] { convert_to_srgb(img, RenderingIntent::kPerceptual); }));
    general.push_back(bench::cpu_ms_of(
        [&] { convert_to_srgb_with_little_cms(slow, RenderingIntent::kPerceptual); }));
    one_call.push_back(bench::cpu_ms_of([&] { convert_in_one_call(copy, profile); }));
    decode_converting.push_back(bench::cpu_ms_of(
        [&] { img = decode_jpeg(ByteView(tagged.data(), tagged.size()), converting); }));
  }
  const double d = bench::median(decode), c = bench::median(convert), o = bench::median(one_call);
  const double g = bench::median(general);
  std::printf("12-megapixel JPEG, %d rounds, medians of processor time\n", rounds);
  std::printf("  decode_jpeg                      %8.1f ms (reference)\n", d);
  std::printf("  convert_to_srgb (Adobe RGB)      %8.1f ms  = %.3f x decode (goal <= 0.15)\n", c,
              c / d);
  const double dc = bench::median(decode_converting);
  std::printf("  decode converting while decoding %8.1f ms  = decode %+.1f %% (goal <= +15 %%)\n",
              dc, 100 * (dc / d - 1));
  std::printf("  convert_to_srgb_with_little_cms  %8.1f ms; convert_to_srgb = %.2f x that\n", g,
              c / g);
  std::printf("  Little CMS in one call, in place %8.1f ms; convert_to_srgb = %.2f x that\n", o,
              c / o);
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  return velmora::run(rounds > 0 ? rounds : 7);
}
