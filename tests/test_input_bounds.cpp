// SPDX-License-Identifier: GPL-3.0-or-later
// What a file's metadata and size may cost before a library sees them: EXIF whose values share
// one area, the date taken read without a library, XMP too large to parse, PNG text chunks,
// files far larger than what a decoder reads of them, and colour profiles an output cannot take.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "picture/decoders.h"
#include "picture/encoders.h"
#include "picture/errors.h"
#include "picture/exif_orientation.h"
#include "picture/file_descriptor.h"
#include "picture/jpeg_encoder.h"
#include "picture/memory_file.h"
#include "picture/metadata.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// A little-endian EXIF block built directory by directory.
class ExifBuilder {
 public:
  struct Field {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;  // the value itself (4 bytes or fewer) or its offset
  };

  ExifBuilder() : b_{'I', 'I', 42, 0, 0, 0, 0, 0} {}

  // Appends BYTES; their offset.
  uint32_t data(const Bytes& bytes) {
    const auto at = uint32_t(b_.size());
    b_.insert(b_.end(), bytes.begin(), bytes.end());
    return at;
  }
  uint32_t text(const std::string& s) {
    Bytes bytes(s.begin(), s.end());
    bytes.push_back(0);
    return data(bytes);
  }
  // Appends a directory of FIELDS linking to NEXT; its offset. FIRST makes it the first image
  // directory of the header.
  uint32_t directory(const std::vector<Field>& fields, uint32_t next = 0, bool first = false) {
    const auto at = uint32_t(b_.size());
    put16(uint16_t(fields.size()));
    for (const Field& f : fields) {
      put16(f.tag);
      put16(f.type);
      put32(f.count);
      put32(f.value);
    }
    put32(next);
    if (first) set32(4, at);
    return at;
  }
  void set32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b_[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  const Bytes& bytes() const { return b_; }

 private:
  void put16(uint16_t v) {
    b_.push_back(uint8_t(v));
    b_.push_back(uint8_t(v >> 8));
  }
  void put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(uint8_t(v >> (8 * i)));
  }
  Bytes b_;
};

constexpr uint16_t kAscii = 2, kLong = 4, kUndefined = 7;
constexpr uint16_t kDateTime = 0x0132, kExifPointer = 0x8769, kDateTimeOriginal = 0x9003,
                   kDateTimeDigitized = 0x9004, kMake = 0x010F;

// A camera's block: the make and a date in the first directory, the dates taken in the Exif one.
Bytes camera_exif(const std::string& original, const std::string& digitized,
                  const std::string& changed) {
  ExifBuilder e;
  std::vector<ExifBuilder::Field> exif_fields;
  if (!original.empty()) {
    exif_fields.push_back({kDateTimeOriginal, kAscii, uint32_t(original.size() + 1),
                           e.text(original)});
  }
  if (!digitized.empty()) {
    exif_fields.push_back({kDateTimeDigitized, kAscii, uint32_t(digitized.size() + 1),
                           e.text(digitized)});
  }
  const uint32_t exif_ifd = e.directory(exif_fields);
  std::vector<ExifBuilder::Field> image{{kMake, kAscii, 8, e.text("Velmora")}};
  if (!changed.empty()) {
    image.push_back({kDateTime, kAscii, uint32_t(changed.size() + 1), e.text(changed)});
  }
  image.push_back({kExifPointer, kLong, 1, exif_ifd});
  e.directory(image, 0, true);
  return e.bytes();
}

// A block whose ENTRIES values all point into one area of SHARED bytes, and a date taken.
Bytes shared_value_exif(size_t entries, size_t shared) {
  ExifBuilder e;
  const uint32_t area = e.data(Bytes(shared, 'x'));
  const uint32_t date = e.text("2021:02:03 04:05:06");
  std::vector<ExifBuilder::Field> fields{{kDateTimeOriginal, kAscii, 20, date}};
  for (size_t i = 0; i < entries; ++i) {
    fields.push_back({uint16_t(0xA500 + i), kUndefined, uint32_t(shared), area});
  }
  const uint32_t exif_ifd = e.directory(fields);
  e.directory({{kExifPointer, kLong, 1, exif_ifd}}, 0, true);
  return e.bytes();
}

ByteView view(const Bytes& b) { return ByteView(b.data(), b.size()); }

TEST(ExifBounds, ValuesMustFitTheirBlock) {
  ExifBuilder loop;
  loop.directory({{kMake, kAscii, 8, loop.text("Velmora")}}, 8, true);  // links to itself
  ExifBuilder outside;
  outside.directory({{kMake, kAscii, 64, 100000}}, 0, true);  // a value past the end: left out
  const Bytes no_header = {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes block;
    bool fits;
  } cases[] = {
      {"a camera's block", camera_exif("2024:05:06 07:08:09", "", "2024:05:07 00:00:00"), true},
      {"a value outside the block", outside.bytes(), true},
      {"two values sharing one area", shared_value_exif(2, 4096), false},
      {"200 values sharing one area", shared_value_exif(200, 4096), false},
      {"directories in a loop", loop.bytes(), false},
      {"no TIFF header", no_header, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exif_values_fit(view(c.block)), c.fits);
  }
}

TEST(ExifBounds, DateTakenReadFromTheDirectories) {
  struct Case {
    const char* name;
    Bytes block;
    const char* date;
  } cases[] = {
      {"original first", camera_exif("2024:05:06 07:08:09", "2023:01:01 00:00:00",
                                     "2022:01:01 00:00:00"), "2024-05-06"},
      {"then digitized", camera_exif("", "2023:01:02 00:00:00", "2022:01:01 00:00:00"),
       "2023-01-02"},
      {"then the file's date", camera_exif("", "", "2022:01:03 10:00:00"), "2022-01-03"},
      {"a camera without a clock", camera_exif("0000:00:00 00:00:00", "    :  :     :  :  ",
                                               "2022:01:04 10:00:00"), "2022-01-04"},
      {"no date at all", camera_exif("", "", ""), ""},
      // The date of a forged block is read at the cost of a walk over its directories.
      {"values sharing one area", shared_value_exif(1000, size_t{4} << 20), "2021-02-03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exif_date_taken(view(c.block)), c.date);
  }
  const Bytes camera = camera_exif("2024:05:06 07:08:09", "", "2022:01:03 10:00:00");
  EXPECT_EQ(exif_text(view(camera), kMake), "Velmora");
  EXPECT_EQ(exif_text(view(camera), kDateTimeOriginal), "2024:05:06 07:08:09");
  EXPECT_EQ(exif_text(view(camera), kDateTimeDigitized), "");
}

TEST(ExifBounds, ForgedBlocksAndHugeXmpAreLeftOutOfOutputs) {
  PictureMetadata source;
  source.exif = shared_value_exif(1000, size_t{4} << 20);
  // 100,000 properties: what libexiv2 parses in a time that grows with their square.
  std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/"
                    "1999/02/22-rdf-syntax-ns#'><rdf:Description xmlns:v='http://v/'";
  for (int i = 0; i < 100000; ++i) xmp += " v:p" + std::to_string(i) + "='1'";
  xmp += "/></rdf:RDF></x:xmpmeta>";
  source.xmp.assign(xmp.begin(), xmp.end());
  const auto start = std::chrono::steady_clock::now();
  const PictureMetadata out = metadata_for_output(source, MetadataPolicy::kAll, 10, 10);
  EXPECT_TRUE(out.exif.empty());
  EXPECT_TRUE(out.xmp.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // A camera's block is still kept.
  source.exif = camera_exif("2024:05:06 07:08:09", "", "");
  source.xmp.clear();
  EXPECT_FALSE(metadata_for_output(source, MetadataPolicy::kAll, 10, 10).exif.empty());
}

Bytes png_chunk(const char* type, const Bytes& data) {
  Bytes out;
  out.reserve(data.size() + 12);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(data.size() >> (24 - 8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(type[i]));
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + 4, uInt(data.size() + 4));
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(crc >> (24 - 8 * i)));
  return out;
}

// TEXT compressed as a zTXt or iTXt chunk keyed KEY.
Bytes text_chunk(const char* type, const std::string& key, const std::string& text) {
  Bytes body(key.begin(), key.end());
  body.push_back(0);
  if (std::strcmp(type, "iTXt") == 0) body.insert(body.end(), {1, 0, 0, 0});  // no language
  else body.push_back(0);
  uLongf size = compressBound(uLong(text.size()));
  Bytes z(size);
  compress2(z.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9);
  body.insert(body.end(), z.begin(), z.begin() + long(size));
  return png_chunk(type, body);
}

TEST(PngText, ChunksTheDecoderDoesNotReadAreNotKept) {
  const Bytes plain = test::make_png(test::photo_like(8, 8));
  // The signature and IHDR, then the text, then the rest.
  const size_t after_header = 8 + 25;
  const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  const std::string filler(size_t{7} << 20, 'a');  // 7 MB of text inflating from a few kB
  Bytes file(plain.begin(), plain.begin() + long(after_header));
  const Bytes xmp = text_chunk("iTXt", "XML:com.adobe.xmp", packet);
  file.insert(file.end(), xmp.begin(), xmp.end());
  for (const char* type : {"zTXt", "iTXt"}) {
    const Bytes filler_chunk = text_chunk(type, "Comment", filler);
    for (int i = 0; i < 20; ++i) file.insert(file.end(), filler_chunk.begin(), filler_chunk.end());
  }
  file.insert(file.end(), plain.begin() + long(after_header), plain.end());
  const Raster r = decode_png(view(file), LoadOptions{});
  EXPECT_EQ(r.width, 8);
  EXPECT_EQ(std::string(r.metadata.xmp.begin(), r.metadata.xmp.end()), packet);
}

TEST(InputFiles, ALargeFileCostsWhatItsDecoderReads) {
  test::TempDir dir;
  // 3 GB of nothing (a sparse file) named as a PNG: refused at its first bytes.
  const std::string sparse = dir.file("sparse.png");
  {
    FileDescriptor fd(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::ftruncate(fd.get(), off_t{3} << 30), 0);
  }
  TPicture picture;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(picture.load_from_file(sparse, LoadOptions{}), EInvalidGraphic);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // A file past the mapping's threshold that holds a picture loads as one read whole does.
  test::Bytes png = test::make_png(test::photo_like(64, 48));
  png.resize(png.size() + (size_t{5} << 20), 0);  // bytes after IEND are not read
  const std::string big = dir.file("padded.png");
  test::write_file(big, png);
  picture.load_from_file(big, LoadOptions{});
  ASSERT_TRUE(picture.graphic());
  EXPECT_EQ(picture.graphic()->raster().width, 64);
}

TEST(InputFiles, AFileShortenedWhileMappedReadsAsZeros) {
  test::TempDir dir;
  const std::string path = dir.file("shrinks.bin");
  test::write_file(path, test::Bytes(size_t{8} << 20, 0xAB));
  FileDescriptor fd(::open(path.c_str(), O_RDWR));
  ASSERT_TRUE(fd.valid());
  InputFileMapping mapping(fd.get(), size_t{8} << 20);
  ASSERT_TRUE(mapping.ok());
  EXPECT_EQ(mapping.bytes()[100], 0xAB);
  ASSERT_EQ(::ftruncate(fd.get(), 4096), 0);
  // Past the new end: a page of zeros, not SIGBUS.
  EXPECT_EQ(mapping.bytes()[size_t{6} << 20], 0);
  EXPECT_EQ(mapping.bytes()[(size_t{8} << 20) - 1], 0);
  EXPECT_EQ(mapping.bytes()[100], 0xAB);
}

// A profile Little CMS parses that is not of RGB pixels (Lab): libjxl ended the process on it;
// and one larger than a JPEG file's 255 APP2 markers carry.
Bytes lab_profile() { return test::read_file("/usr/share/color/icc/LCMSLABI.ICM"); }

TEST(KeptProfiles, AnOutputRefusesAProfileItCannotCarry) {
  if (access("/usr/share/color/icc/LCMSLABI.ICM", R_OK) != 0) {
    GTEST_SKIP() << "the profiles of icc-profiles-free are not installed";
  }
  Raster image = Raster::allocate(8, 8, PixelFormat::kRgb24, 1 << 20);
  image.metadata.icc_profile = lab_profile();
  EXPECT_THROW(encode_jxl(image, EncodeSettings{}), EEncodeError);
  Bytes big = test::read_file("/usr/share/color/icc/sRGB.icc");
  ASSERT_FALSE(big.empty());
  big.resize(255 * 65519 + 1, 0);
  image.metadata.icc_profile = big;
  EXPECT_THROW(encode_jpeg(image, JpegSettings{}), EEncodeError);
  big.resize(255 * 65519);  // exactly 255 markers: still written
  image.metadata.icc_profile = big;
  EXPECT_FALSE(encode_jpeg(image, JpegSettings{}).empty());
}

}  // namespace
}  // namespace velmora
