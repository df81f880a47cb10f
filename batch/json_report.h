// SPDX-License-Identifier: GPL-3.0-or-later
// --json: what became of each file as one JSON object on one line (JSON Lines), for scripts.
//
//   {"input":"a/b.png","output":"out/b.png","width":800,"height":600,"format":"JPEG",
//    "status":"written","reason":null}
//
// input: the path as given. output: the path the file is (or was to be) written to; null with
// --info. width, height, format: of the file written (its format as --info names it when read:
// JPEG, PNG, WEBP, AVIF, JXL), or with --info of the picture read; null when there is none.
// status: one of the words of status_word, or of json_plan_record. reason: why the file failed,
// in the picture layer's words; null when it did not.
//
// Paths are bytes on this system and need not be UTF-8, while JSON text must be. A path that is
// valid UTF-8 is given as it is. One that is not is given byte for byte as Latin-1 (each byte B
// the character U+00BB, so bytes from 0x80 come as \u0080 to \u00ff), and the object gains
// "input_latin1": true (or "output_latin1": true) right after the field, so that a reader gets
// the bytes back exactly (Python: name.encode("latin-1")). A reason is text for people: a byte
// sequence in it that is not UTF-8 becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "engine/job.h"
#include "engine/output_plan.h"
#include "picture/output_formats.h"

namespace velmora::batch {

// "written", "not-loaded", "not-resized", "not-written", "interrupted" or "described".
const char* status_word(engine::Outcome kind);

// Whether BYTES is valid UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view bytes);

// The record of INPUT, its OUTPUT (nullptr with --info) and its OUTCOME, without a line end. A
// file written above its target size has the status "written" and says by how much in "reason".
std::string json_record(const std::string& input, const std::string* output,
                        const engine::FileOutcome& outcome);

// The record of INPUT's output as PLANNED, in the same fields: for --dry-run, status "planned"
// with the size where it is known and FORMAT, the format to be written; and, also in a run, for
// an output the plan leaves out: "skipped" (the clash policy; output the name that is taken) or
// "not-loaded" (the picture had to be read to name its output and could not be; output null).
std::string json_plan_record(const std::string& input, const engine::PlannedOutput& planned,
                             OutputFormat format);

}  // namespace velmora::batch
