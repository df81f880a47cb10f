// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/test_batch_cli_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <setjmp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "picture/image_holder.h"
#include "picture/resize.h"

namespace velmora::test {

// Forks and execs VELMORA_BATCH_TOOL with ARGS, with the three standard streams opened from the
// given paths and CWD as the working directory. It returns the pid without waiting, so a caller
// can signal the child before wait_tool.
pid_t start_tool(const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& out_path, const std::string& err_path,
                 const std::string& in_path) {
  std::vector<std::string> all{VELMORA_BATCH_TOOL};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into the strings of all, which outlive the execv; data() gives the
  // non-const char* that execv takes.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The files are opened before chdir, so relative paths are taken from the test's working
    // directory. Output and error are truncated. A failed open, chdir or execv exits with 127.
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// An exit fills exit_code and sets signal to 0. A death by signal sets exit_code to -1 and stores
// the signal number, which the interrupt tests compare with the signal sent.
void wait_tool(pid_t pid, ToolRun* run) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) {
    run->exit_code = WEXITSTATUS(status);
    run->signal = 0;
  } else if (WIFSIGNALED(status)) {
    run->exit_code = -1;
    run->signal = WTERMSIG(status);
  }
}

namespace {

// Waits for the tool to finish, then copies the out and err files of CAPTURE into the result as
// text.
ToolRun run_reading(const std::vector<std::string>& args, const std::string& cwd,
                    const std::string& in_path, const TempDir& capture) {
  ToolRun run;
  wait_tool(start_tool(args, cwd, capture.file("out"), capture.file("err"), in_path), &run);
  Bytes out = read_file(capture.file("out"));
  Bytes err = read_file(capture.file("err"));
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  return run;
}

}  // namespace

// Standard input is /dev/null, so the tool can never wait on the terminal.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& cwd) {
  TempDir capture;
  return run_reading(args, cwd, "/dev/null", capture);
}

// INPUT is written to a file first and given to the tool as standard input.
ToolRun run_tool_with_input(const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& input) {
  TempDir capture;
  write_file(capture.file("in"), Bytes(input.begin(), input.end()));
  return run_reading(args, cwd, capture.file("in"), capture);
}

// Writes a binary P6 header, for 2 x 1 pixels "P6\n2 1\n255\n", then the data as given, so the
// data must hold width * height * 3 bytes.
Bytes make_ppm(const RawPixels& pixels) {
  std::string header =
      "P6\n" + std::to_string(pixels.width) + " " + std::to_string(pixels.height) + "\n255\n";
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), pixels.data.begin(), pixels.data.end());
  return out;
}

namespace {

// The manager comes first, so the cinfo->err pointer can be cast back to this struct to reach the
// jump buffer.
struct JpegErrorJump {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a jump back to the setjmp in
// read_jpeg_header.
extern "C" void jump_on_error(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegErrorJump*>(cinfo->err)->jump, 1);
}

// Low byte first: 0x1234 becomes 0x34, 0x12.
void put16(Bytes& b, unsigned v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Low half first, each half low byte first: 40 becomes 28 00 00 00.
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

}  // namespace

namespace {

// No C++ object with a destructor lives in this frame, across the setjmp.
bool read_jpeg_header(const uint8_t* data, size_t size, int* width, int* height) {
  jpeg_decompress_struct cinfo;
  JpegErrorJump err;
  cinfo.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = jump_on_error;
  jpeg_create_decompress(&cinfo);
  // setjmp returns 0 on the first pass. After a libjpeg error it returns 1, and the decompressor
  // is destroyed, so a file that is no JPEG yields false.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  // TRUE makes a stream that holds only tables an error. The sizes are the stored ones, before any
  // orientation.
  jpeg_read_header(&cinfo, TRUE);
  *width = int(cinfo.image_width);
  *height = int(cinfo.image_height);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

bool jpeg_size(const std::string& path, int* width, int* height) {
  Bytes data = read_file(path);
  return read_jpeg_header(data.data(), data.size(), width, height);
}

// Builds one 32-bit bitmap entry per side, each filled with opaque grey 10 * (k + 1): {16, 48, 32}
// gives greys 10, 20 and 30.
Bytes make_ico(const std::vector<int>& sides) {
  Bytes out;
  put16(out, 0);
  put16(out, 1);  // icon
  put16(out, unsigned(sides.size()));
  std::vector<Bytes> images;
  for (size_t k = 0; k < sides.size(); ++k) {
    const int side = sides[k];
    Bytes img;
    put32(img, 40);
    put32(img, uint32_t(side));
    // Icon bitmaps count the colour rows and the mask rows together, so the height field is twice
    // the side.
    put32(img, uint32_t(side * 2));  // colour rows and mask rows
    put16(img, 1);
    put16(img, 32);
    for (int i = 0; i < 6; ++i) put32(img, 0);
    const uint8_t grey = uint8_t(10 * (k + 1));
    for (int i = 0; i < side * side; ++i) img.insert(img.end(), {grey, grey, grey, 255});
    // Mask rows hold 1 bit per pixel, padded to 4 bytes: side 48 gives (48 + 31) / 32 = 2 words, 8
    // bytes per row. All the bits are zero.
    const size_t mask_row = size_t((side + 31) / 32) * 4;
    img.insert(img.end(), mask_row * size_t(side), 0);
    images.push_back(std::move(img));
  }
  // The images follow the 6-byte header and one 16-byte entry per image: 3 sides put the first one
  // at 54.
  uint32_t offset = uint32_t(6 + 16 * sides.size());
  for (size_t k = 0; k < sides.size(); ++k) {
    // Width and height are single bytes, so a side of 256 or more is written as 0.
    out.push_back(uint8_t(sides[k] >= 256 ? 0 : sides[k]));
    out.push_back(uint8_t(sides[k] >= 256 ? 0 : sides[k]));
    out.push_back(0);
    out.push_back(0);
    put16(out, 1);
    put16(out, 32);
    put32(out, uint32_t(images[k].size()));
    put32(out, offset);
    offset += uint32_t(images[k].size());
  }
  for (const Bytes& img : images) out.insert(out.end(), img.begin(), img.end());
  return out;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // Sorting makes the list independent of directory order, so it can be compared with an expected
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

bool is_temporary_name(const std::string& name) {
  // A dot at the start and ".velmora-" anywhere in the name; ".velmora-x" matches at index 0.
  return !name.empty() && name[0] == '.' && name.find(".velmora-") != std::string::npos;
}

// Builds the reference output the window's batch writes: load the picture, resize it to exactly
// WIDTH x HEIGHT, then save it as JPEG at QUALITY.
void window_batch_write(const std::string& input, const std::string& output, int32_t width,
                        int32_t height, int quality) {
  TImage in_image, out_image;
  in_image.picture().load_from_file(input);
  resize_picture(in_image, out_image, width, height);
  TJpegImage& jpeg = out_image.picture().jpeg();
  jpeg.settings.quality = quality;
  jpeg.save_to_file(output);
}

}  // namespace velmora::test
