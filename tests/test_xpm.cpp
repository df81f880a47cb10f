// SPDX-License-Identifier: GPL-3.0-or-later
// The XPM decoder and the X11 colour names it resolves: colours in every notation, the mask of
// "None", keys of several characters, the C text around the strings, and files that must fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"
#include "picture/x11_colors.h"

namespace velmora {
namespace {

using test::Bytes;

// An XPM file in C form holding LINES as its strings (quotes and backslashes escaped).
std::string xpm(std::initializer_list<std::string> lines) {
  std::string out = "/* XPM */\nstatic char *test_xpm[] = {\n";
  for (const std::string& line : lines) {
    out += '"';
    for (char c : line) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\",\n";
  }
  return out + "};\n";
}

Raster decode(const std::string& file, const LoadOptions& options = {}) {
  return decode_xpm(ByteView(reinterpret_cast<const uint8_t*>(file.data()), file.size()), options);
}

Bytes pixels_of(const Raster& img) { return Bytes(img.pixels.data(), img.pixels.data() + img.pixels.size()); }
Bytes mask_of(const Raster& img) { return Bytes(img.mask.data(), img.mask.data() + img.mask.size()); }

// The one pixel of a 1 x 1 picture whose colour line is "x PAIRS".
uint32_t color_of(const std::string& pairs) {
  Raster img = decode(xpm({"1 1 1 1", "x " + pairs, "x"}));
  return uint32_t(img.pixels.data()[0]) << 16 | uint32_t(img.pixels.data()[1]) << 8 | img.pixels.data()[2];
}

TEST(X11Colors, LookupIgnoresCaseAndBlanks) {
  struct Case {
    const char* name;
    std::optional<uint32_t> rgb;
  } cases[] = {
      {"red", 0xFF0000},          {"AliceBlue", 0xF0F8FF},   {"alice blue", 0xF0F8FF},
      {"LIGHT  BLUE", 0xADD8E6},  {"gray50", 0x7F7F7F},      {"grey100", 0xFFFFFF},
      {"light goldenrod yellow", 0xFAFAD2},
      {"", std::nullopt},         {"nosuchcolour", std::nullopt}, {"red1x", std::nullopt},
      {"lightgoldenrodyellowish", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_x11_color(c.name), c.rgb) << c.name;
}

TEST(Xpm, ColourNotations) {
  struct Case {
    const char* pairs;
    uint32_t rgb;
  } cases[] = {
      {"c #fff", 0xFFFFFF},  // one digit a channel is repeated
      {"c #1a3", 0x11AA33},
      {"c #A0b0C0", 0xA0B0C0},
      {"c #123456789", 0x124578},     // three digits: the top 8 bits
      {"c #FFFF00008000", 0xFF0080},  // four digits: the top 8 bits
      {"c red", 0xFF0000},
      {"c Light Blue", 0xADD8E6},  // a name of several words
      {"c light goldenrod yellow", 0xFAFAD2},
      {"c LightBlue", 0xADD8E6},
      // "c" is preferred, then "m", "g", "g4", "s", whatever the order in the line.
      {"m white c #000001", 0x000001},
      {"s sym m #000002 g #000003", 0x000002},
      {"g4 #000004 g #000003", 0x000003},
      {"s x g4 #000004", 0x000004},
      {"s blue", 0x0000FF},
      {"c\t#010203", 0x010203},
  };
  for (const Case& c : cases) EXPECT_EQ(color_of(c.pairs), c.rgb) << c.pairs;
}

TEST(Xpm, NoneMasksExactlyItsPixels) {
  // "None" in any case; the raster under a masked pixel is black, whatever colour is near it.
  Raster img = decode(xpm({"4 3 3 1", "  c None", "w c white", ". c #FF0000", "w  .", " w. ", ".w w"}));
  ASSERT_EQ(img.width, 4);
  ASSERT_EQ(img.height, 3);
  EXPECT_EQ(img.format, PixelFormat::kRgb24);
  EXPECT_EQ(img.bits_per_pixel, 24);
  EXPECT_TRUE(img.transparency.masked);
  EXPECT_EQ(mask_of(img), (Bytes{0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0}));
  const Bytes w = {255, 255, 255}, r = {255, 0, 0}, k = {0, 0, 0};
  Bytes expected;
  for (const Bytes* p : {&w, &k, &k, &r, &k, &w, &r, &k, &r, &w, &k, &w}) {
    expected.insert(expected.end(), p->begin(), p->end());
  }
  EXPECT_EQ(pixels_of(img), expected);

  // "NONE" counts as "None"; a picture that defines None but never uses it has no mask.
  EXPECT_EQ(mask_of(decode(xpm({"2 1 2 1", "a c NONE", "b c red", "ab"}))), (Bytes{1, 0}));
  Raster unmasked = decode(xpm({"1 1 2 1", "a c None", "b c red", "b"}));
  EXPECT_TRUE(unmasked.mask.empty());
  EXPECT_FALSE(unmasked.transparency.masked);
}

TEST(Xpm, KeysOfSeveralCharacters) {
  // Blanks belong to the keys; pixels are looked up by all their characters, not the first.
  Raster img = decode(xpm({"3 2 4 2", "  c #000000", " a c #0000FF", "a  c #00FF00", "aa c None",
                          " aa   ", "aa  a "}));
  EXPECT_EQ(pixels_of(img), (Bytes{0, 0, 255, 0, 255, 0, 0, 0, 0,  //
                                   0, 0, 0, 0, 0, 0, 0, 255, 0}));
  EXPECT_EQ(mask_of(img), (Bytes{0, 0, 0, 1, 0, 0}));

  // Many colours of three characters each: every pixel finds its own.
  std::vector<std::string> lines = {"300 1 300 3"};
  std::string row;
  for (int i = 0; i < 300; ++i) {
    char key[4] = {char('A' + i / 26 % 26), char('a' + i % 26), char('0' + i % 10), 0};
    char color[8];
    std::snprintf(color, sizeof color, "#%06X", i);
    lines.push_back(std::string(key) + " c " + color);
    row += key;
  }
  std::string file = "static char *x[] = {";
  for (const std::string& l : lines) file += "\"" + l + "\",\n";
  file += "\"" + row + "\"};\n";
  Raster many = decode(file);
  for (int i = 0; i < 300; ++i) {
    const uint8_t* p = many.pixels.data() + 3 * i;
    EXPECT_EQ(uint32_t(p[1]) << 8 | p[2], uint32_t(i)) << i;
  }
}

TEST(Xpm, CTextAroundTheStrings) {
  // Comments between strings (with quotes and "*/" look-alikes inside), hot spot and XPMEXT in the
  // values line, an escaped quote as a pixel key, and extensions after the pixels, passed over.
  std::string file =
      "/* XPM */\n"
      "static const char * const icon_xpm[] = {\n"
      "/* columns rows colors chars-per-pixel \"not a string\" */\n"
      "\"2 2 2 1 0 1 XPMEXT\",\n"
      "// a line comment \"also not a string\"\n"
      "\"\\\" c blue\",\n"
      "/* * / */ \". s bg c #102030\",\n"
      "/* pixels */\n"
      "\".\\\"\",\n"
      "\"\\\".\",\n"
      "\"XPMEXT ext1 data\",\n"
      "\"XPMENDEXT\"\n"
      "};\n";
  Raster img = decode(file);
  EXPECT_EQ(pixels_of(img), (Bytes{0x10, 0x20, 0x30, 0, 0, 255, 0, 0, 255, 0x10, 0x20, 0x30}));
  // Longer pixel lines are read up to their width.
  EXPECT_EQ(pixels_of(decode(xpm({"1 1 1 1", "a c red", "aXYZ"}))), (Bytes{255, 0, 0}));
}

TEST(Xpm, BadFilesFail) {
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"no strings", "static char *x[] = { };\n", "xpm: no values line"},
      {"values line short", xpm({"1 1 1"}), "xpm: bad values line"},
      {"values not numbers", xpm({"1 one 1 1"}), "xpm: bad values line"},
      {"negative width", xpm({"-1 1 1 1"}), "xpm: bad values line"},
      {"width past 32 bits", xpm({"2147483648 1 1 1", "a c red", "a"}), "xpm: bad values line"},
      {"width 0", xpm({"0 1 1 1"}), "xpm: width or height of 0"},
      {"no colours", xpm({"1 1 0 1"}), "xpm: no colours"},
      {"0 characters a pixel", xpm({"1 1 1 0", " c red", ""}), "xpm: 0 characters per pixel"},
      // Sizes the file is far too short for fail before anything is allocated for them.
      {"huge picture", xpm({"50000 50000 1 1", "a c red", "a"}), "xpm: unexpected end of data"},
      {"huge colour count", xpm({"1 1 2000000000 1", "a c red", "a"}), "xpm: unexpected end of data"},
      {"huge characters a pixel", xpm({"1 1 1 2000000000", "a c red", "a"}), "xpm: unexpected end of data"},
      {"colour lines missing", xpm({"1 1 2 1", "a c red"}), "xpm: colour lines missing"},
      {"colour line too short", xpm({"1 1 1 3", "ab", "abc"}), "xpm: colour line too short"},
      {"colour without a key", xpm({"1 1 1 1", "a red", "a"}), "xpm: colour line without a key"},
      {"key without a colour", xpm({"1 1 1 1", "a c", "a"}), "xpm: colour key without a colour"},
      {"no key at all", xpm({"1 1 1 1", "a", "a"}), "xpm: colour line without a colour"},
      {"unknown name", xpm({"1 1 1 1", "a c reddish", "a"}), "xpm: unknown colour \"reddish\""},
      {"symbol that is no colour", xpm({"1 1 1 1", "a s background", "a"}),
       "xpm: unknown colour \"background\""},
      {"hex of 5 digits", xpm({"1 1 1 1", "a c #12345", "a"}), "xpm: unknown colour \"#12345\""},
      {"hex of 15 digits", xpm({"1 1 1 1", "a c #123456789abcdef", "a"}),
       "xpm: unknown colour \"#123456789abcdef\""},
      {"not hex", xpm({"1 1 1 1", "a c #12g", "a"}), "xpm: unknown colour \"#12g\""},
      {"pixel lines missing", xpm({"1 2 1 1", "a c red", "a"}), "xpm: pixel lines missing"},
      {"pixel line too short", xpm({"3 1 1 1", "a c red", "aa"}), "xpm: pixel line too short"},
      {"pixel line cut inside a key", xpm({"2 1 1 2", "ab c red", "aba"}), "xpm: pixel line too short"},
      {"undefined pixel", xpm({"2 1 1 1", "a c red", "ab"}), "xpm: pixel of an undefined colour"},
      {"undefined key of 2", xpm({"1 1 1 2", "ab c red", "ba"}), "xpm: pixel of an undefined colour"},
      {"unterminated string", "static char *x[] = {\"1 1 1 1\", \"a c red\", \"a};\n",
       "xpm: unterminated string"},
      {"backslash at the end", "\"1 1 1 1\" \"a c red\" \"a\\", "xpm: unterminated string"},
      {"unterminated comment", "\"1 1 1 1\" /* \"a c red\", \"a\"};\n", "xpm: unterminated comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::invalid_graphic_message([&] { decode(c.file); }), c.message);
  }
}

TEST(Xpm, RasterLimitIsAnOutOfMemoryFailure) {
  LoadOptions small;
  small.max_raster_bytes = 5;  // 2 x 1 needs 6
  EXPECT_THROW(decode(xpm({"2 1 1 1", "a c red", "aa"}), small), EOutOfMemory);
}

TEST(Xpm, FileCutShortFailsUntilItsLastPixelLine) {
  std::string file = xpm({"3 2 3 2", "aa c red", "bb c None", "cc c #00FF00", "aabbcc", "ccbbaa"});
  ASSERT_NO_THROW(decode(file));
  size_t last_quote = file.rfind('"');
  for (size_t n = 0; n <= last_quote; ++n) {
    EXPECT_THROW(decode(file.substr(0, n)), EInvalidGraphic) << "cut to " << n;
  }
}

TEST(Xpm, LoadsThroughThePicture) {
  test::TempDir dir;
  std::string file = xpm({"2 1 2 1", "a c None", "b c red", "ab"});
  test::write_file(dir.file("icon.XPM"), Bytes(file.begin(), file.end()));
  TPicture picture;
  picture.load_from_file(dir.file("icon.XPM"));
  ASSERT_NE(picture.graphic(), nullptr);
  EXPECT_EQ(picture.graphic()->graphic_class(), GraphicClass::kPixmap);
  EXPECT_EQ(picture.width(), 2);
  EXPECT_TRUE(picture.graphic()->raster().transparency.masked);
  // The mask goes along into the bitmap form.
  EXPECT_EQ(mask_of(picture.bitmap().raster()), (Bytes{1, 0}));
}

TEST(Xpm, SeedFixturesDecode) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::fixtures_dir() / "xpm")) {
    if (entry.path().filename().string().starts_with(".")) continue;
    Bytes b = test::read_file(entry.path().string());
    EXPECT_NO_THROW(decode_xpm(ByteView(b.data(), b.size()), {})) << entry.path();
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace velmora
