// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of velmora-batch: what it is asked to do, parsed and checked before any file is
// touched.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/shard.h"
#include "presets/preset_file.h"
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

enum class Action : uint8_t { kRun, kHelp, kVersion, kListPresets };

// Limits of the values: the engine's, which are the window's number fields' where it has them.
constexpr int32_t kMaxSide = engine::kMaxSide;
constexpr int32_t kMaxPercent = engine::kMaxPercent;
constexpr int kMinQuality = engine::kMinQuality;
constexpr int kMaxQuality = engine::kMaxQuality;
constexpr int kDefaultQuality = engine::kDefaultQuality;
constexpr int kMaxJobs = engine::kMaxWorkers;
// --max-megapixels: the pixels one picture may have, in millions (the picture layer's default
// is 256).
constexpr int kMaxMegapixels = engine::kMaxMegapixels;

// --max-memory: what the files of a run hold at once, in megabytes (10^6 bytes); far beyond any
// machine.
constexpr int64_t kMaxMemory = 1000000000;

// --sharpen=AMOUNT: from off to far more than anyone asks for.
constexpr float kMaxSharpen = 10.0f;

// --watch: a folder whose new pictures are resized as they arrive.
struct WatchOptions {
  std::string dir;         // empty: no watch
  bool only_new = false;   // --watch-new: the files already there are left alone
  std::string done_dir;    // --done: where each original goes once written (empty: it stays)
  std::string failed_dir;  // --failed: where each original goes once it failed
  // --settle: how long a file that is still open for writing must have stayed unchanged before
  // it is taken; a file closed after writing or moved into the folder is taken at once.
  int settle_ms = 2000;
};
// --settle: at most an hour, in milliseconds.
constexpr int kMaxSettleMs = 3600 * 1000;

struct BatchOptions {
  Action action = Action::kRun;
  // Every size each file is written at, in the order given: one size option, or --size given
  // more than once. Empty only with --info. --shrink-only and --crop are in each rule.
  std::vector<engine::SizeRule> sizes;
  std::string out_dir;   // empty when not given
  int jobs = 0;          // 0: the number of processors
  bool info = false;
  bool quiet = false;
  // An output may replace an input (--overwrite, or --clash replace); without it the tool refuses
  // such a run, and replaces only other files (unless --clash says otherwise).
  bool overwrite = false;
  bool recursive = false;  // -r: folders among the files are descended into
  bool dry_run = false;    // print each output's name and size; write nothing
  // Photos (orientation, colour, metadata, background, dates), the filter, and the output's
  // format, quality, names and clash policy (the engine's defaults).
  engine::Settings user;
  std::vector<std::string> files;  // as given, in order
  // Scripts and many machines: lists of more files ("-": standard input), read after the
  // command line's in the order given; their names separated by NUL instead of "\n" (-0); one
  // JSON object per file on standard output; only one part of the files.
  std::vector<std::string> lists;
  bool nul_separated = false;
  bool json = false;
  Shard shard;
  uint64_t max_memory = 0;  // --max-memory, in bytes; 0: the engine's default
  // Presets: the settings of the line saved under this name (--save-preset); the presets listed
  // (--list-presets, Action::kListPresets). --preset NAME reads one into the line where it is
  // given, so that the options after it override its values.
  std::string save_preset;
  WatchOptions watch;
};

// The options of a line that says nothing: the engine's defaults, with the tool's fast decoding.
BatchOptions default_batch_options();

// The settings a preset's ENTRIES give, read by the option table as if each were "--KEY=VALUE"
// (or "--KEY" for a word alone, or "KEY = yes"; "KEY = no" leaves a switch as it is) on the
// line BASE was parsed from. WHERE names the file in errors. Throws presets::PresetError with
// the entry's line for a word that is no option, one that is not a setting (--out, --jobs and
// the other words of a run), a value the option refuses, and format settings that do not go
// with the preset's format; BASE is then left as it was.
BatchOptions apply_preset(const std::vector<presets::PresetEntry>& entries,
                          const std::string& where, BatchOptions base = default_batch_options());

// The settings of OPTIONS as a preset's entries: its sizes and every setting that differs from
// default_batch_options(), each under its option's word. apply_preset reads them back to the
// same settings.
std::vector<presets::PresetEntry> preset_entries(const BatchOptions& options);

// Parses ARGS (without the program name). Throws UsageError for an unknown option, a missing or
// malformed value, a value out of range, no size option or two different ones (without --info;
// --size may be given more than once), --crop without --fill, a missing --out (without --info),
// no FILE, a name template that names no file, and a format setting the chosen format does not
// take. With --help or --version the checks of the whole line (mode, --out, files) are skipped.
// With --files-from, no FILE is needed (the lists are read later, by select_inputs); -0 goes
// with it. --preset NAME reads the preset where it stands (presets::PresetError when it cannot
// be used); with --save-preset and no FILE, no size and no --out are needed. --watch DIR takes
// no FILE; --watch-new, --done, --failed and --settle go with it.
BatchOptions parse_batch_options(std::span<const std::string> args);

// The text of --help.
std::string help_text();

}  // namespace velmora::batch
