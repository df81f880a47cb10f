// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "picture/colour_profile.h"
#include "picture/errors.h"
#include "picture/file_descriptor.h"
#include "picture/formats.h"
#include "picture/header.h"
#include "picture/memory_file.h"
#include "picture/metadata.h"
#include "picture/orientation.h"

namespace velmora {
namespace {

[[noreturn]] void throw_open_error(const std::string& path, const std::string& why) {
  throw EFOpenError("Unable to open file \"" + path + "\": " + why);
}

[[noreturn]] void throw_open_error(const std::string& path, int err) {
  throw_open_error(path, std::strerror(err));
}

// The whole file. The buffer is not zero-filled: every byte of it is read from the file.
struct FileBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

// Opens PATH for reading. Only a regular file is read: the open does not wait (a named pipe
// without a writer would block it for ever), and anything else (a folder, a pipe, a device such
// as /dev/zero behind a link, a socket) counts as a file that cannot be read.
int open_for_reading(const std::string& path, struct stat* st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw_open_error(path, errno);
  int err = 0;
  const char* why = nullptr;
  if (::fstat(fd, st) != 0) err = errno;
  else if (S_ISDIR(st->st_mode)) err = EISDIR;
  else if (!S_ISREG(st->st_mode)) why = "not a regular file";
  else if (st->st_size < 0) err = EINVAL;
  if (err != 0 || why) {
    ::close(fd);
    if (why) throw_open_error(path, why);
    throw_open_error(path, err);
  }
  return fd;
}

FileBytes read_whole_file(const FileDescriptor& fd, const struct stat& st, const std::string& path) {
  FileBytes bytes;
  bytes.size = size_t(st.st_size);
  if (bytes.size == 0) return bytes;
  bytes.data.reset(new (std::nothrow) uint8_t[bytes.size]);
  if (!bytes.data) throw std::bad_alloc();  // given the format's prefix by the caller
  size_t done = 0;
  while (done < bytes.size) {
    ssize_t n = ::read(fd.get(), bytes.data.get() + done, bytes.size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_open_error(path, errno);
    }
    if (n == 0) break;  // the file shrank while being read: decode what is there
    done += size_t(n);
  }
  bytes.size = done;
  return bytes;
}

// Files from this size on are mapped rather than read, so that a large file costs only what its
// decoder reads of it; a smaller one is read whole, which costs less than mapping it.
constexpr off_t kMapFrom = off_t{4} << 20;

// A file's bytes as a decoder reads them: mapped when the file is large, else read whole.
struct FileContent {
  std::unique_ptr<InputFileMapping> mapped;
  FileBytes bytes;
  ByteView data;
};

FileContent file_content(const FileDescriptor& fd, const struct stat& st, const std::string& path) {
  FileContent content;
  if (st.st_size >= kMapFrom) {
    content.mapped = std::make_unique<InputFileMapping>(fd.get(), size_t(st.st_size));
  }
  if (content.mapped && content.mapped->ok()) {
    content.data = content.mapped->bytes();
  } else {
    content.bytes = read_whole_file(fd, st, path);
    content.data = ByteView(content.bytes.data.get(), content.bytes.size);
  }
  return content;
}

// The prefix of a format's messages: its short name in lower case ("png").
std::string format_prefix(const PictureFormat& format) {
  std::string prefix(format.short_name);
  for (char& c : prefix) c = char(std::tolower(static_cast<unsigned char>(c)));
  return prefix;
}

}  // namespace

void TPicture::load_from_file(const std::string& path, const LoadOptions& options) {
  std::string_view extension = extract_extension(path);
  struct stat st;
  FileDescriptor fd(open_for_reading(path, &st));
  const PictureFormat* format = find_format(extension);
  if (!format) throw EInvalidGraphic("Unknown picture extension");

  std::unique_ptr<TGraphic> graphic;
  // A caller that no longer wants the picture is answered between the steps, before each costs
  // more (the JPEG decoder also answers between rows).
  auto check_stop = [&options] {
    if (stop_requested(options)) throw ELoadStopped();
  };
  try {
    check_stop();
    const FileContent content = file_content(fd, st, path);
    const ByteView data = content.data;
    check_stop();
    if (data.empty()) {
      graphic = format->make();
    } else {
      graphic = format->read(data, options);
    }
    check_stop();
    if (options.apply_orientation) {
      Raster& raster = graphic->raster();
      read_orientation(raster.metadata);
      orient_upright(raster, options.max_raster_bytes);
    }
    // A picture whose file embeds a colour profile becomes sRGB, which is what everything after
    // the load takes its numbers to be.
    if (options.convert_to_srgb) convert_to_srgb(graphic->raster(), options.intent);
    check_stop();
  } catch (const std::bad_alloc&) {
    throw_out_of_memory(format_prefix(*format).c_str());
  } catch (const std::length_error&) {
    throw_out_of_memory(format_prefix(*format).c_str());
  }
  set_graphic(std::move(graphic));
}

template <typename Form>
Form& TPicture::convert_to(GraphicClass c) {
  if (graphic_ && graphic_->graphic_class() == c) return static_cast<Form&>(*graphic_);
  std::unique_ptr<Form> form(new (std::nothrow) Form());
  if (!form) throw_out_of_memory("picture");
  // The old graphic is freed by the conversion, so its image moves into the new form: the same
  // pixels, mask, layout and settings, without a second full-size copy.
  if (graphic_) form->raster() = std::move(graphic_->raster());
  Form& result = *form;
  set_graphic(std::move(form));
  return result;
}

TBitmap& TPicture::bitmap() { return convert_to<TBitmap>(GraphicClass::kBitmap); }

TJpegImage& TPicture::jpeg() { return convert_to<TJpegImage>(GraphicClass::kJpegImage); }

void TPicture::set_graphic(std::unique_ptr<TGraphic> graphic) {
  graphic_ = std::move(graphic);
  changed();
}

std::unique_ptr<TGraphic> TPicture::release_graphic() {
  std::unique_ptr<TGraphic> graphic = std::move(graphic_);
  changed();
  return graphic;
}

void TPicture::changed() {
  if (on_change_) on_change_();
}

std::optional<PictureHeader> read_file_header(const std::string& path, const LoadOptions& options) {
  std::string_view extension = extract_extension(path);
  struct stat st;
  FileDescriptor fd(open_for_reading(path, &st));
  const PictureFormat* format = find_format(extension);
  if (!format) throw EInvalidGraphic("Unknown picture extension");
  if (!format->header || st.st_size == 0) return std::nullopt;
  try {
    const FileContent content = file_content(fd, st, path);
    if (content.data.empty()) return std::nullopt;
    PictureHeader header = format->header(content.data, options);
    header.format = format->graphic_class;
    return header;
  } catch (const std::bad_alloc&) {
    throw_out_of_memory(format_prefix(*format).c_str());
  } catch (const std::length_error&) {
    throw_out_of_memory(format_prefix(*format).c_str());
  }
}

}  // namespace velmora
