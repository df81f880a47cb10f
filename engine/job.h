// SPDX-License-Identifier: GPL-3.0-or-later
// One file of a batch: the job's settings, what became of the file, and the steps that take it
// from its path to the bytes of its output and then into the destination. The window's "Resize
// and save files" and velmora-batch both run these steps (through engine/run.h), so for the same
// file and settings they write the same bytes.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_budget.h"
#include "engine/settings.h"
#include "engine/size_rule.h"
#include "picture/graphic.h"
#include "picture/image_holder.h"
#include "picture/raster.h"

namespace velmora::engine {

// Icons are loaded as on a display of this depth: the program asks no display for it.
constexpr int kScreenDepth = 32;

// The settings of a job, the same for every file of a run. With every field at its default the
// output is the window's: the size rule's picture, stretched, written as a baseline JPEG at
// quality 75 under the source's own name. Later settings (orientation, colour, metadata,
// background, sizing modes, filters, output formats, naming, clash policy) are fields here whose
// defaults keep that output byte for byte.
struct JobSettings {
  SizeRule size;  // every mode; the filter is the user's (Settings)
  // What the user chose beyond the program's own behaviour: orientation, colour, metadata,
  // background, file dates, the output's format (with its quality) and names.
  Settings user;
  // The threads one file's decoder may use (LoadOptions::decode_threads): more than one only where
  // cores would otherwise stand idle, as in a run of fewer files than cores or the window's preview.
  int decode_threads = 1;
  // The helper processes the run's loads share (a camera raw decoder kept from file to file);
  // null: a helper for each file.
  std::shared_ptr<HelperPool> helpers;
};

// How every file of the program is loaded: the screen depth, the picture layer's limits, the
// steps after decoding that the user's settings ask for, and with icon_nearest_target the icon
// size the size rule asks for (icon_request).
LoadOptions load_options(const JobSettings& settings);

// The size an icon is asked for under RULE when the setting takes the image nearest the target:
// the size or box of the rule, N x N for an edge of N; 0 x 0 (the system's icon size) for a
// percentage, which is a share of the very image to be chosen.
Size icon_request(const SizeRule& rule);

// FOLDER + "/" + NAME, joined as they are: a folder given with a trailing "/" gives "//", which
// names the same file.
std::string output_path(const std::string& folder, const std::string& name);

// The file name of PATH: the text after its last "/", character for character.
std::string file_name_of(const std::string& path);

// One file of a run: where it is read and where its output goes.
struct FileJob {
  std::string input;
  std::string output;
  // The clash policy planned OUTPUT as a free name: a file that takes it in the meantime is
  // left alone and this file fails to write.
  bool keep_existing = false;
  // The folder the output must stay in (velmora-batch's output folder); empty: not checked. No
  // link may lie on the way from it to OUTPUT, nor at OUTPUT itself: such a file is not written
  // (link_on_the_way).
  std::string root = {};
};

// The first link on the way from the folder ROOT to PATH (a folder or file below it, as written
// after ROOT and "/"), PATH itself included, with what it is: "'out/2023' is a link". Nothing
// when there is none, when ROOT is empty, or PATH is not below it. ROOT itself may be a link: it
// is the user's.
std::optional<std::string> link_on_the_way(const std::string& root, const std::string& path);

enum class Outcome : uint8_t {
  kWritten,       // the output is in place, complete
  kNotLoaded,     // skipped: the file could not be loaded, or holds an empty picture
  kNotStretched,  // skipped: no picture of the target size could be made
  kNotWritten,    // failed to write: encoding or saving failed; the destination is as it was
  kInterrupted,   // not done: the run was stopped before this file was finished
  kDescribed,     // describe-only runs: the file loaded and its size and format are known
};

// What became of one file. Nothing is written for any outcome but kWritten.
struct FileOutcome {
  Outcome kind = Outcome::kInterrupted;
  // Why it was skipped or failed, in the picture layer's words ("png: bad signature"); empty for
  // kWritten, kDescribed and kInterrupted.
  std::string reason;
  // kNotWritten: the error the encoder or the safe writer raised, for a caller that passes it on
  // with its type (the window's error box).
  std::exception_ptr error;
  // The file loaded (also when its picture then proved empty).
  bool loaded = false;
  // kWritten: the size written; kDescribed: the picture's size.
  Size size;
  // kWritten: the format written, as its files are read (a JPEG output is kJpegImage);
  // kDescribed: the picture's format.
  GraphicClass format = GraphicClass::kBitmap;
  // kDescribed: the day the photo was taken by its EXIF, YYYY-MM-DD; empty when it says none.
  std::string date_taken;
  // kDescribed: how a CMYK picture's inks became RGB; kNone for any other picture.
  CmykRendering cmyk = CmykRendering::kNone;
  // kWritten with a target file size: whether the file fits it, and if not, by how much
  // ("412345 bytes at quality 1, more than the 300000 asked").
  bool fits = true;
  std::string note;
  // kWritten: the size of the picture it was made from, as seen (the full-size picture's).
  Size source;
};

// The part of one file's work that runs before its commit. `outcome` is final unless its kind is
// kWritten, which the commit may still turn into kNotWritten or kInterrupted.
struct PreparedFile {
  FileOutcome outcome;
  std::vector<uint8_t> bytes;         // the complete output file, when it is to be written
  std::unique_ptr<TGraphic> picture;  // the output picture in its JPEG form, when written
  // The picture the load left in IN was decoded at a reduced scale (Settings::fast_decode): it is
  // smaller than the file's.
  bool reduced = false;
  // With the setting to keep file dates: the source's access and modification times, which the
  // commit gives the output.
  bool keep_dates = false;
  struct timespec source_times[2] = {};
};

// What a run lends the loads of its files, both optional: its stop, set once the run is stopped
// so that a load in progress ends early (ELoadStopped), and the memory the run's files share
// (engine/run_budget.h), of which each file holds its share from the moment its picture's size
// is known until its output is made.
struct LoadContext {
  const std::atomic<bool>* stop = nullptr;
  RunBudget* budget = nullptr;
};

// The output's side of the picture limit: an output of SIZE with more pixels than MAX_PIXELS
// (the limit a picture may have when it is read, --max-megapixels) is refused with a message that
// names both; nothing for one within it.
std::optional<std::string> output_past_limit(Size size, uint64_t max_pixels);

// Loads JOB.input into IN (its previous picture freed first), works out the target, sizes it into
// OUT by the size rule with the user's filter (engine/size_picture.h; keeping alpha for a format
// that keeps transparency) and encodes OUT's picture in the output format (the JPEG form by
// default). IN keeps the loaded picture (in bitmap form once stretched; smaller than the file's
// when `reduced`); OUT is left empty, its picture moved into the result. Never throws: every
// failure is an outcome with its reason. A target side outside 1 to the format's largest (65500
// for JPEG) fails as the encoder would, before the stretch spends time and memory on a picture
// that cannot be written, unless
// the stretch itself could not be had (then kNotStretched, as when it is tried). An output past
// the picture limit fails as kNotStretched (output_past_limit), before the file is decoded when
// the rule's size does not follow the picture's, else as soon as the picture's header is read.
PreparedFile prepare_file(const FileJob& job, const JobSettings& settings, TImage& in, TImage& out,
                          const LoadContext& context = {});

// Writes FILE's bytes to JOB.output with the safe writer; with JOB.keep_existing, only while no
// file of that name has appeared since the run was planned. A failure turns the outcome into
// kNotWritten with the writer's error; the bytes are freed either way.
void commit_file(const FileJob& job, PreparedFile& file);

// Loads JOB.input into IN and gives its size and format (kDescribed) or why it failed
// (kNotLoaded). IN is emptied afterwards.
FileOutcome describe_file(const FileJob& job, const JobSettings& settings, TImage& in,
                          const LoadContext& context = {});

}  // namespace velmora::engine
