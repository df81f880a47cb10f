// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/batch_options.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "picture/x11_colors.h"

namespace velmora::batch {
namespace {

// A whole number of decimal digits only (no sign, no spaces) within [LO, HI].
std::optional<int64_t> parse_number(std::string_view text, int64_t lo, int64_t hi) {
  // An empty text fails at once. Each character is then checked to be a digit, which keeps out the
  // leading minus that from_chars would read, as well as signs and spaces it would stop at.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  // Digits only can still overflow int64_t. For example, twenty nines make from_chars report an
  // error, and the text is refused rather than wrapped.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;  // too long
  // The range is checked only after a successful parse. For example, "0" with LO 1 fails here and
  // not in the digit loop.
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

// Wraps parse_number and turns its failure into a UsageError that names the option, the text as
// written and the range. For example, "--jobs x" gives "--jobs: 'x' is not a number from 1 to" the
// tool's highest.
int64_t number_value(std::string_view option, std::string_view text, int64_t lo, int64_t hi) {
  std::optional<int64_t> v = parse_number(text, lo, hi);
  if (!v) {
    throw UsageError(std::string(option) + ": '" + std::string(text) + "' is not a number from " +
                     std::to_string(lo) + " to " + std::to_string(hi));
  }
  return *v;
}

// "WxH" (or "WXH") with each side in [LO, kMaxSide].
void box_value(std::string_view option, std::string_view text, int32_t lo, int32_t* w,
               int32_t* h) {
  // The text is split at the first x or X, and each side is parsed on its own: "800x600" gives 800
  // and 600. "800" has no x, so both stay empty and the error is thrown. In "8x6x4" the height
  // text "6x4" is not all digits, so it fails too.
  size_t x = text.find_first_of("xX");
  std::optional<int64_t> vw, vh;
  if (x != std::string_view::npos) {
    vw = parse_number(text.substr(0, x), lo, kMaxSide);
    vh = parse_number(text.substr(x + 1), lo, kMaxSide);
  }
  if (!vw || !vh) {
    throw UsageError(std::string(option) + ": '" + std::string(text) +
                     "' is not WIDTHxHEIGHT with each side from " + std::to_string(lo) + " to " +
                     std::to_string(kMaxSide));
  }
  *w = int32_t(*vw);
  *h = int32_t(*vh);
}

// A decimal amount such as "0.5" or "2" within [0, HI].
std::optional<float> parse_amount(std::string_view text, float hi) {
  // A dot at either end is refused, so ".5" and "5." fail. The length cap keeps from_chars on
  // short input. With no sign allowed the value can never be negative, which is why only HI is
  // checked.
  if (text.empty() || text.size() > 16 || text.front() == '.' || text.back() == '.') return std::nullopt;
  int dots = 0;
  for (char c : text) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return std::nullopt;
  }
  // More than one dot is refused here, before from_chars, which would otherwise stop at the second
  // dot and fail the end check anyway.
  if (dots > 1) return std::nullopt;
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > hi) return std::nullopt;
  return value;
}

// Whether an option takes a value: none, always (as the next word or after "="), or only when
// written after "=" (a word after the option stays a file name).
enum class Value : uint8_t { kNone, kRequired, kOptional };

// One row of the option table: the letter for -X (or 0), the name for --NAME, and whether a value
// follows.
struct OptionName {
  char short_name;  // 0: none
  std::string_view long_name;
  Value value;
};

// Short aliases keep the table's rows narrow; the optional value is spelt out only where it is
// used, for --sharpen.
constexpr Value kNo = Value::kNone, kYes = Value::kRequired;

// find_long and find_short search this table in order. Every option the line parser accepts has a
// row here. The same long names are the keys of preset files, and preset_entries writes them back.
// The short name '0' is what makes "-0" mean --null.
constexpr OptionName kOptions[] = {
    {'s', "size", kYes},     {'p', "percent", kYes}, {0, "fit", kYes},
    {0, "fill", kYes},       {0, "pad", kYes},       {0, "long-edge", kYes},
    {0, "short-edge", kYes}, {0, "width", kYes},     {0, "height", kYes},
    {0, "shrink-only", kNo}, {0, "crop", kYes},
    {0, "filter", kYes},     {0, "linear", kNo},     {0, "sharpen", Value::kOptional},
    {'o', "out", kYes},      {'q', "quality", kYes},
    {'j', "jobs", kYes},     {0, "info", kNo},       {0, "quiet", kNo},
    {0, "overwrite", kNo},   {'h', "help", kNo},     {0, "version", kNo},
    {0, "max-megapixels", kYes}, {0, "max-memory", kYes},
    {0, "no-auto-orient", kNo}, {0, "keep-profile", kNo}, {0, "intent", kYes},
    {0, "metadata", kYes},      {0, "background", kYes},  {0, "keep-dates", kNo},
    {0, "icon-nearest-target", kNo},
    {0, "files-from", kYes},    {'0', "null", kNo},       {0, "json", kNo},
    {0, "shard", kYes},
    {0, "exact", kNo},
    {0, "format", kYes},        {0, "progressive", kNo},  {0, "subsampling", kYes},
    {0, "optimise-huffman", kNo}, {0, "compression", kYes}, {0, "lossless", kNo},
    {0, "speed", kYes},         {0, "max-bytes", kYes},   {0, "name", kYes},
    {0, "clash", kYes},         {'r', "recursive", kNo},  {0, "dry-run", kNo},
    {0, "strip", kNo},
    {0, "preset", kYes},        {0, "save-preset", kYes}, {0, "list-presets", kNo},
    {0, "watch", kYes},         {0, "watch-new", kNo},    {0, "done", kYes},
    {0, "failed", kYes},        {0, "settle", kYes},
};

// The words of the table that say what to run on and how, rather than how each file comes out:
// a preset holds none of them.
constexpr std::string_view kRunWords[] = {
    "out",    "jobs",   "info",      "quiet", "help",        "version",      "files-from",
    "null",   "json",   "shard",     "recursive", "dry-run", "preset",       "save-preset",
    "list-presets", "watch", "watch-new", "done", "failed",  "settle",
};

// Used in the messages that ask for exactly one size, so that the list of size options is written
// in one place.
constexpr char kSizeOptions[] =
    "--size, --percent, --fit, --fill, --pad, --long-edge, --short-edge, --width and --height";

// A linear search by exact name; it returns nullptr for an unknown name. This also covers the
// empty name of "--=x", since no row has an empty long name.
const OptionName* find_long(std::string_view name) {
  for (const OptionName& o : kOptions) {
    if (o.long_name == name) return &o;
  }
  return nullptr;
}

// Rows without a short letter hold 0. The first test keeps them from matching when the character
// after '-' is a NUL byte.
const OptionName* find_short(char c) {
  for (const OptionName& o : kOptions) {
    if (o.short_name != 0 && o.short_name == c) return &o;
  }
  return nullptr;
}

// What the line says beyond each option on its own: the sizes' common options, and the format
// settings given, checked against the format once the whole line is read.
struct LineState {
  // Set by --crop; finish_sizes refuses it unless the size is --fill.
  bool crop_given = false;
  // Centre unless --crop smart is given; copied into every size rule by finish_sizes.
  engine::CropAnchor anchor = engine::CropAnchor::kCentre;
  // Set by --shrink-only or by a trailing '>' on --size. It holds for every size of the line,
  // wherever on the line it was given.
  bool shrink_only = false;
  // Records that --quality was given, so that check_format_settings can refuse it with a lossless
  // format.
  bool quality = false;
  // Points at a string literal naming the option, so the error can quote it. A later JPEG-only
  // option replaces an earlier one.
  const char* jpeg = nullptr;  // the last JPEG-only option given
  // Set by --compression, checked against --format png.
  bool png = false;
  // Set by --speed, checked against --format avif.
  bool avif = false;
  // The sizes so far came from a preset: the next size option replaces them.
  bool preset_sizes = false;
};

// A new size rule of MODE; only --size may come again, each time another size.
engine::SizeRule& add_size(BatchOptions& options, LineState& line, engine::SizeMode mode) {
  // After a preset brought sizes, the first size option of the line drops them instead of counting
  // as a second size.
  if (line.preset_sizes) {
    options.sizes.clear();
    line.preset_sizes = false;
  }
  // A second rule is allowed only when both it and the first are kExact. So "--size 800x600 --size
  // 400x300" gives two rules, while "--fit 9x9 --size 2x2" or "--size 2x2 --fit 9x9" throws.
  if (!options.sizes.empty() &&
      (mode != engine::SizeMode::kExact || options.sizes.front().mode != engine::SizeMode::kExact)) {
    throw UsageError(std::string("give only one of ") + kSizeOptions +
                     " (only --size may be given again, for another size)");
  }
  // The caller fills the returned rule at once. The reference would not survive a later push_back.
  options.sizes.push_back(engine::SizeRule{.mode = mode});
  return options.sizes.back();
}

// One row of kSizeTable: the option's name, the engine mode it sets, how its value is read (a box
// WxH, a percentage or one edge N), and the lowest value accepted.
struct SizeOption {
  std::string_view name;
  engine::SizeMode mode;
  enum { kBox, kPercent, kEdge } value;
  int32_t lowest;  // of each side or of the edge
};

// A box with a side of 0 holds no picture at all; only the stretch passes 0 on to the encoder,
// which refuses it as the window's batch does.
constexpr SizeOption kSizeTable[] = {
    {"size", engine::SizeMode::kExact, SizeOption::kBox, 0},
    {"percent", engine::SizeMode::kPercent, SizeOption::kPercent, 0},
    {"fit", engine::SizeMode::kFit, SizeOption::kBox, 1},
    {"fill", engine::SizeMode::kFill, SizeOption::kBox, 1},
    {"pad", engine::SizeMode::kPad, SizeOption::kBox, 1},
    {"long-edge", engine::SizeMode::kLongEdge, SizeOption::kEdge, 1},
    {"short-edge", engine::SizeMode::kShortEdge, SizeOption::kEdge, 1},
    {"width", engine::SizeMode::kWidth, SizeOption::kEdge, 1},
    {"height", engine::SizeMode::kHeight, SizeOption::kEdge, 1},
};

// --size in the geometry other resizers take: "WxH>", "N%" and a bare "N" are read as the mode
// they name there ("WxH!", what --size means already, is read by apply); "WxH^" is
// refused, since there it covers the box without cropping, which no mode here does.
bool apply_geometry(BatchOptions& options, LineState& line, const std::string& option,
                    std::string_view value) {
  // Returns false to leave the value to apply, for example a plain "800x600" or "800x600!". An
  // empty value is one of these.
  if (value.empty()) return false;
  const char last = value.back();
  std::string_view body = value;
  // Only '>', '^' and '%' are cut off. A trailing '<' stays in BODY, and '!' is handled later by
  // apply.
  if (last == '>' || last == '^' || last == '%') body.remove_suffix(1);
  // Whether the remaining text holds an x decides between a box and a bare number. For example,
  // "50%" has no box and "800x600>" has one.
  const bool box = body.find_first_of("xX") != std::string_view::npos;
  if (last == '^') {
    throw UsageError(option + ": '" + std::string(value) + "' is not offered; --fill " +
                     std::string(body) + " covers the box and crops what overflows");
  }
  // Tested on the last character of the whole value, so "800x600<" reaches this refusal.
  if (last == '<') {
    throw UsageError(option + ": '" + std::string(value) +
                     "' (enlarge only) is not offered; --fit WxH --shrink-only is the opposite");
  }
  // "800x600>" becomes a fit rule of 800 x 600, and the line's shrink_only is set. Since
  // finish_sizes copies that flag into every rule, it also reaches other --size rules.
  if (last == '>') {
    // "800>" has no box to fit into, so the message gives the form that is offered.
    if (!box) throw UsageError(option + ": '" + std::string(value) + "': give --fit WxH --shrink-only");
    engine::SizeRule& rule = add_size(options, line, engine::SizeMode::kFit);
    box_value(option, body, 1, &rule.width, &rule.height);
    line.shrink_only = true;
    return true;
  }
  // "50%" becomes a percent rule of 50. The number check gives the same range and message as
  // --percent.
  if (last == '%') {
    engine::SizeRule& rule = add_size(options, line, engine::SizeMode::kPercent);
    rule.percent = int32_t(number_value(option, body, 0, kMaxPercent));
    return true;
  }
  // This parse_number call, with the widest range, only asks whether BODY is all digits.
  // number_value then applies the real range. So "0" is refused with a message here instead of
  // falling through, and "800" becomes --width 800.
  if (!box && parse_number(body, 0, INT64_MAX)) {  // "800": the width, the height following
    engine::SizeRule& rule = add_size(options, line, engine::SizeMode::kWidth);
    rule.edge = int32_t(number_value(option, body, 1, kMaxSide));
    return true;
  }
  return false;
}

// The output format by its name or a usual extension, in any case; a format that is read but not
// written is named as such.
const OutputFormatRow* format_value(const std::string& option, std::string_view value) {
  // The name is lower-cased in ASCII. One leading dot is dropped, so ".JPG" and "jpg" both become
  // "jpeg"; a lone "." is kept as it is and fails.
  std::string name(value);
  for (char& c : name) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  if (name.size() > 1 && name.front() == '.') name.erase(0, 1);
  if (name == "jpg" || name == "jpe" || name == "jfif") name = "jpeg";
  if (name == "jpegxl" || name == "jpeg-xl") name = "jxl";
  // A known output format returns its row. Every other path throws, so the caller may use the
  // result without a null check.
  if (const OutputFormatRow* row = find_output_format(name)) return row;
  // These names are tested only to word the error: "--format tiff" learns that TIFF is read but
  // not written, instead of seeing the bare list of choices.
  static constexpr std::string_view kReadOnly[] = {"tif", "tiff", "gif", "bmp", "heic", "heif",
                                                   "ico", "pnm", "ppm", "pgm", "pbm", "xpm"};
  for (std::string_view r : kReadOnly) {
    if (name == r) {
      throw UsageError(option + ": give jpeg, png, webp, avif or jxl (" + std::string(value) +
                       " files are read, not written)");
    }
  }
  throw UsageError(option + ": give jpeg, png, webp, avif or jxl");
}

// The engine's colours, then "#RGB" and every name of the X11 colour table, in any case, spaces
// ignored ("Light Gray"). The engine's names keep their values where the table differs (gray).
bool colour_value(std::string_view value, uint32_t* colour) {
  // The engine's parser is tried first, so its names win where the X11 table gives another value,
  // as the comment above says of gray.
  if (engine::parse_colour(value, colour)) return true;
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '#') {
    digits.remove_prefix(1);
    // Here a '#' value is accepted only with exactly three digits. Any other length has already
    // had its chance in parse_colour and fails.
    if (digits.size() != 3) return false;
    uint32_t v = 0;
    for (char c : digits) {
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      // A character that is not a hex digit fails the whole colour. Nothing is written to COLOUR
      // until all three digits have been read.
      if (d < 0) return false;
      // Each step shifts the earlier bytes up by eight bits, so after three digits red is the
      // highest byte. For example, #fa0 gives 255, 170 and 0, that is 0xffaa00.
      v = v << 8 | uint32_t(d * 17);  // each digit doubled: #fa0 is #ffaa00
    }
    *colour = v;
    return true;
  }
  // The X11 table is searched last; a value matching none of the three forms returns false and the
  // caller reports it.
  if (std::optional<uint32_t> named = find_x11_color(value)) {
    *colour = *named;
    return true;
  }
  return false;
}

// Looks the option up in kSizeTable and returns false for any other option, so that apply goes on
// to its own branches. A match adds a rule through add_size, which refuses a second size.
bool apply_size(BatchOptions& options, LineState& line, const std::string& option,
                std::string_view name, std::string_view value) {
  for (const SizeOption& s : kSizeTable) {
    if (s.name != name) continue;
    engine::SizeRule& rule = add_size(options, line, s.mode);
    // The row decides how the value is read and which field of the rule it fills: width and
    // height, percent, or edge. Each has its lowest value from the row, and each highest is a tool
    // constant.
    switch (s.value) {
      case SizeOption::kBox: box_value(option, value, s.lowest, &rule.width, &rule.height); break;
      case SizeOption::kPercent:
        rule.percent = int32_t(number_value(option, value, s.lowest, kMaxPercent));
        break;
      case SizeOption::kEdge: rule.edge = int32_t(number_value(option, value, s.lowest, kMaxSide)); break;
    }
    return true;
  }
  return false;
}

// Applies one option, with its value if any, to OPTIONS or to LINE. Messages always name the long
// form, even when a short one was typed, so "-q 0" reports "--quality". Later options overwrite
// earlier ones of the same field, except the sizes, which add_size counts.
void apply(BatchOptions& options, LineState& line, const OptionName& o,
           std::optional<std::string_view> given) {
  const std::string option = "--" + std::string(o.long_name);
  const std::string_view name = o.long_name;
  const std::string_view value = given.value_or(std::string_view());
  // For --size, the geometry forms are tried first; only what apply_geometry leaves is taken as
  // "WxH".
  if (name == "size" && apply_geometry(options, line, option, value)) return;
  // "800x600!" is applied again as "800x600" through this same function. A lone "!" is too short
  // to strip and falls through to box_value, which refuses it.
  if (name == "size" && value.size() > 1 && value.back() == '!') {
    return apply(options, line, o, value.substr(0, value.size() - 1));
  }
  // "--percent 50%" is applied again as "--percent 50".
  if (name == "percent" && !value.empty() && value.back() == '%') {
    return apply(options, line, o, value.substr(0, value.size() - 1));
  }
  if (apply_size(options, line, option, name, value)) return;
  if (name == "shrink-only") {
    line.shrink_only = true;
  } else if (name == "crop") {
    if (value == "centre" || value == "center") line.anchor = engine::CropAnchor::kCentre;
    else if (value == "smart") line.anchor = engine::CropAnchor::kSmart;
    else throw UsageError(option + ": give centre or smart");
    line.crop_given = true;
  } else if (name == "filter") {
    if (value == "area") options.user.filter = Filter::kArea;
    else if (value == "lanczos3") options.user.filter = Filter::kLanczos3;
    else if (value == "cubic") options.user.filter = Filter::kCatmullRom;
    else throw UsageError(option + ": give area, lanczos3 or cubic");
  } else if (name == "linear") {
    options.user.linear_light = true;
  } else if (name == "sharpen") {
    // GIVEN is empty only for a bare "--sharpen", since the table gives it an optional value that
    // the line parser takes only after "=". "--sharpen=" gives an empty text, which parse_amount
    // refuses.
    if (!given) {
      options.user.sharpen = kDefaultSharpen;
    } else if (std::optional<float> amount = parse_amount(value, kMaxSharpen)) {
      options.user.sharpen = *amount;
    } else {
      throw UsageError(option + ": '" + std::string(value) + "' is not an amount from 0 to 10");
    }
  } else if (name == "out") {
    // "-" is refused as an output folder; a folder of that name is reached as "./-".
    if (value.empty()) throw UsageError("--out: the folder name is empty");
    if (value == "-") {
      throw UsageError("--out: '-': outputs are written into a folder, not to standard output "
                       "(./- for a folder of that name)");
    }
    options.out_dir = std::string(value);
  } else if (name == "quality") {
    // "auto" and "auto=D" set only the distance and keep the numeric quality. A number clears the
    // distance to 0, so that whichever --quality comes last decides.
    if (value == "auto") {
      options.user.output.max_distance = engine::kDefaultQualityDistance;
    } else if (value.starts_with("auto=")) {
      const std::optional<float> d = parse_amount(value.substr(5), 1);
      // parse_amount with HI 1 still lets 1 through, and 0 passes its range too. Both ends are
      // excluded here, so "auto=0.03" is accepted and "auto=1" is not.
      if (!d || *d <= 0 || *d >= 1) {
        throw UsageError(option + ": '" + std::string(value) +
                         "' is not auto=D with a distance D above 0 and below 1");
      }
      options.user.output.max_distance = *d;
    } else {
      options.user.output.encode.quality =
          int(number_value(option, value, kMinQuality, kMaxQuality));
      options.user.output.max_distance = 0;
    }
    line.quality = true;
  } else if (name == "jobs") {
    options.jobs = int(number_value(option, value, 1, kMaxJobs));
  } else if (name == "info") {
    options.info = true;
  } else if (name == "quiet") {
    options.quiet = true;
  } else if (name == "overwrite") {
    options.overwrite = true;
  } else if (name == "max-megapixels") {
    // The value counts millions of pixels. For example, "256" becomes 256000000; the range is
    // checked before the multiplication.
    options.user.max_pixels = uint64_t(number_value(option, value, 1, kMaxMegapixels)) * 1000000;
  } else if (name == "max-memory") {
    // Megabytes here are millions of bytes: "512" becomes 512000000.
    options.max_memory = uint64_t(number_value(option, value, 1, kMaxMemory)) * 1000000;
  } else if (name == "no-auto-orient") {
    options.user.auto_orient = false;
  } else if (name == "keep-profile") {
    options.user.convert_to_srgb = false;
  } else if (name == "intent") {
    if (value == "perceptual") options.user.intent = RenderingIntent::kPerceptual;
    else if (value == "relative") options.user.intent = RenderingIntent::kRelativeColorimetric;
    else throw UsageError(option + ": give perceptual or relative");
  } else if (name == "strip") {
    // --strip and --metadata write the same field, so the later of the two decides.
    options.user.metadata = MetadataPolicy::kNone;
  } else if (name == "metadata") {
    if (!parse_metadata_policy(value, &options.user.metadata)) {
      throw UsageError(option + ": give none, nolocation or all");
    }
  } else if (name == "background") {
    if (!colour_value(value, &options.user.background)) {
      throw UsageError(option + ": '" + std::string(value) +
                       "' is no colour (give #RRGGBB, #RGB, R,G,B or a name such as lightgray)");
    }
  } else if (name == "keep-dates") {
    options.user.keep_dates = true;
  } else if (name == "icon-nearest-target") {
    options.user.icon_nearest_target = true;
  } else if (name == "files-from") {
    if (value.empty()) throw UsageError(option + ": the list's name is empty");
    // Standard input can be read only once, so a second "--files-from -" is refused. Any other
    // name may repeat.
    for (const std::string& list : options.lists) {
      if (value == "-" && list == "-") throw UsageError(option + ": standard input given twice");
    }
    options.lists.emplace_back(value);
  } else if (name == "null") {
    options.nul_separated = true;
  } else if (name == "json") {
    options.json = true;
  } else if (name == "shard") {
    // parse_shard fills options.shard. The message adds that the index counts from 1.
    if (!parse_shard(value, &options.shard)) {
      throw UsageError(option + ": '" + std::string(value) + "' is not K/N with 1 <= K <= N <= " +
                       std::to_string(kMaxShards) + " (a 0-based index needs 1 added)");
    }
  } else if (name == "exact") {
    // Turns off the fast decoding that default_batch_options turns on.
    options.user.fast_decode = false;
  } else if (name == "format") {
    // The format may come before or after its settings, since they are checked only once the line
    // is read.
    options.user.output.encode.format = format_value(option, value)->format;
  } else if (name == "progressive") {
    options.user.output.encode.progressive = true;
    // The option's name is kept so that check_format_settings can quote the last JPEG-only option
    // given.
    line.jpeg = "--progressive";
  } else if (name == "subsampling") {
    if (value == "420") options.user.output.encode.subsampling = ChromaSubsampling::k420;
    else if (value == "444") options.user.output.encode.subsampling = ChromaSubsampling::k444;
    else throw UsageError(option + ": give 420 or 444");
    line.jpeg = "--subsampling";
  } else if (name == "optimise-huffman") {
    options.user.output.encode.optimise_coding = true;
    line.jpeg = "--optimise-huffman";
  } else if (name == "compression") {
    options.user.output.encode.compression_level =
        int(number_value(option, value, kMinCompressionLevel, kMaxCompressionLevel));
    // Marks --compression for the check against --format png.
    line.png = true;
  } else if (name == "lossless") {
    options.user.output.encode.lossless = true;
  } else if (name == "speed") {
    options.user.output.encode.speed = int(number_value(option, value, kMinSpeed, kMaxSpeed));
    // Marks --speed for the check against --format avif.
    line.avif = true;
  } else if (name == "max-bytes") {
    if (!engine::parse_byte_count(value, &options.user.output.max_bytes)) {
      throw UsageError(option + ": '" + std::string(value) +
                       "' is no size in bytes (give a number, with k or M for thousands or "
                       "millions)");
    }
  } else if (name == "name") {
    // An empty string from template_error means the template is accepted; only then is it stored.
    const std::string error = engine::template_error(value);
    if (!error.empty()) throw UsageError(option + ": " + error);
    options.user.name_template = std::string(value);
  } else if (name == "clash") {
    if (!engine::parse_clash_policy(value, &options.user.clash)) {
      throw UsageError(option + ": give replace, refuse, suffix or skip");
    }
    // Chosen outright, replace means what --overwrite means.
    if (options.user.clash == engine::ClashPolicy::kReplace) options.overwrite = true;
  } else if (name == "recursive") {
    options.recursive = true;
  } else if (name == "dry-run") {
    options.dry_run = true;
  } else if (name == "save-preset") {
    if (std::string error = presets::preset_name_error(value); !error.empty()) {
      throw UsageError(option + ": " + error);
    }
    options.save_preset = std::string(value);
  } else if (name == "list-presets") {
    options.action = Action::kListPresets;
  } else if (name == "watch") {
    // An empty folder name is refused here; whether the other watch options are allowed without
    // --watch is checked in parse_batch_options.
    if (value.empty()) throw UsageError(option + ": the folder name is empty");
    options.watch.dir = std::string(value);
  } else if (name == "watch-new") {
    options.watch.only_new = true;
  } else if (name == "done" || name == "failed") {
    if (value.empty()) throw UsageError(option + ": the folder name is empty");
    (name == "done" ? options.watch.done_dir : options.watch.failed_dir) = std::string(value);
  } else if (name == "settle") {
    // A settle time in milliseconds from 0 up to the tool's highest; parse_batch_options notices
    // it by comparing with the default WatchOptions.
    options.watch.settle_ms = int(number_value(option, value, 0, kMaxSettleMs));
  } else if (name == "help") {
    // The help, version and list-presets options only set the action, and parse_batch_options
    // returns before its checks for any action but run.
    options.action = Action::kHelp;
  } else if (name == "version") {
    options.action = Action::kVersion;
  }
}

// Each format setting goes with a format that takes it.
void check_format_settings(const BatchOptions& options, const LineState& line) {
  // Runs once the whole line is read, so the order does not matter: "--progressive --format png"
  // and "--format png --progressive" are refused alike.
  const engine::OutputSettings& output = options.user.output;
  const OutputFormatRow& row = output_format(output.encode.format);
  const std::string format = "--format " + std::string(row.name);
  // JPEG-only options need the JPEG format. The message names the last one given and the format
  // chosen.
  if (line.jpeg && row.format != OutputFormat::kJpeg) {
    throw UsageError(std::string(line.jpeg) + " goes with --format jpeg, not " + format);
  }
  if (line.png && row.format != OutputFormat::kPng) {
    throw UsageError("--compression goes with --format png, not " + format);
  }
  if (line.avif && row.format != OutputFormat::kAvif) {
    throw UsageError("--speed goes with --format avif, not " + format);
  }
  // Lossless encoding is allowed only where the format's row has it.
  if (output.encode.lossless && !row.has_lossless) {
    throw UsageError("--lossless goes with --format webp or jxl, not " + format);
  }
  // quality_applies looks at the encode settings. For example, WebP with --lossless takes no
  // --quality, and the message then names --lossless too.
  if (line.quality && !quality_applies(output.encode)) {
    throw UsageError("--quality goes with a lossy format, not " + format +
                     (output.encode.lossless ? " --lossless" : ""));
  }
  // Read from the settings rather than from LINE: a byte limit set by a preset is checked against
  // the format chosen after it as well.
  if (output.max_bytes > 0 && !quality_applies(output.encode)) {
    throw UsageError("--max-bytes goes with a lossy format, not " + format +
                     (output.encode.lossless ? " --lossless" : ""));
  }
}

// The sizes' common options of LINE put into each of OPTIONS' sizes; --crop only with --fill.
void finish_sizes(BatchOptions& options, const LineState& line) {
  // Only --size may repeat, and it is never --fill, so the first rule's mode stands for all of
  // them.
  const bool fill = !options.sizes.empty() && options.sizes.front().mode == engine::SizeMode::kFill;
  if (line.crop_given && !fill) throw UsageError("--crop goes with --fill");
  // The line's shrink-only and anchor go into every rule, so "--shrink-only --fit 800x600" works
  // as well as the other order.
  for (engine::SizeRule& rule : options.sizes) {
    rule.shrink_only = line.shrink_only;
    rule.anchor = line.anchor;
  }
}

// Applies the preset ENTRIES to OPTIONS and LINE as the line's options at the place of
// --preset, all or nothing. The preset is checked on its own first, as if it were the whole
// line, so that an error names its line; its format settings are then the preset's affair, and
// the options after it may choose another format.
void apply_entries(BatchOptions& options, LineState& line,
                   const std::vector<presets::PresetEntry>& entries, const std::string& where) {
  // ALONE runs the preset over the defaults to check it on its own. NEXT is a copy of the line's
  // state, and OPTIONS and LINE are assigned only at the end, so a preset that fails leaves both
  // unchanged.
  BatchOptions alone = default_batch_options();
  LineState alone_line;
  BatchOptions next = options;
  LineState next_line = line;
  // With sizes already on the line, the preset's first size replaces them instead of tripping
  // add_size's one-size rule.
  next_line.preset_sizes = !next.sizes.empty();  // the preset's sizes replace earlier ones
  for (const presets::PresetEntry& e : entries) {
    const OptionName* o = find_long(e.key);
    // A key must be a long option name; short letters are not accepted in a preset.
    if (!o) throw presets::PresetError(where, e.line, "'" + e.key + "' is no option of velmora-batch");
    // A preset holds only what decides how files come out. Folders, modes and other presets have
    // to be given on the command line.
    for (std::string_view run_word : kRunWords) {
      if (e.key == run_word) {
        throw presets::PresetError(where, e.line,
                                   "'" + e.key + "' says how to run, not how files come out: "
                                   "give it on the command line");
      }
    }
    std::optional<std::string_view> value;
    // A switch is turned on by a bare key or by yes/true. no/false leaves it as it was, because a
    // switch has nothing to turn off.
    if (o->value == Value::kNone) {
      if (e.has_value && (e.value == "no" || e.value == "false")) continue;
      if (e.has_value && e.value != "yes" && e.value != "true") {
        throw presets::PresetError(where, e.line, "'" + e.key + "' is a switch: give yes or no");
      }
    } else if (e.has_value) {
      value = e.value;
    } else if (o->value == Value::kRequired) {
      throw presets::PresetError(where, e.line, "'" + e.key + "' needs a value (" + e.key + " = ...)");
    }
    // Both copies take each entry. A UsageError from either is reported as a PresetError with the
    // entry's line in the file.
    try {
      apply(alone, alone_line, *o, value);
      apply(next, next_line, *o, value);
    } catch (const UsageError& error) {
      throw presets::PresetError(where, e.line, error.what());
    }
  }
  try {
    check_format_settings(alone, alone_line);
    finish_sizes(alone, alone_line);
  } catch (const UsageError& error) {
    throw presets::PresetError(where, 0, error.what());
  }
  // The format settings given before the preset are still checked at the end of the line; the
  // preset's own were checked above.
  next_line.quality = line.quality;
  // The flags that NEXT_LINE got from the preset are set back to the line's own. For example, a
  // preset with --progressive followed by "--format png" on the line is not refused at the end.
  next_line.jpeg = line.jpeg;
  next_line.png = line.png;
  next_line.avif = line.avif;
  // A size after the preset replaces the preset's; without one in it, the line's stay as they
  // were.
  next_line.preset_sizes = alone.sizes.empty() ? line.preset_sizes : true;
  // The commit: only after every check has passed do OPTIONS and LINE take the new state.
  options = std::move(next);
  line = next_line;
}

}  // namespace

// The starting point both of the line and of a preset checked on its own. It differs from the
// engine's default settings only in fast decoding.
BatchOptions default_batch_options() {
  BatchOptions options;
  // A tool for whole folders decodes only what its outputs need, unless asked for the window's
  // bytes.
  options.user.fast_decode = true;
  return options;
}

// BASE goes through the preset's entries as the only options of a line, and then through the same
// end checks as the line. Any error becomes a PresetError naming WHERE.
BatchOptions apply_preset(const std::vector<presets::PresetEntry>& entries,
                          const std::string& where, BatchOptions base) {
  LineState line;
  apply_entries(base, line, entries, where);
  try {
    check_format_settings(base, line);
    finish_sizes(base, line);
  } catch (const UsageError& error) {
    throw presets::PresetError(where, 0, error.what());
  }
  return base;
}

// The reverse of apply_entries. Each key is a long option name and each value is text that apply
// reads. Only settings that differ from default_batch_options are written, and switches are
// written as bare keys.
std::vector<presets::PresetEntry> preset_entries(const BatchOptions& options) {
  std::vector<presets::PresetEntry> out;
  auto word = [&](std::string key) { out.push_back({0, std::move(key), {}, false}); };
  auto set = [&](std::string key, std::string value) {
    out.push_back({0, std::move(key), std::move(value), true});
  };
  auto box = [](const engine::SizeRule& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height);
  };
  // One size: a preset file holds each word once (--save-preset refuses several).
  bool shrink_only = false, smart = false;
  // Only the first rule is written; parse_batch_options refuses --save-preset when there are
  // several sizes.
  if (!options.sizes.empty()) {
    const engine::SizeRule& r = options.sizes.front();
    // Each mode has one row in kSizeTable, so exactly one key is written for the size. For
    // example, a kFit rule of 800 x 600 gives "fit = 800x600".
    for (const SizeOption& s : kSizeTable) {
      if (s.mode != r.mode) continue;
      switch (s.value) {
        case SizeOption::kBox: set(std::string(s.name), box(r)); break;
        case SizeOption::kPercent: set(std::string(s.name), std::to_string(r.percent)); break;
        case SizeOption::kEdge: set(std::string(s.name), std::to_string(r.edge)); break;
      }
    }
    shrink_only = r.shrink_only;
    // A smart anchor is written only for --fill; the centre anchor is the default and needs no
    // entry.
    smart = r.mode == engine::SizeMode::kFill && r.anchor == engine::CropAnchor::kSmart;
  }
  if (shrink_only) word("shrink-only");
  if (smart) set("crop", "smart");
  const engine::Settings& u = options.user;
  const engine::Settings d = default_batch_options().user;
  // The filter's word is the one apply reads: Catmull-Rom is saved as "cubic".
  if (u.filter != d.filter) {
    set("filter", u.filter == Filter::kLanczos3 ? "lanczos3"
                  : u.filter == Filter::kCatmullRom ? "cubic" : "area");
  }
  if (u.linear_light) word("linear");
  if (u.sharpen != d.sharpen) {
    // The amount is written in fixed notation, for example 0.75 as "0.75". If to_chars fails,
    // "0.5" is written.
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, u.sharpen, std::chars_format::fixed);
    set("sharpen", ec == std::errc() ? std::string(text, end) : "0.5");
  }
  const EncodeSettings& e = u.output.encode;
  const EncodeSettings& de = d.output.encode;
  if (e.format != de.format) set("format", std::string(output_format(e.format).name));
  if (e.quality != de.quality) set("quality", std::to_string(e.quality));
  if (u.output.max_bytes != 0) set("max-bytes", std::to_string(u.output.max_bytes));
  if (e.progressive) word("progressive");
  if (e.subsampling != de.subsampling) set("subsampling", "444");
  if (e.optimise_coding) word("optimise-huffman");
  if (e.compression_level != de.compression_level) {
    set("compression", std::to_string(e.compression_level));
  }
  if (e.lossless) word("lossless");
  if (e.speed != de.speed) set("speed", std::to_string(e.speed));
  if (u.name_template != d.name_template) set("name", u.name_template);
  // The clash policy is written whenever it differs or --overwrite is set. Reading "clash =
  // replace" sets overwrite again in apply, so the extra word is needed only with another policy.
  if (u.clash != d.clash || options.overwrite) {
    set("clash", engine::clash_policy_name(u.clash));
    if (options.overwrite && u.clash != engine::ClashPolicy::kReplace) word("overwrite");
  }
  if (!u.auto_orient) word("no-auto-orient");
  if (!u.convert_to_srgb) word("keep-profile");
  if (u.intent != d.intent) set("intent", "relative");
  if (u.metadata != d.metadata) set("metadata", metadata_policy_name(u.metadata));
  if (u.background != d.background) set("background", engine::colour_text(u.background));
  if (u.keep_dates) word("keep-dates");
  if (u.icon_nearest_target) word("icon-nearest-target");
  if (!u.fast_decode) word("exact");
  // Divided back into millions, the unit --max-megapixels reads: 256000000 pixels are saved as
  // 256.
  if (u.max_pixels != d.max_pixels) set("max-megapixels", std::to_string(u.max_pixels / 1000000));
  return out;
}

// One pass over the words. Each option is applied where it stands, so later values replace earlier
// ones; a --preset is applied at its place. The checks that need the whole line come after the
// loop, and run only for the run action.
BatchOptions parse_batch_options(std::span<const std::string> args) {
  BatchOptions options = default_batch_options();
  LineState line;
  bool only_files = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is refused unless it follows "--", where it is a file name.
    if (arg == "-" && !only_files) {
      throw UsageError("'-': pictures are read from files, not from standard input (./- for a "
                       "file of that name; --files-from - reads names)");
    }
    // A word shorter than two characters, or one not starting with '-', is a file. After "--"
    // every word is.
    if (only_files || arg.size() < 2 || arg[0] != '-') {
      options.files.push_back(arg);  // after "--", "-" is a file name
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    const OptionName* o = nullptr;
    std::optional<std::string_view> value;
    std::string shown;  // the option as the user wrote it, for messages
    // A long option takes its value after the first '='. The name is what comes before it, so
    // "--out=a=b" gives the folder "a=b".
    if (arg[1] == '-') {
      std::string_view body = std::string_view(arg).substr(2);
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      shown = "--" + std::string(name);
      o = find_long(name);
      if (o && eq != std::string_view::npos) {
        // A switch written with '=', such as "--quiet=yes", is refused.
        if (o->value == Value::kNone) throw UsageError(shown + " takes no value");
        value = body.substr(eq + 1);
      }
    } else {
      // A short option's value may follow it in the same word: "-q80" is --quality 80. Letters
      // cannot be grouped, so "-rq" is refused as unknown.
      shown = arg.substr(0, 2);
      o = find_short(arg[1]);
      if (o && arg.size() > 2) {
        if (o->value == Value::kNone) throw UsageError("unknown option '" + arg + "'");
        value = std::string_view(arg).substr(2);
      }
    }
    if (!o) throw UsageError("unknown option '" + shown + "'");
    // A required value missing from the word is the next word, whatever it looks like: "-o -x"
    // makes "-x" the folder. An optional value is never taken this way.
    if (o->value == Value::kRequired && !value) {
      if (i + 1 >= args.size()) throw UsageError(shown + " needs a value");
      value = args[++i];
    }
    // --preset is handled here rather than in apply: the file is read by name, and find_preset
    // gives the path that errors will name.
    if (o->long_name == "preset") {
      // Errors name the file, which is what a person opens to mend it.
      std::vector<presets::PresetEntry> entries = presets::read_preset(*value);
      apply_entries(options, line, entries, presets::find_preset(*value));
      continue;
    }
    apply(options, line, *o, value);
  }

  // Help, version and the preset list return before any check, so "--help" works with an
  // incomplete line.
  if (options.action != Action::kRun) return options;
  check_format_settings(options, line);
  finish_sizes(options, line);
  // -0 only says how --files-from lists are split, so it is refused without one.
  if (options.nul_separated && options.lists.empty()) throw UsageError("-0 goes with --files-from");
  if (!options.save_preset.empty() && options.sizes.size() > 1) {
    throw UsageError("--save-preset: a preset holds one size, not several --size");
  }
  const WatchOptions& watch = options.watch;
  if (watch.dir.empty()) {
    const WatchOptions none;
    // Without --watch, none of the watch options may be given. --settle counts as given when it
    // differs from the default of WatchOptions.
    if (watch.only_new || !watch.done_dir.empty() || !watch.failed_dir.empty() ||
        watch.settle_ms != none.settle_ms) {
      throw UsageError("--watch-new, --done, --failed and --settle go with --watch");
    }
    // Saving a preset alone runs nothing, and needs neither files nor a destination.
    if (!options.save_preset.empty() && options.files.empty() && options.lists.empty()) {
      return options;
    }
  } else {
    // A watch takes its pictures from its folder, so named files and lists are refused, and so are
    // the modes that only report.
    if (!options.files.empty() || !options.lists.empty()) {
      throw UsageError("--watch takes its files from the folder: give no FILE or --files-from");
    }
    if (options.info || options.dry_run || options.shard.count != 0) {
      throw UsageError("--watch goes with none of --info, --dry-run and --shard");
    }
    if (options.sizes.empty()) throw UsageError(std::string("give one of ") + kSizeOptions);
    if (options.out_dir.empty()) throw UsageError("give the destination folder with --out");
    // A watch that starts again finds its earlier outputs there: it leaves them, unless --clash
    // says otherwise (replace given outright is --overwrite too).
    if (options.user.clash == engine::ClashPolicy::kReplace && !options.overwrite) {
      options.user.clash = engine::ClashPolicy::kSkip;
    }
    return options;
  }
  // Outside a watch, at least one file or list is needed, even with --info.
  if (options.files.empty() && options.lists.empty()) throw UsageError("no files given");
  // --info writes nothing, so only a real run needs a size and a destination folder.
  if (!options.info) {
    if (options.sizes.empty()) throw UsageError(std::string("give one of ") + kSizeOptions);
    if (options.out_dir.empty()) throw UsageError("give the destination folder with --out");
  }
  return options;
}

// The usage text, a raw string literal returned as it stands; unlike the window's help, it has no
// part built at run time.
std::string help_text() {
  return R"help(Usage: velmora-batch [options] FILE...
       velmora-batch [options] --watch DIR -o OUT
Loads each FILE as Velmora does (BMP, XPM, PNG, PBM/PGM/PPM, ICO, ICNS, CUR,
JPEG, chosen by the extension), resizes it and writes it as a JPEG file under
its own name into one folder. With --exact and at the default quality the files
are the same, byte for byte, as those the window writes; other formats and names
are options.

Size, exactly one of (--size may be given again for another size):
  -s, --size WxH      every file stretched to exactly W x H (0 to 1000000 each),
                      given again for another size; as in other resizers'
                      geometry, WxH! is WxH, WxH> is --fit WxH --shrink-only, N%
                      is --percent N and a bare N is --width N
  -p, --percent P     every file to its own width and height times P / 100,
                      rounded down (0 to 1000)
      --fit WxH       every file to the largest size inside W x H that keeps its
                      proportions (1 to 1000000 each, as for the options below)
      --fill WxH      every file covering W x H with its proportions, what
                      overflows cropped
      --pad WxH       every file fitted inside W x H, centred on a W x H canvas
                      of the background colour (clear in a format that keeps
                      transparency)
      --long-edge N   the longer side of every file to N, the other following
      --short-edge N  the shorter side of every file to N, the other following
      --width N       the width of every file to N, the height following
      --height N      the height of every file to N, the width following
      --shrink-only   never enlarge: a file already small enough keeps its size
      --crop {centre,smart}
                      with --fill, where the crop lies: centre (the default) or
                      smart (the most detailed region)
      --icon-nearest-target
                      an icon file (ICO, CUR, ICNS) gives its image nearest the
                      target (the size or box given, or N x N for an edge)
                      instead of the one nearest 32 x 32; a percentage keeps the
                      latter

Filter:
      --filter {area,lanczos3,cubic}
                      area (default: averages the pixels each output pixel
                      covers), lanczos3 or cubic (Catmull-Rom); with lanczos3,
                      cubic or --linear, transparent pixels are averaged by
                      their alpha and then put on the background (in a format
                      that keeps transparency, by every filter, and kept)
      --linear        average in linear light rather than in sRGB values (any
                      filter)
      --sharpen[=AMOUNT]
                      after downscaling, an unsharp mask of under one pixel's
                      radius; AMOUNT 0 to 10 (default 0.5), given only as
                      --sharpen=AMOUNT

Output:
  -o, --out DIR       the destination folder, created if missing; every output
                      is DIR/NAME, NAME being the input's file name, extension
                      included (see --name)
      --format {jpeg,png,webp,avif,jxl}
                      the output format (default jpeg), in any case or as an
                      extension (jpg); all but JPEG keep transparency, which
                      JPEG puts on the background
  -q, --quality Q     the quality of the lossy formats, 1 to 100 (default 75);
                      auto[=D]: for each picture the lowest whose output keeps
                      its structural similarity (SSIM) to the picture above
                      1 - D (default 0.03)
      --max-bytes N   the lossy formats: the highest quality up to Q whose file
                      takes at most N bytes (300000, 300k, 2M); a file that
                      cannot get that small is written at its smallest and named
                      on standard error
      --progressive   JPEG: a progressive file
      --subsampling {420,444}
                      JPEG: 420 (colour at half resolution, the default) or 444
      --optimise-huffman
                      JPEG: Huffman tables made for each picture (smaller,
                      slower)
      --compression N
                      PNG: the zlib level, 0 to 9 (default 6)
      --lossless      WebP, JPEG XL: every pixel kept exactly
      --speed N       AVIF: the encoder's speed, 0 (slowest, smallest) to 9
                      (default 6)
      --name TEMPLATE
                      the output's file name made of these tokens and other
                      text: {name} (the input's file name, the default), {stem}
                      (without its extension), {ext} (the format's extension:
                      jpg, png, webp, avif, jxl), {w} and {h} (the output's
                      size, as written), {preset} (the size's name: 800x600,
                      50pct, long800, short800, w800, h800), {n} (a counter from
                      1), {date} (the day taken by EXIF, else the file's day,
                      YYYY-MM-DD), {parent} (the input's folder name); {{ and }}
                      for braces. With several --size, {preset}, {w} or {h} give
                      each size's outputs names of their own
      --clash {replace,refuse,suffix,skip}
                      when an output's name is taken by another output or a file
                      already there: replace, refuse (write nothing), suffix
                      (NAME (2).EXT, ...) or skip; by default other files are
                      replaced, but two outputs of one name (two files, or one
                      file at several sizes) or an output replacing an input
                      refuse the run
      --overwrite     let an output replace one of the input files (--clash
                      replace)
  -r, --recursive     a FILE that is a folder: its pictures, in the folders
                      below it too, each written under DIR in the same folders
                      (without -r, a folder is refused)
      --dry-run       write nothing; print "FILE -> OUTPUT (W x H)" for each
                      output (with --json its record, status planned), after the
                      checks a run makes first
      --exact         decode every picture at its full size, as the window does
                      by default; without it a JPEG file made much smaller is
                      decoded at a half, a quarter or an eighth of its size and
                      a camera raw file at half size, where at least twice the
                      output's size is left: the same output size, slightly
                      different pixels, less time and memory

Photos:
      --no-auto-orient
                      keep the pixels as stored instead of turning a photo
                      upright by its EXIF orientation
      --keep-profile  keep the numbers of a picture with a colour profile and
                      embed the profile, instead of converting it to sRGB
      --intent {perceptual,relative}
                      the colour conversion (default perceptual)
      --metadata {none,nolocation,all}
                      what the output keeps of the source's EXIF, XMP and IPTC:
                      none (default), nolocation (all but GPS and location
                      fields), or all
      --strip         the same as --metadata none
      --background C  the colour under transparent pixels in JPEG files:
                      #RRGGBB, #RGB, R,G,B or an X11 colour name such as white
                      or lightgray (default black)
      --keep-dates    give each output its source's modification time

Scripts and many machines:
      --files-from FILE
                      also process the files named in FILE, one a line (given
                      again for more lists); "-" reads them from standard input.
                      They come after those named on the command line; empty
                      lines are skipped, nothing else is trimmed
  -0, --null          the names of --files-from are separated by NUL bytes; as
                      find -print0 writes them
      --json          print one JSON object per output on standard output; one a
                      line, in the order of the files (size after size), with
                      input, output, width, height, format (of the file written:
                      JPEG, PNG, WEBP, AVIF, JXL), status (written, skipped,
                      not-loaded, not-resized, not-written, interrupted; with
                      --info described or not-loaded; with --dry-run planned,
                      skipped or not-loaded) and reason. Nothing else goes
                      there, and failures are not repeated on standard error
      --shard K/N     process only part K of N of the files; K from 1 to N. A
                      file's part is chosen by a hash of its path as given (with
                      -r, as found below the folder given), so that N machines
                      given the same list share it with nothing to coordinate;
                      --dry-run shows the part alone

Presets (one file each, in $XDG_CONFIG_HOME/velmora/presets, else
~/.config/velmora/presets, and the read-only ones shipped with Velmora: web,
email, print):
      --preset NAME   the settings of the preset NAME, where it is given: the
                      options after it override its values. A file that is
                      damaged or of a newer version is refused, naming its line
      --save-preset NAME
                      save the settings of this line (size, filter, format,
                      quality, names, clash policy, photos, limits) as the
                      user's preset NAME, hiding a shipped one of that name;
                      without FILE, nothing else is done
      --list-presets  print "NAME<TAB>user|system<TAB>FILE" for each preset

Watching a folder:
      --watch DIR     resize every picture that arrives in DIR (with -r, in its
                      folders too) once it is closed after writing or moved in,
                      until Ctrl+C or kill; the pictures already there first.
                      Names already taken in --out are skipped unless --clash
                      says otherwise, so a watch started again does nothing
                      twice. With --json, one record per file as it finishes
      --watch-new     leave the pictures already in DIR alone
      --settle MS     a file still open for writing is taken once unchanged for
                      MS milliseconds (default 2000)
      --done DIR2     move each original into DIR2 once its outputs are written
      --failed DIR3   move each original that could not be resized into DIR3;
                      without it a failed file stays, reported once, until it is
                      written again

Running:
  -j, --jobs N        files processed at once (default: the number of
                      processors); messages come in the order of the files
                      whatever N is
      --info          write nothing; print "FILE: W x H FORMAT" for each file as
                      it loads (for an icon, its current image), or "FILE:
                      error: REASON"
      --quiet         no progress line (it is shown only when standard error is
                      a terminal)
      --max-megapixels N
                      a picture of more than N million pixels fails to load
                      (default 256), and so does a file whose output would have
                      more
      --max-memory N  the files in progress hold at most N megabytes together:
                      a file waits for memory before it starts, and one that
                      could never fit fails (default: half the memory of the
                      machine)
  -h, --help          this text
      --version       the version

Exit status: 0 when every file was written (or, with --info, loaded); 1 when
some could not be loaded or saved (each named on standard error with the reason;
the others are still written); 2 for a usage error or a --files-from list that
cannot be read, and before anything is written when two outputs would be written
under the same name (two files of one name, with --shard any two of the whole
list whatever --clash says, or several sizes whose names the template does not
tell apart), an output would replace an input without --overwrite, or (--clash
refuse) a name is taken. A file written above its --max-bytes makes the status 1
too. An interrupted run (Ctrl+C, kill) lets the files being written finish;
every output is either complete or as it was.
)help";
}

}  // namespace velmora::batch
