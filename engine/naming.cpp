// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/naming.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "engine/job.h"
#include "picture/formats.h"

namespace velmora::engine {
namespace {

// The tokens a template may name; expand_name's switch gives each one its text, and walk reports
// them in the order they appear.
enum class Token : uint8_t { kName, kStem, kExt, kWidth, kHeight, kPreset, kCounter, kDate, kParent };

struct TokenName {
  std::string_view text;
  Token token;
};

// Each token's spelling between the braces, matched exactly and whole: "{w}" is the width, while
// "{width}" is an unknown token.
constexpr TokenName kTokens[] = {
    {"name", Token::kName},     {"stem", Token::kStem},     {"ext", Token::kExt},
    {"w", Token::kWidth},       {"h", Token::kHeight},      {"preset", Token::kPreset},
    {"n", Token::kCounter},     {"date", Token::kDate},     {"parent", Token::kParent},
};

// Walks TEMPLATE: literal text goes to ON_TEXT, each token to ON_TOKEN. Returns why it cannot be
// read, or empty.
template <typename OnText, typename OnToken>
std::string walk(std::string_view t, OnText on_text, OnToken on_token) {
  if (t.empty()) return "the template is empty";
  for (size_t i = 0; i < t.size();) {
    const char c = t[i];
    // A '/' ends the walk at once, even after earlier text and tokens were passed on, so callers
    // that ignore the result must first have the template accepted by template_error.
    if (c == '/') return "a name cannot hold '/'";
    if (c == '\0') return "a name cannot hold a NUL byte";
    // A doubled brace is one literal character: "a}}b" passes "a", "}" and "b" to ON_TEXT.
    if ((c == '{' || c == '}') && i + 1 < t.size() && t[i + 1] == c) {
      on_text(std::string_view(&t[i], 1));
      i += 2;
      continue;
    }
    if (c == '}') return "'}' without its '{' (write '}}' for the character)";
    if (c == '{') {
      // The close is the next brace of either kind, so tokens cannot nest: "{na{me}" finds '{'
      // first and is refused as unclosed.
      const size_t close = t.find_first_of("{}", i + 1);
      if (close == std::string_view::npos || t[close] != '}')
        return "'{' without its '}' (write '{{' for the character)";
      const std::string_view name = t.substr(i + 1, close - i - 1);
      bool known = false;
      // The loop does not stop at a match; the names are distinct, so at most one calls ON_TOKEN.
      for (const TokenName& k : kTokens) {
        if (k.text == name) {
          on_token(k.token);
          known = true;
        }
      }
      if (!known) return "unknown token {" + std::string(name) + "}";
      i = close + 1;
      continue;
    }
    // A literal run reaches to the next brace or slash, which the next pass handles; only the
    // run's first character was checked for NUL above, so the whole run is checked here.
    const size_t next = t.find_first_of("{}/", i);
    const size_t end = next == std::string_view::npos ? t.size() : next;
    if (t.substr(i, end - i).find('\0') != std::string_view::npos) return "a name cannot hold a NUL byte";
    on_text(t.substr(i, end - i));
    i = end;
  }
  return {};
}

std::string parent_name(const std::string& input) {
  std::error_code ec;
  // Relative inputs are made absolute against the current folder so that "a.jpg" still has a
  // parent name; if that fails, the path as given is used, and "a.jpg" then has no parent and
  // gives "".
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(input), ec);
  if (ec) p = std::filesystem::path(input);
  p = p.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();  // "dir/" names the folder itself
  // For "photos/2024/a.jpg", made absolute and normalized, this gives "2024"; a file directly
  // under "/" gives "".
  return p.parent_path().filename().string();
}

}  // namespace

std::string template_error(std::string_view name_template) {
  // Both callbacks do nothing, so only walk's reason comes back.
  return walk(name_template, [](std::string_view) {}, [](Token) {});
}

TemplateNeeds template_needs(std::string_view name_template) {
  TemplateNeeds needs;
  // walk's reason is dropped; for a template that template_error refuses, the answer covers only
  // the tokens before the fault.
  walk(name_template, [](std::string_view) {}, [&](Token t) {
    if (t == Token::kWidth || t == Token::kHeight) needs.size = true;
    if (t == Token::kDate) needs.date = true;
  });
  return needs;
}

std::string_view extension_of(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  // A dot at the start begins no extension; a trailing dot, as in "photo.", gives an empty one,
  // and stem_of gives "photo".
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

std::string_view stem_of(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

std::string name_in_format(std::string_view file_name, OutputFormat format) {
  const OutputFormatRow& row = output_format(format);
  const PictureFormat* named = find_format(extension_of(file_name));
  // A name is kept whenever its extension belongs to a format read as the same class as the
  // output's, so "a.jpeg" stays "a.jpeg" for JPEG output.
  if (named && named->graphic_class == row.graphic_class) return std::string(file_name);
  std::string out(stem_of(file_name));
  out += '.';
  out += row.extension;
  return out;
}

std::string expand_name(std::string_view name_template, const NameFacts& facts,
                        OutputFormat format) {
  const std::string name = file_name_of(facts.input);
  // Only the exact default text takes this path; "{stem}.{ext}" always takes the output's
  // extension, even for a name already in that format.
  if (name_template == kDefaultNameTemplate) return name_in_format(name, format);
  std::string out;
  // walk's reason is ignored here: the template must already be accepted, or the name holds only
  // the text before the fault.
  walk(name_template, [&](std::string_view text) { out += text; }, [&](Token t) {
    switch (t) {
      case Token::kName: out += name; break;
      case Token::kStem: out += stem_of(name); break;
      case Token::kExt: out += output_format(format).extension; break;
      case Token::kWidth: out += std::to_string(facts.size.width); break;
      case Token::kHeight: out += std::to_string(facts.size.height); break;
      case Token::kPreset: out += facts.preset; break;
      case Token::kCounter: out += std::to_string(facts.counter); break;
      // When both the date taken and the modification day are unknown, the token adds nothing, so
      // "{date}.jpg" can become ".jpg".
      case Token::kDate: out += facts.date.empty() ? modification_day(facts.input) : facts.date; break;
      case Token::kParent: out += parent_name(facts.input); break;
    }
  });
  return out;
}

bool usable_file_name(std::string_view name) {
  // Refuses the names that would point at no new file in the output folder: "", "." and "..", and
  // any name with a folder part.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string preset_name(const SizeRule& rule) {
  const std::string edge = std::to_string(rule.edge);
  // Edge modes name the one edge they fix; the four box modes fall through to the box's width and
  // height, so a 50 percent rule gives "50pct" and a fit to 800 by 600 gives "800x600".
  switch (rule.mode) {
    case SizeMode::kPercent: return std::to_string(rule.percent) + "pct";
    case SizeMode::kLongEdge: return "long" + edge;
    case SizeMode::kShortEdge: return "short" + edge;
    case SizeMode::kWidth: return "w" + edge;
    case SizeMode::kHeight: return "h" + edge;
    case SizeMode::kExact:
    case SizeMode::kFit:
    case SizeMode::kFill:
    case SizeMode::kPad: break;
  }
  return std::to_string(rule.width) + "x" + std::to_string(rule.height);
}

std::string modification_day(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  struct tm local;
  // Only whole seconds of the modification time count, taken in the local time zone, so the day
  // can change with the machine's zone.
  const time_t t = st.st_mtim.tv_sec;
  if (!::localtime_r(&t, &local)) return {};
  char buf[48];  // room for any int, though a year has four digits
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buf;
}

}  // namespace velmora::engine
