#include "batch/batch_options.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace velmora::batch {
namespace {

// A whole number of decimal digits only (no sign, no spaces) within [LO, HI].
std::optional<int64_t> parse_number(std::string_view text, int64_t lo, int64_t hi) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;  // too long
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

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

struct OptionName {
  char short_name;  // 0: none
  std::string_view long_name;
  bool takes_value;
};

constexpr OptionName kOptions[] = {
    {'s', "size", true},     {'p', "percent", true}, {0, "fit", true},
    {0, "shrink-only", false}, {'o', "out", true},   {'q', "quality", true},
    {'j', "jobs", true},     {0, "info", false},     {0, "quiet", false},
    {0, "overwrite", false}, {'h', "help", false},   {0, "version", false},
    {0, "max-megapixels", true},
    {0, "no-auto-orient", false}, {0, "keep-profile", false}, {0, "intent", true},
    {0, "metadata", true},        {0, "background", true},    {0, "keep-dates", false},
    {0, "format", true},          {0, "progressive", false},  {0, "subsampling", true},
    {0, "optimise-huffman", false}, {0, "compression", true}, {0, "lossless", false},
    {0, "speed", true},           {0, "max-bytes", true},     {0, "name", true},
    {0, "clash", true},           {'r', "recursive", false},  {0, "dry-run", false},
};

const OptionName* find_long(std::string_view name) {
  for (const OptionName& o : kOptions) {
    if (o.long_name == name) return &o;
  }
  return nullptr;
}

const OptionName* find_short(char c) {
  for (const OptionName& o : kOptions) {
    if (o.short_name != 0 && o.short_name == c) return &o;
  }
  return nullptr;
}

void set_mode(BatchOptions& options, SizeMode mode) {
  if (options.mode != SizeMode::kNone) {
    throw UsageError("give only one of --size, --percent and --fit");
  }
  options.mode = mode;
}

// The format settings given, checked against the format once the whole line is read.
struct Given {
  bool quality = false;
  const char* jpeg = nullptr;  // the last JPEG-only option given
  bool png = false;
  bool avif = false;
};

void apply(BatchOptions& options, Given& given, const OptionName& o, std::string_view value) {
  const std::string option = "--" + std::string(o.long_name);
  const std::string_view name = o.long_name;
  if (name == "size") {
    set_mode(options, SizeMode::kExact);
    box_value(option, value, 0, &options.width, &options.height);
  } else if (name == "fit") {
    set_mode(options, SizeMode::kFit);
    // A box with a side of 0 holds no picture at all.
    box_value(option, value, 1, &options.width, &options.height);
  } else if (name == "percent") {
    set_mode(options, SizeMode::kPercent);
    options.percent = int32_t(number_value(option, value, 0, kMaxPercent));
  } else if (name == "shrink-only") {
    options.shrink_only = true;
  } else if (name == "out") {
    if (value.empty()) throw UsageError("--out: the folder name is empty");
    options.out_dir = std::string(value);
  } else if (name == "quality") {
    options.user.output.encode.quality = int(number_value(option, value, kMinQuality, kMaxQuality));
    given.quality = true;
  } else if (name == "jobs") {
    options.jobs = int(number_value(option, value, 1, kMaxJobs));
  } else if (name == "info") {
    options.info = true;
  } else if (name == "quiet") {
    options.quiet = true;
  } else if (name == "overwrite") {
    options.overwrite = true;
  } else if (name == "max-megapixels") {
    options.max_megapixels = int(number_value(option, value, 1, kMaxMegapixels));
  } else if (name == "no-auto-orient") {
    options.user.auto_orient = false;
  } else if (name == "keep-profile") {
    options.user.convert_to_srgb = false;
  } else if (name == "intent") {
    if (value == "perceptual") options.user.intent = RenderingIntent::kPerceptual;
    else if (value == "relative") options.user.intent = RenderingIntent::kRelativeColorimetric;
    else throw UsageError(option + ": give perceptual or relative");
  } else if (name == "metadata") {
    if (!parse_metadata_policy(value, &options.user.metadata)) {
      throw UsageError(option + ": give none, nolocation or all");
    }
  } else if (name == "background") {
    if (!engine::parse_colour(value, &options.user.background)) {
      throw UsageError(option + ": '" + std::string(value) +
                       "' is no colour (give #RRGGBB, R,G,B or a name such as white)");
    }
  } else if (name == "keep-dates") {
    options.user.keep_dates = true;
  } else if (name == "format") {
    const OutputFormatRow* row = find_output_format(value);
    if (!row) throw UsageError(option + ": give jpeg, png, webp, avif or jxl");
    options.user.output.encode.format = row->format;
  } else if (name == "progressive") {
    options.user.output.encode.progressive = true;
    given.jpeg = "--progressive";
  } else if (name == "subsampling") {
    if (value == "420") options.user.output.encode.subsampling = ChromaSubsampling::k420;
    else if (value == "444") options.user.output.encode.subsampling = ChromaSubsampling::k444;
    else throw UsageError(option + ": give 420 or 444");
    given.jpeg = "--subsampling";
  } else if (name == "optimise-huffman") {
    options.user.output.encode.optimise_coding = true;
    given.jpeg = "--optimise-huffman";
  } else if (name == "compression") {
    options.user.output.encode.compression_level =
        int(number_value(option, value, kMinCompressionLevel, kMaxCompressionLevel));
    given.png = true;
  } else if (name == "lossless") {
    options.user.output.encode.lossless = true;
  } else if (name == "speed") {
    options.user.output.encode.speed = int(number_value(option, value, kMinSpeed, kMaxSpeed));
    given.avif = true;
  } else if (name == "max-bytes") {
    if (!engine::parse_byte_count(value, &options.user.output.max_bytes)) {
      throw UsageError(option + ": '" + std::string(value) +
                       "' is no size in bytes (give a number, with k or M for thousands or "
                       "millions)");
    }
  } else if (name == "name") {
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
  } else if (name == "help") {
    options.action = Action::kHelp;
  } else if (name == "version") {
    options.action = Action::kVersion;
  }
}

// Each format setting goes with a format that takes it.
void check_format_settings(const BatchOptions& options, const Given& given) {
  const engine::OutputSettings& output = options.user.output;
  const OutputFormatRow& row = output_format(output.encode.format);
  const std::string format = "--format " + std::string(row.name);
  if (given.jpeg && row.format != OutputFormat::kJpeg) {
    throw UsageError(std::string(given.jpeg) + " goes with --format jpeg, not " + format);
  }
  if (given.png && row.format != OutputFormat::kPng) {
    throw UsageError("--compression goes with --format png, not " + format);
  }
  if (given.avif && row.format != OutputFormat::kAvif) {
    throw UsageError("--speed goes with --format avif, not " + format);
  }
  if (output.encode.lossless && !row.has_lossless) {
    throw UsageError("--lossless goes with --format webp or jxl, not " + format);
  }
  if (given.quality && !quality_applies(output.encode)) {
    throw UsageError("--quality goes with a lossy format, not " + format +
                     (output.encode.lossless ? " --lossless" : ""));
  }
  if (output.max_bytes > 0 && !quality_applies(output.encode)) {
    throw UsageError("--max-bytes goes with a lossy format, not " + format +
                     (output.encode.lossless ? " --lossless" : ""));
  }
}

}  // namespace

BatchOptions parse_batch_options(std::span<const std::string> args) {
  BatchOptions options;
  Given given;
  bool only_files = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_files || arg.size() < 2 || arg[0] != '-') {
      options.files.push_back(arg);  // "-" alone is a file name too
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    const OptionName* o = nullptr;
    std::optional<std::string_view> value;
    std::string shown;  // the option as the user wrote it, for messages
    if (arg[1] == '-') {
      std::string_view body = std::string_view(arg).substr(2);
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      shown = "--" + std::string(name);
      o = find_long(name);
      if (o && eq != std::string_view::npos) {
        if (!o->takes_value) throw UsageError(shown + " takes no value");
        value = body.substr(eq + 1);
      }
    } else {
      shown = arg.substr(0, 2);
      o = find_short(arg[1]);
      if (o && arg.size() > 2) {
        if (!o->takes_value) throw UsageError("unknown option '" + arg + "'");
        value = std::string_view(arg).substr(2);
      }
    }
    if (!o) throw UsageError("unknown option '" + shown + "'");
    if (o->takes_value && !value) {
      if (i + 1 >= args.size()) throw UsageError(shown + " needs a value");
      value = args[++i];
    }
    apply(options, given, *o, value.value_or(std::string_view()));
  }

  if (options.action != Action::kRun) return options;
  check_format_settings(options, given);
  if (options.shrink_only && options.mode != SizeMode::kFit) {
    throw UsageError("--shrink-only goes with --fit");
  }
  if (options.files.empty()) throw UsageError("no files given");
  if (!options.info) {
    if (options.mode == SizeMode::kNone) throw UsageError("give one of --size, --percent and --fit");
    if (options.out_dir.empty()) throw UsageError("give the destination folder with --out");
  }
  return options;
}

std::string help_text() {
  return R"help(Usage: velmora-batch [options] FILE...
Loads each FILE as Velmora does (BMP, XPM, PNG, PBM/PGM/PPM, ICO, ICNS, CUR, JPEG, chosen by the
extension), resizes it and writes it as a JPEG file under its own name into one folder. At the
default quality the files are the same, byte for byte, as those the window writes; other formats
and names are options.

Size, exactly one of:
  -s, --size WxH      every file stretched to exactly W x H (0 to 1000000 each)
  -p, --percent P     every file to its own width and height times P / 100, rounded down
                      (0 to 1000)
      --fit WxH       every file to the largest size inside W x H that keeps its proportions
                      (1 to 1000000 each)
      --shrink-only   with --fit: a file that fits already keeps its size

Output:
  -o, --out DIR       the destination folder, created if missing; every output is DIR/NAME,
                      NAME being the input's file name, extension included (see --name)
      --format F      the output format: jpeg (default), png, webp, avif or jxl; all but
                      JPEG keep transparency, which JPEG puts on the background
  -q, --quality Q     the quality of the lossy formats, 1 to 100 (default 75)
      --max-bytes N   the lossy formats: the highest quality up to Q whose file takes at most N
                      bytes (300000, 300k, 2M); a file that cannot get that small is written at
                      its smallest and named on standard error
      --progressive   JPEG: a progressive file
      --subsampling S JPEG: 420 (colour at half resolution, the default) or 444
      --optimise-huffman
                      JPEG: Huffman tables made for each picture (smaller, slower)
      --compression N PNG: the zlib level, 0 to 9 (default 6)
      --lossless      WebP, JPEG XL: every pixel kept exactly
      --speed N       AVIF: the encoder's speed, 0 (slowest, smallest) to 9 (default 6)
      --name TEMPLATE the output's file name made of these tokens and other text: {name} (the
                      input's file name, the default), {stem} (without its extension), {ext}
                      (the format's extension: jpg, png, webp, avif, jxl), {w} and {h} (the
                      output's size), {preset} (the size's name: 800x600, 50pct), {n} (a
                      counter from 1), {date} (the day taken by EXIF, else the file's day,
                      YYYY-MM-DD), {parent} (the input's folder name); {{ and }} for braces
      --clash C       when an output's name is taken by another output or a file already
                      there: replace, refuse (write nothing), suffix (NAME (2).EXT, ...) or
                      skip; by default other files are replaced, but two outputs of one name
                      or an output replacing an input refuse the run
      --overwrite     let an output replace one of the input files (--clash replace)
  -r, --recursive     a FILE that is a folder: its pictures, in the folders below it too, each
                      written under DIR in the same folders
      --dry-run       write nothing; print "FILE -> OUTPUT (W x H)" for each file

Photos:
      --no-auto-orient
                      keep the pixels as stored instead of turning a photo upright by its
                      EXIF orientation
      --keep-profile  keep the numbers of a picture with a colour profile and embed the
                      profile, instead of converting it to sRGB
      --intent I      the colour conversion: perceptual (default) or relative
      --metadata M    what the output keeps of the source's EXIF, XMP and IPTC: none
                      (default), nolocation (all but GPS and location fields), or all
      --background C  the colour under transparent pixels in JPEG files: #RRGGBB, R,G,B or a
                      name such as white (default black)
      --keep-dates    give each output its source's modification time

Running:
  -j, --jobs N        files processed at once (default: the number of processors); messages
                      come in the order of the files whatever N is
      --info          write nothing; print "FILE: W x H FORMAT" for each file as it loads (for
                      an icon, its current image), or "FILE: error: REASON"
      --quiet         no progress line (it is shown only when standard error is a terminal)
      --max-megapixels N
                      a picture of more than N million pixels fails to load (default 256)
  -h, --help          this text
      --version       the version

Exit status: 0 when every file was written (or, with --info, loaded); 1 when some could not be
loaded or saved (each named on standard error with the reason; the others are still written);
2 for a usage error, and before anything is written when two files would be written under the
same name, an output would replace an input without --overwrite, or (--clash refuse) a name is
taken. A file written above its --max-bytes makes the status 1 too. An interrupted run (Ctrl+C,
kill) lets the files being written finish; every output is either complete or as it was.
)help";
}

}  // namespace velmora::batch
