// SPDX-License-Identifier: GPL-3.0-or-later
// The writers of every output format, each file read back by a decoder that is not the
// program's (djpeg, Pillow, heif-convert, djxl) and by exiftool for what it says about itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "picture/errors.h"
#include "picture/output_formats.h"
#include "tests/read_back.h"
#include "tests/reference_tools.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;
using test::RawPixels;

// Four channels become kRgba32 and any other count kRgb24; the bytes are handed to image_from as
// they are.
Raster picture_of(const RawPixels& p) {
  return test::image_from(p.width, p.height,
                          p.channels == 4 ? PixelFormat::kRgba32 : PixelFormat::kRgb24, p.data);
}

// The same pixels with every alpha 255: a 32-bit picture without transparency in use.
RawPixels opaque(RawPixels p) {
  // Alpha is byte 3 of each 4-byte pixel, so i visits 3, 7, 11 and so on.
  for (size_t i = 3; i < p.data.size(); i += 4) p.data[i] = 255;
  return p;
}

// The PSNR of channel range [FIRST, LAST) of B against A, pixel by pixel; 99 when equal.
double channel_psnr(const RawPixels& a, const RawPixels& b, int first, int last) {
  // Mean squared error over every pixel and each channel in [FIRST, LAST), indexing each picture
  // with its own channel count, so a 4-channel source can be compared with a 3-channel read-back.
  // If every sample is off by 1, the MSE is 1 and the result is 10 * log10(65025), about 48.1 dB.
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < size_t(a.width) * size_t(a.height); ++i) {
    for (int c = first; c < last; ++c) {
      const double d = double(a.data[i * size_t(a.channels) + size_t(c)]) -
                       double(b.data[i * size_t(b.channels) + size_t(c)]);
      sum += d * d;
      ++n;
    }
  }
  // Equal pictures would divide by zero MSE. For a 67x45 colour comparison, the largest finite
  // value (one sample off by one among 9045) is about 87.7 dB, so a minimum of 99 demands exact
  // equality.
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// Single quotes make the shell pass a path containing spaces as one word.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

TEST(OutputFormats, EachFileReadBackByAnotherDecoderWithItsSizeAndMode) {
  const RawPixels rgb = test::photo_like(67, 45, 3, 11);
  const RawPixels rgba = test::photo_like(67, 45, 4, 12);
  struct Case {
    const char* name;
    OutputFormat format;
    EncodeSettings settings;
    const RawPixels* source;
    bool opaque_alpha;  // the source's alpha all 255
    const char* container;
    const char* mode;
    double min_colour_psnr;  // 99: exact
    double min_alpha_psnr;   // with alpha
  };
  // Builds default settings for format F, then lets CHANGE adjust further fields.
  auto with = [](OutputFormat f, auto change) {
    EncodeSettings s;
    s.format = f;
    change(s);
    return s;
  };
  auto none = [](EncodeSettings&) {};
  // min_alpha_psnr is only checked when the read-back has four channels; it is 0 for the RGB rows.
  const Case cases[] = {
      {"jpeg default", OutputFormat::kJpeg, with(OutputFormat::kJpeg, none), &rgb, false, "JPEG",
       "RGB", 30, 0},
      {"jpeg of a picture with alpha: colours only", OutputFormat::kJpeg,
       with(OutputFormat::kJpeg, [](EncodeSettings& s) { s.subsampling = ChromaSubsampling::k444; }),
       &rgba, false, "JPEG", "RGB", 30, 0},
      {"png level 6", OutputFormat::kPng, with(OutputFormat::kPng, none), &rgb, false, "PNG", "RGB",
       99, 0},
      {"png level 0 keeps alpha", OutputFormat::kPng,
       with(OutputFormat::kPng, [](EncodeSettings& s) { s.compression_level = 0; }), &rgba, false,
       "PNG", "RGBA", 99, 99},
      {"png of opaque 32-bit pixels: no alpha channel", OutputFormat::kPng,
       with(OutputFormat::kPng, [](EncodeSettings& s) { s.compression_level = 9; }), &rgba, true,
       "PNG", "RGB", 99, 0},
      {"webp lossy", OutputFormat::kWebp, with(OutputFormat::kWebp, none), &rgb, false, "WEBP",
       "RGB", 28, 0},
      {"webp lossy keeps alpha", OutputFormat::kWebp,
       with(OutputFormat::kWebp, [](EncodeSettings& s) { s.quality = 90; }), &rgba, false, "WEBP",
       "RGBA", 30, 99},
      {"webp lossless", OutputFormat::kWebp,
       with(OutputFormat::kWebp, [](EncodeSettings& s) { s.lossless = true; }), &rgba, false,
       "WEBP", "RGBA", 99, 99},
      {"avif", OutputFormat::kAvif, with(OutputFormat::kAvif, [](EncodeSettings& s) { s.speed = 9; }),
       &rgb, false, "AVIF", "RGB", 28, 0},
      {"avif keeps alpha", OutputFormat::kAvif,
       with(OutputFormat::kAvif, [](EncodeSettings& s) { s.speed = 8; s.quality = 90; }), &rgba,
       false, "AVIF", "RGBA", 30, 35},
      {"jxl lossy", OutputFormat::kJpegXl, with(OutputFormat::kJpegXl, none), &rgb, false, "JXL",
       "RGB", 30, 0},
      {"jxl lossy keeps alpha", OutputFormat::kJpegXl, with(OutputFormat::kJpegXl, none), &rgba,
       false, "JXL", "RGBA", 30, 35},
      {"jxl lossless", OutputFormat::kJpegXl,
       with(OutputFormat::kJpegXl, [](EncodeSettings& s) { s.lossless = true; }), &rgba, false,
       "JXL", "RGBA", 99, 99},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string format(output_format(c.format).name);
    // A missing outside decoder counts as a failure rather than a skip, and the loop moves on to
    // the next case.
    if (!test::missing_decoders(format).empty()) {
      ADD_FAILURE() << "not installed: " << test::missing_decoders(format);
      continue;
    }
    // For the opaque_alpha row the source gets every alpha set to 255, and the expected mode "RGB"
    // requires the PNG writer to drop the alpha channel.
    const RawPixels source = c.opaque_alpha ? opaque(*c.source) : *c.source;
    const std::string path = dir.file("out." + format);
    test::write_file(path, encode_picture(picture_of(source), c.settings));
    const test::ReadBack r = test::read_back(path, format, dir.path().string());
    // An empty error means the outside decoder read the file; ASSERT ends the whole test at the
    // first case that fails.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.container, c.container);
    EXPECT_EQ(r.mode, c.mode);
    ASSERT_EQ(r.pixels.width, source.width);
    ASSERT_EQ(r.pixels.height, source.height);
    // Colour is compared on channels 0 to 2 whatever the read-back's channel count, so the JPEG of
    // the RGBA source is still checked against its colours.
    EXPECT_GE(channel_psnr(source, r.pixels, 0, 3), c.min_colour_psnr);
    if (r.pixels.channels == 4) {
      EXPECT_GE(channel_psnr(source, r.pixels, 3, 4), c.min_alpha_psnr);
    }
  }
}

TEST(OutputFormats, JpegSettingsGiveTheReferenceEncodersBytes) {
  // Skips, unlike the test above, when the reference encoder is absent.
  if (test::find_tool("cjpeg").empty()) GTEST_SKIP() << "cjpeg is not installed";
  const RawPixels p = test::photo_like(83, 61, 3, 5);
  test::TempDir dir;
  const std::string ppm = dir.file("in.ppm"), ref = dir.file("ref.jpg");
  Bytes file;
  // Binary PPM header (magic, width and height, maximum 255) followed by 83 * 61 * 3 = 15189 raw
  // RGB bytes.
  const std::string header = "P6\n83 61\n255\n";
  file.assign(header.begin(), header.end());
  file.insert(file.end(), p.data.begin(), p.data.end());
  test::write_file(ppm, file);
  struct Case {
    const char* cjpeg_options;
    int quality;
    bool progressive;
    ChromaSubsampling subsampling;
    bool optimise;
  } cases[] = {
      {"-baseline", 75, false, ChromaSubsampling::k420, false},
      {"-progressive", 75, true, ChromaSubsampling::k420, false},
      {"-sample 1x1", 75, false, ChromaSubsampling::k444, false},
      {"-optimize", 75, false, ChromaSubsampling::k420, true},
      {"-progressive -optimize -sample 1x1", 92, true, ChromaSubsampling::k444, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cjpeg_options);
    // The first case runs "cjpeg -quality 75 -dct int -baseline -outfile 'ref.jpg' 'in.ppm'".
    // -sample 1x1 is 4:4:4 and -optimize builds optimised Huffman tables; each row's fields name
    // the same choices, and the encoder's bytes must equal cjpeg's file exactly.
    const std::string command = "cjpeg -quality " + std::to_string(c.quality) + " -dct int " +
                                c.cjpeg_options + " -outfile " + quoted(ref) + " " + quoted(ppm);
    ASSERT_EQ(std::system(command.c_str()), 0);
    EncodeSettings s;
    s.quality = c.quality;
    s.progressive = c.progressive;
    s.subsampling = c.subsampling;
    s.optimise_coding = c.optimise;
    EXPECT_EQ(encode_picture(picture_of(p), s), test::read_file(ref));
  }
}

// A minimal XMP packet with a title.
Bytes xmp_packet(const std::string& title) {
  // The title is inserted without escaping, so callers must pass text free of XML special
  // characters.
  const std::string x =
      "<?xpacket begin='\xef\xbb\xbf' id='W5M0MpCehiHzreSzNTczkc9d'?>"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
      "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>" +
      title +
      "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>"
      "<?xpacket end='w'?>";
  return Bytes(x.begin(), x.end());
}

// exiftool's "Tag: value" lines for FILE.
std::map<std::string, std::string> exif_tags(const std::string& file, const std::string& work) {
  const std::string out = work + "/tags.txt";
  // -S prints "Tag: value" lines and -n gives numeric values, so Orientation reads "6" rather than
  // a description; stderr is discarded.
  const std::string command = "exiftool -S -n -Orientation -XMP-dc:Title -ProfileDescription " +
                              quoted(file) + " > " + quoted(out) + " 2>/dev/null";
  std::map<std::string, std::string> tags;
  // A failing exiftool returns an empty map, so every lookup below yields "" and its EXPECT fails
  // instead of the test crashing.
  if (std::system(command.c_str()) != 0) return tags;
  const Bytes text = test::read_file(out);
  std::string s(text.begin(), text.end());
  // Reads each newline-terminated line and splits it at the first ": "; a final line without a
  // newline is not read.
  for (size_t start = 0, nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = s.substr(start, nl - start);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) tags[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return tags;
}

TEST(OutputFormats, MetadataGoesIntoEveryFormatThatCarriesIt) {
  VELMORA_NEED_TOOL("exiftool");
  // The profile is read from this system path; the test skips when it is absent.
  const std::filesystem::path srgb = "/usr/share/color/icc/sRGB.icc";  // icc-profiles-free
  if (!std::filesystem::exists(srgb)) GTEST_SKIP() << "icc-profiles-free is not installed";
  Raster image = picture_of(test::photo_like(40, 30, 3, 2));
  image.metadata.exif = test::exif_with_orientation(6, false);
  image.metadata.xmp = xmp_packet("Harbour at dawn");
  image.metadata.icc_profile = test::read_file(srgb.string());
  test::TempDir dir;
  for (const OutputFormatRow& row : output_formats()) {
    SCOPED_TRACE(std::string(row.name));
    EncodeSettings s;
    s.format = row.format;
    s.speed = 9;
    const std::string path = dir.file("out." + std::string(row.extension));
    test::write_file(path, encode_picture(image, s));
    // operator[] yields "" for a tag exiftool did not print, so a missing tag compares unequal.
    std::map<std::string, std::string> tags = exif_tags(path, dir.path().string());
    EXPECT_EQ(tags["Orientation"], "6");
    EXPECT_EQ(tags["Title"], "Harbour at dawn");
    // exiftool does not look inside a JPEG XL codestream, where the profile is kept.
    if (row.format != OutputFormat::kJpegXl) {
      EXPECT_NE(tags["ProfileDescription"], "");
    }
  }
}

TEST(OutputFormats, SizesPastAFormatsLimitAndShortPixelDataAreRefused) {
  struct Case {
    OutputFormat format;
    int32_t width, height;
    const char* message;
  } cases[] = {
      {OutputFormat::kWebp, 16384, 1,
       "webp: cannot encode a picture of 16384 x 1 pixels (each side must be 1 to 16383)"},
      {OutputFormat::kAvif, 1, 65537,
       "avif: cannot encode a picture of 1 x 65537 pixels (each side must be 1 to 65536)"},
      {OutputFormat::kPng, 1000001, 1,
       "png: cannot encode a picture of 1000001 x 1 pixels (each side must be 1 to 1000000)"},
      {OutputFormat::kJpegXl, 0, 5,
       "jxl: cannot encode a picture of 0 x 5 pixels (each side must be 1 to 1000000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The 64 MiB limit covers the largest raster here, 1000001 x 1 x 3 = 3000003 bytes. Each case
    // must be refused by the size check with a message naming the format, the size and the allowed
    // range.
    Raster image = Raster::allocate(c.width, c.height, PixelFormat::kRgb24, size_t{64} << 20);
    EncodeSettings s;
    s.format = c.format;
    EXPECT_TRUE(test::throws_with_message<EEncodeError>([&] { encode_picture(image, s); },
                                                        c.message));
  }
  // JPEG is checked by calling check_encodable_size directly, which expects EJpegError, so no
  // raster of 65501 x 2 is made.
  EXPECT_TRUE(test::throws_with_message<EJpegError>(
      [] { check_encodable_size(OutputFormat::kJpeg, 65501, 2); },
      "jpeg: cannot encode a picture of 65501 x 2 pixels (each side must be 1 to 65500)"));
  // The buffer holds 10 rows of 30 bytes, but height now claims 11 rows, which would need 330
  // bytes; every writer listed must throw EEncodeError.
  Raster short_rows = picture_of(test::photo_like(10, 10, 3, 1));
  short_rows.height = 11;
  for (OutputFormat f : {OutputFormat::kPng, OutputFormat::kWebp, OutputFormat::kAvif,
                         OutputFormat::kJpegXl}) {
    EncodeSettings s;
    s.format = f;
    EXPECT_THROW(encode_picture(short_rows, s), EEncodeError);
  }
}

// Each row must be found by its name and by its enum value as the same object; "jpg" is not the
// name of any row.
TEST(OutputFormats, RowsNameEachFormatOnce) {
  for (const OutputFormatRow& row : output_formats()) {
    EXPECT_EQ(find_output_format(row.name), &row);
    EXPECT_EQ(&output_format(row.format), &row);
  }
  EXPECT_EQ(find_output_format("jpg"), nullptr);
  // S is reused, and only format and lossless change per case. Per the table, quality applies to
  // JPEG even when lossless is set, never to PNG, to WebP only when lossy, to AVIF even when
  // lossless, and not to lossless JPEG XL.
  EncodeSettings s;
  struct Case {
    OutputFormat format;
    bool lossless;
    bool applies;
  } cases[] = {{OutputFormat::kJpeg, true, true},   {OutputFormat::kPng, false, false},
               {OutputFormat::kWebp, false, true},  {OutputFormat::kWebp, true, false},
               {OutputFormat::kAvif, true, true},   {OutputFormat::kJpegXl, true, false}};
  for (const Case& c : cases) {
    s.format = c.format;
    s.lossless = c.lossless;
    // The format's number and the lossless flag are streamed so a failure names its case.
    EXPECT_EQ(quality_applies(s), c.applies) << int(c.format) << c.lossless;
  }
}

}  // namespace
}  // namespace velmora
