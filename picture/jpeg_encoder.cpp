// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/jpeg_encoder.h"

#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "picture/errors.h"
#include "picture/file_writer.h"
#include "picture/jpeg_errors.h"
#include "picture/jpeg_markers.h"
#include "picture/output_formats.h"

namespace velmora {
namespace {

constexpr size_t kFirstBlock = size_t{64} << 10;

// A destination that grows its buffer with realloc. Unlike jpeg_mem_dest, the current buffer is
// always reachable from here, so the caller frees it on every path, an error included.
struct GrowingDestination {
  jpeg_destination_mgr pub;
  unsigned char* data;  // malloc'd; freed by encode_jpeg
  size_t capacity;
  size_t length;  // bytes written, set when compression finishes
};

GrowingDestination* destination_of(j_compress_ptr cinfo) {
  return reinterpret_cast<GrowingDestination*>(cinfo->dest);
}

extern "C" void destination_init(j_compress_ptr cinfo) {
  GrowingDestination* d = destination_of(cinfo);
  if (!d->data) {
    d->data = static_cast<unsigned char*>(std::malloc(kFirstBlock));
    if (!d->data) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    d->capacity = kFirstBlock;
  }
  d->pub.next_output_byte = d->data;
  d->pub.free_in_buffer = d->capacity;
}

// Called by libjpeg when the whole buffer is full.
extern "C" boolean destination_grow(j_compress_ptr cinfo) {
  GrowingDestination* d = destination_of(cinfo);
  size_t used = d->capacity;
  if (used > SIZE_MAX / 2) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  size_t capacity = used * 2;
  auto* grown = static_cast<unsigned char*>(std::realloc(d->data, capacity));
  if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  d->data = grown;
  d->capacity = capacity;
  d->pub.next_output_byte = grown + used;
  d->pub.free_in_buffer = capacity - used;
  return TRUE;
}

extern "C" void destination_term(j_compress_ptr cinfo) {
  GrowingDestination* d = destination_of(cinfo);
  d->length = d->capacity - d->pub.free_in_buffer;
}

// Everything the libjpeg frame needs, as plain data: nothing here has a destructor, so a
// longjmp out of libjpeg skips no cleanup.
struct EncodeJob {
  const uint8_t* pixels;
  size_t stride;
  int32_t width;
  int32_t height;
  bool rgba;
  int quality;
  bool progressive;
  bool full_chroma;
  bool optimise_coding;
  uint8_t* row_buffer;  // width * 3 bytes, for a 32-bit raster
  const JpegMarkerPayloads* markers;  // what the picture says about itself; may be empty
  GrowingDestination destination;
  JpegErrorManager errors;
  // libjpeg's object lives here, outside the frame that calls setjmp: a local of that frame
  // changed after the setjmp would have no defined value after the longjmp.
  jpeg_compress_struct cinfo;
  bool created;
};

// The libjpeg frame. Returns false after a library error (message in job->errors); the caller
// destroys the compression object (EncodeJobGuard).
bool run_compress(EncodeJob* job) {
  jpeg_compress_struct& cinfo = job->cinfo;
  install_jpeg_errors(reinterpret_cast<j_common_ptr>(&cinfo), &job->errors);
  if (setjmp(job->errors.jump)) return false;
  jpeg_create_compress(&cinfo);
  job->created = true;
  job->destination.pub.init_destination = destination_init;
  job->destination.pub.empty_output_buffer = destination_grow;
  job->destination.pub.term_destination = destination_term;
  cinfo.dest = &job->destination.pub;

  cinfo.image_width = JDIMENSION(job->width);
  cinfo.image_height = JDIMENSION(job->height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job->quality, TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  if (job->full_chroma) {
    // Every component sampled like the luminance: 1 x 1 throughout.
    cinfo.comp_info[0].h_samp_factor = 1;
    cinfo.comp_info[0].v_samp_factor = 1;
  }
  if (job->optimise_coding) cinfo.optimize_coding = TRUE;
  if (job->progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (!job->markers->empty()) write_jpeg_markers(&cinfo, *job->markers);

  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* src = job->pixels + size_t(cinfo.next_scanline) * job->stride;
    JSAMPROW row;
    if (job->rgba) {
      uint8_t* out = job->row_buffer;
      for (int32_t x = 0; x < job->width; ++x, src += 4, out += 3) {
        out[0] = src[0];
        out[1] = src[1];
        out[2] = src[2];
      }
      row = job->row_buffer;
    } else {
      row = const_cast<JSAMPROW>(src);
    }
    if (jpeg_write_scanlines(&cinfo, &row, 1) != 1) break;
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

// Destroys libjpeg's object on every path out of encode_jpeg.
struct EncodeJobGuard {
  EncodeJob* job;
  ~EncodeJobGuard() {
    if (job->created) jpeg_destroy_compress(&job->cinfo);
  }
};

struct FreeBytes {
  void operator()(unsigned char* p) const noexcept { std::free(p); }
};

}  // namespace

std::vector<uint8_t> encode_jpeg(const Raster& image, const JpegSettings& settings) {
  // The sides libjpeg takes are the JPEG row's of the output formats table, with its message.
  check_encodable_size(OutputFormat::kJpeg, image.width, image.height);
  if (image.pixels.size() < image.stride() * size_t(image.height)) {
    throw EJpegError("jpeg: pixel data shorter than the picture");
  }
  // Always in colour: the program never turns grayscale on. With the other settings at their
  // defaults the bytes are the reference encoder's for the same quality.
  std::unique_ptr<uint8_t[]> row_buffer;
  const bool rgba = image.format == PixelFormat::kRgba32;
  if (rgba) {
    row_buffer.reset(new (std::nothrow) uint8_t[size_t(image.width) * 3]);
    if (!row_buffer) throw_out_of_memory("jpeg");
  }

  // A picture without metadata (every stretched picture, unless the engine gives it some) is
  // written with the JFIF marker alone.
  const JpegMarkerPayloads markers = jpeg_marker_payloads(image.metadata);

  EncodeJob job{};
  job.markers = &markers;
  job.pixels = image.pixels.data();
  job.stride = image.stride();
  job.width = image.width;
  job.height = image.height;
  job.rgba = rgba;
  job.quality = settings.quality;
  job.progressive = settings.progressive;
  job.full_chroma = settings.subsampling == ChromaSubsampling::k444;
  job.optimise_coding = settings.optimise_coding;
  job.row_buffer = row_buffer.get();

  bool ok;
  {
    EncodeJobGuard guard{&job};
    ok = run_compress(&job);
  }
  std::unique_ptr<unsigned char, FreeBytes> data(job.destination.data);
  if (!ok) {
    if (job.errors.pub.msg_code == JERR_OUT_OF_MEMORY) throw_out_of_memory("jpeg");
    throw EJpegError(std::string("jpeg: ") + job.errors.message);
  }
  try {
    return std::vector<uint8_t>(data.get(), data.get() + job.destination.length);
  } catch (const std::bad_alloc&) {
    throw_out_of_memory("jpeg");
  }
}

std::vector<uint8_t> TJpegImage::encode() const { return encode_jpeg(raster(), settings); }

void TJpegImage::save_to_file(const std::string& path) const {
  // Encoded completely before the file is touched: a picture the encoder refuses leaves the
  // file of that name exactly as it was.
  std::vector<uint8_t> bytes = encode();
  write_file_replacing(path, bytes);
}

}  // namespace velmora
