// The command line of velmora-batch: what it is asked to do, parsed and checked before any file is
// touched.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/settings.h"
#include "engine/job.h"
#include "engine/run.h"
#include "engine/size_rule.h"

namespace velmora::batch {

// A command line that cannot be run; main prints the message on one line with a hint to --help
// and exits 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How every file's target size is chosen.
enum class SizeMode : uint8_t {
  kNone,     // only with --info
  kExact,    // --size WxH: exactly that size, proportions not kept (as the window's target size)
  kPercent,  // --percent P: the file's own size times P / 100, truncated (as the window does)
  kFit,      // --fit WxH: the largest size inside the box that keeps the proportions
};

enum class Action : uint8_t { kRun, kHelp, kVersion };

// Limits of the values: the engine's, which are the window's number fields' where it has them.
constexpr int32_t kMaxSide = engine::kMaxSide;
constexpr int32_t kMaxPercent = engine::kMaxPercent;
constexpr int kMinQuality = engine::kMinQuality;
constexpr int kMaxQuality = engine::kMaxQuality;
constexpr int kDefaultQuality = engine::kDefaultQuality;
constexpr int kMaxJobs = engine::kMaxWorkers;
// --max-megapixels: the pixels one picture may have, in millions (the picture layer's default
// is 256).
constexpr int kMaxMegapixels = 100000;

struct BatchOptions {
  Action action = Action::kRun;
  SizeMode mode = SizeMode::kNone;
  int32_t width = 0;     // kExact and kFit
  int32_t height = 0;    // kExact and kFit
  int32_t percent = 0;   // kPercent
  bool shrink_only = false;
  std::string out_dir;   // empty when not given
  int jobs = 0;          // 0: the number of processors
  bool info = false;
  bool quiet = false;
  // An output may replace an input (--overwrite, or --clash replace); without it the tool refuses
  // such a run, and replaces only other files (unless --clash says otherwise).
  bool overwrite = false;
  bool recursive = false;  // -r: folders among the files are descended into
  bool dry_run = false;    // print each output's name and size; write nothing
  int max_megapixels = 0;  // 0: the picture layer's default
  // Photos: orientation, colour, metadata, background, dates; the output's format, quality,
  // names and clash policy (the engine's defaults).
  engine::Settings user;
  std::vector<std::string> files;  // as given, in order
};

// Parses ARGS (without the program name). Throws UsageError for an unknown option, a missing or
// malformed value, a value out of range, none or more than one of --size, --percent and --fit
// (without --info), --shrink-only without --fit, a missing --out (without --info), no FILE, a
// name template that names no file, and a format setting the chosen format does not take.
// With --help or --version the checks of the whole line (mode, --out, files) are skipped.
BatchOptions parse_batch_options(std::span<const std::string> args);

// The text of --help.
std::string help_text();

}  // namespace velmora::batch
