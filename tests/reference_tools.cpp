// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/reference_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <tiffio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

// Declared here because POSIX leaves it to the program to declare; it is passed to posix_spawn so
// that the tool inherits the test's environment.
extern char** environ;

namespace velmora::test {

// A NAME holding a slash is taken as a path and checked as it stands, never searched. Otherwise
// each PATH folder is tried in order and the first executable match wins. When PATH is unset,
// /usr/bin and /bin are searched.
std::string find_tool(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry, as in "a::b", is skipped rather than read as the current folder.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// posix_spawn, unlike posix_spawnp, does not search the PATH, so argv[0] is resolved by find_tool
// first, and an absent tool fails here without spawning anything. Standard output and error are
// reopened on /dev/null so the tool's chatter never mixes with the test's output; standard input
// is inherited.
bool run_tool(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  const std::string program = find_tool(argv[0]);
  if (program.empty()) return false;
  std::vector<char*> args;
  // The strings of ARGV live until the spawn returns, so pointers into them can serve as the
  // child's argument vector, which must end with a null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  // The actions are destroyed before rc is checked, so a failed spawn does not leak them.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // Blocks until the tool ends. A tool killed by a signal counts as a failure, as does any nonzero
  // exit code.
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// Reads a PNM or PAM header word by word from F, which must outlive the scanner, starting at POS.
// A '#' starts a comment that runs to the end of its line and is skipped like whitespace.
struct PnmScanner {
  const Bytes& f;
  size_t pos = 0;
  void skip_space() {
    while (pos < f.size()) {
      if (f[pos] == '#') {
        while (pos < f.size() && f[pos] != '\n') ++pos;
      } else if (std::isspace(f[pos])) {
        ++pos;
      } else {
        break;
      }
    }
  }
  // Gives an empty word at the end of the file, which read_pnm's header loop takes as its end.
  std::string word() {
    skip_space();
    std::string w;
    while (pos < f.size() && !std::isspace(f[pos])) w += char(f[pos++]);
    return w;
  }
};

}  // namespace

// The magic's second character picks the layout. P5 and P6 give the sizes in a fixed order; P7
// gives them in named fields closed by ENDHDR. Samples are copied as stored, with no scaling by
// MAXVAL.
RawPixels read_pnm(const Bytes& file) {
  RawPixels out;
  if (file.size() < 3 || file[0] != 'P') return out;
  // Scanning starts at 2, past the two magic characters.
  PnmScanner s{file, 2};
  int width = 0, height = 0, channels = 0;
  long maxval = 0;
  if (file[1] == '5' || file[1] == '6') {
    channels = file[1] == '5' ? 1 : 3;
    width = std::atoi(s.word().c_str());
    height = std::atoi(s.word().c_str());
    maxval = std::atol(s.word().c_str());
    // Exactly one whitespace byte separates MAXVAL from the samples. skip_space cannot be used
    // here, since it would also swallow sample bytes that happen to be whitespace or '#'.
    ++s.pos;  // the single whitespace before the samples
  } else if (file[1] == '7') {
    // TUPLTYPE's value is read and dropped, so the channel count comes from DEPTH alone. A header
    // cut short ends the loop on the empty word.
    for (std::string w = s.word(); !w.empty() && w != "ENDHDR"; w = s.word()) {
      if (w == "WIDTH") width = std::atoi(s.word().c_str());
      else if (w == "HEIGHT") height = std::atoi(s.word().c_str());
      else if (w == "DEPTH") channels = std::atoi(s.word().c_str());
      else if (w == "MAXVAL") maxval = std::atol(s.word().c_str());
      else if (w == "TUPLTYPE") s.word();
    }
    // Steps over the newline that ends the ENDHDR line.
    ++s.pos;
  } else {
    return out;
  }
  // A field that never appeared keeps its zero and fails here, as does a DEPTH above 4.
  if (width <= 0 || height <= 0 || channels < 1 || channels > 4 || maxval <= 0 || maxval > 65535) {
    return out;
  }
  // Above 255 each sample takes two bytes, big-endian. Taking the byte at i * bytes keeps the high
  // one, so 0x12 0x34 becomes 0x12.
  const size_t bytes = maxval > 255 ? 2 : 1;
  const size_t samples = size_t(width) * size_t(height) * size_t(channels);
  // The first test stops the subtraction from wrapping when the header ran to the end of the file.
  // A file shorter than its samples yields nothing rather than part of a picture; trailing bytes
  // are ignored.
  if (s.pos > file.size() || file.size() - s.pos < samples * bytes) return out;
  out.width = width;
  out.height = height;
  out.channels = channels;
  out.data.resize(samples);
  for (size_t i = 0; i < samples; ++i) out.data[i] = file[s.pos + i * bytes];
  return out;
}

// The block is 8 header bytes (byte-order mark, 42, offset 8), then the directory: a 2-byte count,
// one 12-byte entry and a 4-byte next offset, 26 bytes in all.
Bytes exif_with_orientation(int orientation, bool big_endian) {
  Bytes b;
  // Writes V's two low bytes in the chosen order; u32 writes its two halves in that same order.
  auto u16 = [&](unsigned v) {
    b.push_back(uint8_t(big_endian ? v >> 8 : v & 0xFF));
    b.push_back(uint8_t(big_endian ? v & 0xFF : v >> 8));
  };
  auto u32 = [&](unsigned v) {
    u16(big_endian ? v >> 16 : v & 0xFFFF);
    u16(big_endian ? v & 0xFFFF : v >> 16);
  };
  const uint8_t order = big_endian ? 'M' : 'I';
  b.push_back(order);
  b.push_back(order);
  u16(42);
  u32(8);       // the first directory follows the header
  u16(1);       // one entry
  u16(0x0112);  // Orientation
  u16(3);       // SHORT
  u32(1);       // one value
  u16(unsigned(orientation));
  // A SHORT value occupies the first two bytes of the entry's 4-byte value field, so the other two
  // are padding.
  u16(0);       // the rest of the 4-byte field
  u32(0);       // no next directory
  return b;
}

// Each sample keeps only the one colour of photo_like's RGB pixel that the mosaic puts there. It
// is scaled by 200, so 8-bit values fill 0 to 51000 of the 16-bit range. Returns empty when
// libtiff cannot open PATH.
Bytes write_dng(const std::string& path, int w, int h, uint16_t orientation) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  const test::RawPixels colour = test::photo_like(w, h, 3, 21);
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(tif, TIFFTAG_MAKE, "Velmora");
  TIFFSetField(tif, TIFFTAG_MODEL, "Test mosaic");
  TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Velmora Test mosaic");
  static const uint8_t kVersion[4] = {1, 4, 0, 0};
  TIFFSetField(tif, TIFFTAG_DNGVERSION, kVersion);
  TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, kVersion);
  static const uint16_t kRepeat[2] = {2, 2};
  TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, kRepeat);
  // In TIFF's CFA pattern, indices 0, 1 and 2 are red, green and blue, repeated in the 2 x 2 cells
  // set just above.
  static const uint8_t kPattern[4] = {0, 1, 1, 2};  // R G / G B
  TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, kPattern);
  // A camera whose colours are sRGB's: XYZ (D65) to camera is sRGB's own matrix.
  static const float kMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                   0.0415f, 0.0557f,  -0.2040f, 1.0570f};
  TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, kMatrix);
  TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
  static const float kNeutral[3] = {0.5f, 1.0f, 0.8f};
  TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, kNeutral);
  const uint32_t white = 65535;
  TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
  std::vector<uint16_t> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Picks the pattern cell by row and column parity. At x = 3, y = 2 the index is 0 * 2 + 1 =
      // 1, so green.
      const int channel = kPattern[(y % 2) * 2 + x % 2];
      row[size_t(x)] = uint16_t(colour.data[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(channel)] * 200);
    }
    TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
  }
  TIFFClose(tif);
  // The file is closed first, so that libtiff has written all of it before it is read back.
  return test::read_file(path);
}

// Copies the raster's pixel buffer as it is, so the channel count and order are the raster's own.
RawPixels pixels_of(const Raster& img) {
  RawPixels out;
  out.width = img.width;
  out.height = img.height;
  out.channels = img.channels();
  out.data.assign(img.pixels.data(), img.pixels.data() + img.pixels.size());
  return out;
}

::testing::AssertionResult same_pixels(const Raster& img, const RawPixels& ref, int tolerance) {
  // A reference that failed to load, such as read_pnm's empty result, never passes.
  if (ref.data.empty()) return ::testing::AssertionFailure() << "no reference pixels";
  if (img.width != ref.width || img.height != ref.height) {
    return ::testing::AssertionFailure() << "size " << img.width << " x " << img.height
                                         << ", reference " << ref.width << " x " << ref.height;
  }
  int reported = 0;
  size_t differing = 0;
  std::ostringstream what;
  const int ch = img.channels();
  for (int32_t y = 0; y < img.height; ++y) {
    const uint8_t* p = img.row(y);
    for (int32_t x = 0; x < img.width; ++x, p += ch) {
      // REF is stepped with its own channel count and IMG with its own, so the two may differ in
      // layout.
      const uint8_t* r = ref.data.data() + (size_t(y) * size_t(ref.width) + size_t(x)) * size_t(ref.channels);
      int want[4];
      if (ref.channels <= 2) {
        want[0] = want[1] = want[2] = r[0];
        want[3] = ref.channels == 2 ? r[1] : 255;
      } else {
        want[0] = r[0];
        want[1] = r[1];
        want[2] = r[2];
        want[3] = ref.channels == 4 ? r[3] : 255;
      }
      const int got_alpha = ch == 4 ? p[3] : 255;
      // Alpha is compared even where it is 0. With tolerance 0, a wanted alpha of 0 against a got
      // alpha of 3 is a difference.
      bool bad = std::abs(got_alpha - want[3]) > tolerance;
      // Colour under a fully transparent pixel is not compared: encoders are free to change it.
      if (want[3] != 0) {
        for (int c = 0; c < 3; ++c) bad = bad || std::abs(int(p[c]) - want[c]) > tolerance;
      }
      if (!bad) continue;
      ++differing;
      // Every differing pixel is counted, but only the first five in row order are described.
      if (reported++ < 5) {
        what << " (" << x << "," << y << "): got " << int(p[0]) << "," << int(p[1]) << ","
             << int(p[2]) << "," << got_alpha << " want " << want[0] << "," << want[1] << ","
             << want[2] << "," << want[3] << ";";
      }
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " pixels differ:" << what.str();
}

}  // namespace velmora::test
