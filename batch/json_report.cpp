// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/json_report.h"

#include <cstdio>

#include "batch/batch_job.h"
#include "picture/output_formats.h"

namespace velmora::batch {
namespace {

// The length of the valid UTF-8 sequence at the start of BYTES, or 0 when it starts with none.
size_t utf8_sequence(std::string_view bytes) {
  // B reads without a bounds check. Callers pass non-empty BYTES, and later bytes are read only
  // after the size test below.
  const auto b = [&](size_t i) { return uint8_t(bytes[i]); };
  const uint8_t lead = b(0);
  if (lead < 0x80) return 1;
  size_t length;
  uint8_t lo = 0x80, hi = 0xbf;  // the range of the second byte
  // Leads 0x80 to 0xc1 fall to the end and give 0: continuation bytes cannot start a sequence, and
  // 0xc0 and 0xc1 could only start a longer form of an ASCII character. Leads from 0xf5 would go
  // above U+10FFFF.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // Narrowing the second byte's range rejects longer forms and surrogates: 0xe0 0x80 0x80 would
    // spell U+0000 in three bytes, and 0xed 0xa0 0x80 would be the surrogate U+D800.
    if (lead == 0xe0) lo = 0xa0;  // shorter forms
    if (lead == 0xed) hi = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) lo = 0x90;  // shorter forms
    if (lead == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut off at the end of BYTES gives 0 instead of
  // reading past it.
  if (bytes.size() < length || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (b(i) < 0x80 || b(i) > 0xbf) return 0;
  }
  return length;
}

void append_escaped_byte(std::string& out, uint8_t c) {
  char code[8];
  std::snprintf(code, sizeof code, "\\u%04x", unsigned(c));
  out += code;
}

// One character below 0x80, escaped as JSON needs.
void append_ascii(std::string& out, char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      if (uint8_t(c) < 0x20 || c == 0x7f) append_escaped_byte(out, uint8_t(c));
      else out += c;
  }
}

// TEXT as a JSON string. LATIN1: every byte is one character (for a path that is not UTF-8);
// otherwise UTF-8 sequences are kept and any other byte becomes U+FFFD.
void append_string(std::string& out, std::string_view text, bool latin1) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t c = uint8_t(text[i]);
    if (c < 0x80) {
      append_ascii(out, text[i]);
      ++i;
    } else if (latin1) {
      append_escaped_byte(out, c);
      ++i;
    } else if (size_t n = utf8_sequence(text.substr(i)); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
}

void append_key(std::string& out, const char* key) {
  // OUT holds just "{" before the first key, so every key but the first is preceded by a comma.
  if (out.size() > 1) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void append_path(std::string& out, const char* key, const std::string& path) {
  append_key(out, key);
  const bool valid = is_utf8(path);
  append_string(out, path, !valid);
  if (!valid) {
    append_key(out, (std::string(key) + "_latin1").c_str());
    out += "true";
  }
}

// What one record says; REASON empty for null.
struct Record {
  // Holds references, so a Record is built and read within one call to record_of.
  const std::string& input;
  const std::string* output;  // null: none
  bool sized;
  engine::Size size;
  const char* format;  // null: none
  const char* status;
  const std::string& reason;
};

std::string record_of(const Record& r) {
  std::string out = "{";
  append_path(out, "input", r.input);
  if (r.output) {
    append_path(out, "output", *r.output);
  } else {
    append_key(out, "output");
    out += "null";
  }
  append_key(out, "width");
  // Width and height are numbers only when SIZED; otherwise both are null.
  out += r.sized ? std::to_string(r.size.width) : "null";
  append_key(out, "height");
  out += r.sized ? std::to_string(r.size.height) : "null";
  append_key(out, "format");
  if (r.format) {
    out += '"';
    out += r.format;
    out += '"';
  } else {
    out += "null";
  }
  append_key(out, "status");
  out += '"';
  out += r.status;
  out += '"';
  append_key(out, "reason");
  if (r.reason.empty()) {
    out += "null";
  } else {
    append_string(out, r.reason, false);
  }
  out += '}';
  return out;
}

}  // namespace

const char* status_word(engine::Outcome kind) {
  switch (kind) {
    case engine::Outcome::kWritten: return "written";
    case engine::Outcome::kNotLoaded: return "not-loaded";
    case engine::Outcome::kNotStretched: return "not-resized";
    case engine::Outcome::kNotWritten: return "not-written";
    case engine::Outcome::kInterrupted: return "interrupted";
    case engine::Outcome::kDescribed: return "described";
  }
  // Reached only for a value outside the enumerators named above.
  return "interrupted";
}

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t n = utf8_sequence(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string json_record(const std::string& input, const std::string* output,
                        const engine::FileOutcome& outcome) {
  // Only a written or described file has a size and a format; for any other outcome width, height
  // and format are null.
  const bool sized =
      outcome.kind == engine::Outcome::kWritten || outcome.kind == engine::Outcome::kDescribed;
  // A file written above its target size says by how much.
  const std::string& reason = outcome.reason.empty() && !outcome.fits ? outcome.note : outcome.reason;
  return record_of({input, output, sized, outcome.size,
                    sized ? format_short_name(outcome.format) : nullptr,
                    status_word(outcome.kind), reason});
}

std::string json_plan_record(const std::string& input, const engine::PlannedOutput& planned,
                             OutputFormat format) {
  // A picture that could not be read is reported as not-loaded before the skip test, with its
  // reason and no output.
  if (!planned.not_loaded.empty()) {
    return record_of({input, nullptr, false, {}, nullptr, "not-loaded", planned.not_loaded});
  }
  if (planned.skipped) {
    return record_of({input, &planned.path, false, {}, nullptr, "skipped", "the name is taken"});
  }
  // The planned format is the class of the encoder's format, and the empty reason becomes null.
  return record_of({input, &planned.path, planned.size_known, planned.size,
                    format_short_name(output_format(format).graphic_class), "planned", ""});
}

}  // namespace velmora::batch
