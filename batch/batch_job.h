// One file of a batch: loaded, resized and written the way the window's batch does it, or, for
// --info, loaded and described.
#pragma once

#include <atomic>
#include <string>

#include "batch/batch_options.h"
#include "picture/image_holder.h"

namespace velmora::batch {

// Icons are loaded as on a display of this depth: there is none here.
constexpr int kScreenDepth = 32;

struct FileResult {
  enum class Status : uint8_t {
    kWritten,      // the output is complete (or, for --info, the file loaded)
    kFailed,       // could not be loaded, stretched or saved; nothing was written
    kInterrupted,  // a stop was asked for before the output was written; nothing was written
  };
  Status status = Status::kFailed;
  // --info: the line "FILE: W x H FORMAT" or "FILE: error: REASON"; otherwise the reason of a
  // failure.
  std::string text;
};

// The holders of one worker, reused from file to file; each worker has its own.
struct WorkerHolders {
  TImage in_image;
  TImage out_image;
};

// Loads INPUT into HOLDERS.in_image, stretches it into HOLDERS.out_image to the size OPTIONS
// give, and saves out_image's JPEG form (at OPTIONS.quality) to OUTPUT with the picture layer's
// safe writer. When STOP is set (nonzero) before the write begins, nothing is written. Never
// throws; every error becomes a kFailed result with its message. The decoded source is freed
// before it returns.
FileResult resize_file(const std::string& input, const std::string& output,
                       const BatchOptions& options, WorkerHolders& holders,
                       const std::atomic<int>& stop);

// Loads INPUT as the window would and describes it.
FileResult describe_file(const std::string& input, const BatchOptions& options,
                         WorkerHolders& holders);

// The short name of a format in --info lines: "BMP", "XPM", "PNG", "PNM", "ICO", "ICNS",
// "CUR", "JPEG".
const char* format_short_name(GraphicClass c);

}  // namespace velmora::batch
