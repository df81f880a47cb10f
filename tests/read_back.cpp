// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/read_back.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/reference_tools.h"

namespace velmora::test {
namespace {

// Debian's own Python: a Python of another origin on PATH may lack Pillow.
const char kPython[] = "/usr/bin/python3";

// Writes the picture as a PAM of depth 3 or 4: modes other than RGB and RGBA become RGBA when they
// carry alpha or transparency, RGB otherwise; the info file records the format and mode read
// before that conversion.
const char kPillowScript[] =
    "import sys\n"
    "from PIL import Image\n"
    "src, out, info = sys.argv[1:]\n"
    "im = Image.open(src)\n"
    "im.load()\n"
    "fmt, mode = im.format, im.mode\n"
    "if im.mode not in ('RGB', 'RGBA'):\n"
    "    im = im.convert('RGBA' if ('A' in im.mode or 'transparency' in im.info) else 'RGB')\n"
    "depth = 4 if im.mode == 'RGBA' else 3\n"
    "tt = b'RGB_ALPHA' if depth == 4 else b'RGB'\n"
    "head = b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH %d\\nMAXVAL 255\\nTUPLTYPE %s\\nENDHDR\\n' % "
    "(im.width, im.height, depth, tt)\n"
    "open(out, 'wb').write(head + im.tobytes())\n"
    "open(info, 'w').write(fmt + ' ' + mode)\n";

// Shell single-quoting: each ' ends the quote, adds an escaped quote and reopens, so a'b becomes
// 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool pillow_available() {
  // Static, so the import probe runs once per process.
  static const bool available =
      std::system((std::string(kPython) + " -c 'import PIL' 2>/dev/null").c_str()) == 0;
  return available;
}

// Pillow's reading of PATH.
ReadBack pillow(const std::string& path, const std::string& work) {
  ReadBack r;
  const std::string script = work + "/read_back.py", out = work + "/read_back.pam",
                    info = work + "/read_back.txt";
  // The - 1 drops the array's terminating NUL from the script file.
  write_file(script, Bytes(std::begin(kPillowScript), std::end(kPillowScript) - 1));
  const std::string command = std::string(kPython) + " " + quoted(script) + " " + quoted(path) +
                              " " + quoted(out) + " " + quoted(info) + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    r.error = "Pillow could not read " + path;
    return r;
  }
  const Bytes text = read_file(info);
  const std::string s(text.begin(), text.end());
  // The info file holds "FORMAT MODE", split at the first space.
  r.container = s.substr(0, s.find(' '));
  r.mode = s.substr(s.find(' ') + 1);
  r.pixels = read_pnm(read_file(out));
  if (r.pixels.data.empty()) r.error = "Pillow wrote no picture for " + path;
  return r;
}

}  // namespace

std::string missing_decoders(const std::string& format) {
  std::string missing;
  // Collects the missing tools as a comma-separated list; empty means all are present.
  auto need = [&](bool there, const char* name) {
    if (there) return;
    if (!missing.empty()) missing += ", ";
    missing += name;
  };
  // JPEG is read by djpeg alone; every other format needs Pillow, and AVIF and JXL also need their
  // own decoder to make a PNG first.
  if (format == "jpeg") {
    need(!find_tool("djpeg").empty(), "djpeg");
    return missing;
  }
  need(pillow_available(), "Pillow (python3-pil)");
  if (format == "avif") need(!find_tool("heif-convert").empty(), "heif-convert");
  if (format == "jxl") need(!find_tool("djxl").empty(), "djxl");
  return missing;
}

ReadBack read_back(const std::string& path, const std::string& format, const std::string& work) {
  ReadBack r;
  if (format == "jpeg") {
    const std::string out = work + "/read_back.ppm";
    const std::string command =
        "djpeg -pnm -outfile " + quoted(out) + " " + quoted(path) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
      r.error = "djpeg could not read " + path;
      return r;
    }
    r.container = "JPEG";
    r.pixels = read_pnm(read_file(out));
    // djpeg's PNM output has 3 channels for colour; anything else is taken as grey.
    r.mode = r.pixels.channels == 3 ? "RGB" : "L";
    if (r.pixels.data.empty()) r.error = "djpeg wrote no picture for " + path;
    return r;
  }
  if (format == "png" || format == "webp") return pillow(path, work);
  const std::string png = work + "/read_back.png";
  // Removing the old PNG first means any PNG read afterwards was written by this run's decoder.
  std::filesystem::remove(png);
  // Every format other than jpeg, png and webp goes through djxl.
  const bool decoded = format == "avif" ? run_tool({"heif-convert", path, png})
                                        : run_tool({"djxl", path, png});
  if (!decoded) {
    r.error = (format == "avif" ? "heif-convert" : "djxl") + std::string(" could not read ") + path;
    return r;
  }
  // The mode comes from Pillow's reading of the intermediate PNG.
  r = pillow(png, work);
  // The container is the file's own format, known from the decoder that read it.
  if (r.error.empty()) r.container = format == "avif" ? "AVIF" : "JXL";
  return r;
}

}  // namespace velmora::test
