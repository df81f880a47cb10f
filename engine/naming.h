// SPDX-License-Identifier: GPL-3.0-or-later
// The names of the output files: a template of tokens, expanded for each output. The default,
// "{name}", is the input's own file name when its extension names the format written, as the
// window always wrote it; any other gets the written format's own extension in place of its own,
// so that no output claims a format it is not in. Any other template is used as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/size_rule.h"
#include "picture/output_formats.h"

namespace velmora::engine {

// The input's whole file name, its extension made the written format's (name_in_format).
inline constexpr std::string_view kDefaultNameTemplate = "{name}";

// What the tokens of a template stand for, for one output:
//   {name}    the input's file name, extension included
//   {stem}    the input's file name without its last extension
//   {ext}     the output format's usual extension, without the dot ("jpg", "webp")
//   {w} {h}   the output's width and height
//   {preset}  the name of the output's size ("800x600", "50pct"), for several sizes in one run
//   {n}       the output's place in the run, from 1
//   {date}    the day the photo was taken (EXIF), else the input's modification day: YYYY-MM-DD
//   {parent}  the name of the input's folder
// "{{" and "}}" stand for "{" and "}".
struct NameFacts {
  std::string input;   // the input's path
  Size size;           // the output's size
  std::string preset;
  size_t counter = 1;
  std::string date;    // the date taken, YYYY-MM-DD; empty: the input's modification day
};

// Which facts a template needs beyond the input's path and the run.
struct TemplateNeeds {
  bool size = false;  // {w} or {h}
  bool date = false;  // {date}
};

// Why TEMPLATE cannot name files ("unknown token {width}", "'{' without its '}'", "a name
// cannot hold '/'", "the template is empty"); empty when it can.
std::string template_error(std::string_view name_template);
// What TEMPLATE (one template_error accepts) needs.
TemplateNeeds template_needs(std::string_view name_template);

// The file name TEMPLATE (one template_error accepts) gives the output of FACTS in FORMAT: for
// the default template, name_in_format of the input's name. It may come out as no usable file
// name (empty, "." or ".."): see usable_file_name.
std::string expand_name(std::string_view name_template, const NameFacts& facts,
                        OutputFormat format);
bool usable_file_name(std::string_view name);

// FILE_NAME as it is when its extension is one of FORMAT's files' (in any case: "PHOTO.JPG",
// "a.jpeg" for JPEG), else its stem with FORMAT's usual extension ("photo.png" gives "photo.jpg",
// "notes" gives "notes.jpg").
std::string name_in_format(std::string_view file_name, OutputFormat format);

// The parts of a file name: "photo.tar.gz" is "photo.tar" and "gz"; a leading dot starts no
// extension (".profile" has none).
std::string_view stem_of(std::string_view file_name);
std::string_view extension_of(std::string_view file_name);

// The name {preset} gives an output of RULE: "800x600" for an exact size or the box of a fit,
// fill or pad, "50pct" for a percentage, "long800", "short800", "w800" and "h800" for an edge.
std::string preset_name(const SizeRule& rule);

// The modification day of the file at PATH in local time, YYYY-MM-DD; empty when it cannot be
// read.
std::string modification_day(const std::string& path);

}  // namespace velmora::engine
