// SPDX-License-Identifier: GPL-3.0-or-later
// X PixMaps, version 3: the C source form, an array of strings
//
//   /* XPM */
//   static char *name[] = { "W H NCOLORS CPP [XHOT YHOT] [XPMEXT]", colour lines, pixel lines,
//                           [extension lines "XPMEXT ..." ... "XPMENDEXT"] };
//
// Only the contents of the string literals count; C comments between them and the C text around
// them are passed over. Nothing after the last pixel line is read, so extensions cost nothing.
//
// Colours: each colour line holds CPP characters (blanks included) and then key/colour pairs. The
// colour shown is that of key "c", else of "m", "g", "g4", "s" in this order. A colour is
// "#" with 1 to 4 hex digits a channel (the top 8 bits are kept; one digit is repeated, so
// "#fff" is white), an X11 colour name (case and blanks ignored: "Light Blue"), or "None": a
// masked pixel, black in the raster. A colour that is none of these fails the load, as does a
// pixel whose characters no colour line defines; showing a made-up colour instead would pass a
// damaged file off as sound. When two colour lines define the same characters, the first counts.
//
// The result is 24-bit RGB whatever NCOLORS is: the raster is always expanded, so a smaller bit
// count would describe nothing the picture holds.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "picture/checked.h"
#include "picture/decoders.h"
#include "picture/load_budget.h"
#include "picture/x11_colors.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "xpm";

// Entries of the colour table that are no colour.
constexpr uint32_t kNone = 0xFFFFFFFF;       // "None": masked
constexpr uint32_t kUndefined = 0xFFFFFFFE;  // no colour line defines these characters

// Hands out the contents of the C string literals of the file, one by one. A backslash takes the
// next character as it is (so \" and \\ are a quote and a backslash).
class StringReader {
 public:
  explicit StringReader(ByteView data) : data_(data) {}

  // The next string's contents into OUT; false when no string is left.
  bool next(std::string& out) {
    out.clear();
    while (pos_ < data_.size()) {
      uint8_t c = data_[pos_];
      if (c == '/' && pos_ + 1 < data_.size() && data_[pos_ + 1] == '*') {
        skip_block_comment();
      } else if (c == '/' && pos_ + 1 < data_.size() && data_[pos_ + 1] == '/') {
        while (pos_ < data_.size() && data_[pos_] != '\n') ++pos_;
      } else if (c == '"') {
        ++pos_;
        read_string(out);
        return true;
      } else {
        ++pos_;
      }
    }
    return false;
  }

 private:
  void skip_block_comment() {
    for (size_t i = pos_ + 2; i + 1 < data_.size(); ++i) {
      if (data_[i] == '*' && data_[i + 1] == '/') {
        pos_ = i + 2;
        return;
      }
    }
    throw_invalid(kFormat, "unterminated comment");
  }

  void read_string(std::string& out) {
    const char* chars = reinterpret_cast<const char*>(data_.data());
    while (pos_ < data_.size()) {
      size_t start = pos_;
      while (pos_ < data_.size() && data_[pos_] != '"' && data_[pos_] != '\\') ++pos_;
      out.append(chars + start, pos_ - start);
      if (pos_ == data_.size()) break;
      if (data_[pos_] == '"') {
        ++pos_;
        return;
      }
      if (pos_ + 1 == data_.size()) break;  // a backslash with nothing after it
      out.push_back(chars[pos_ + 1]);
      pos_ += 2;
    }
    throw_invalid(kFormat, "unterminated string");
  }

  ByteView data_;
  size_t pos_ = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words of TEXT between blanks.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// A decimal number of at most LIMIT, or nothing.
std::optional<uint32_t> parse_number(std::string_view word, uint32_t limit) {
  if (word.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
    if (v > limit) return std::nullopt;
  }
  return uint32_t(v);
}

struct Values {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t ncolors = 0;
  uint32_t cpp = 0;
};

Values parse_values(std::string_view line) {
  std::vector<std::string_view> words = words_of(line);
  if (words.size() < 4) throw_invalid(kFormat, "bad values line");
  constexpr uint32_t kMax = uint32_t(INT32_MAX);
  auto w = parse_number(words[0], kMax), h = parse_number(words[1], kMax);
  auto n = parse_number(words[2], kMax), cpp = parse_number(words[3], kMax);
  if (!w || !h || !n || !cpp) throw_invalid(kFormat, "bad values line");
  if (*w == 0 || *h == 0) throw_invalid(kFormat, "width or height of 0");
  if (*n == 0) throw_invalid(kFormat, "no colours");
  if (*cpp == 0) throw_invalid(kFormat, "0 characters per pixel");
  return {int32_t(*w), int32_t(*h), *n, *cpp};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// "#RGB" to "#RRRRGGGGBBBB", "None" (kNone) or an X11 colour name; nothing when unresolvable.
std::optional<uint32_t> parse_color(std::string_view value) {
  if (!value.empty() && value[0] == '#') {
    std::string_view hex = value.substr(1);
    if (hex.empty() || hex.size() % 3 != 0 || hex.size() > 12) return std::nullopt;
    size_t digits = hex.size() / 3;
    uint32_t rgb = 0;
    for (size_t ch = 0; ch < 3; ++ch) {
      uint32_t v = 0;
      for (size_t i = 0; i < digits; ++i) {
        int d = hex_digit(hex[ch * digits + i]);
        if (d < 0) return std::nullopt;
        v = v << 4 | uint32_t(d);
      }
      uint32_t top8 = digits == 1 ? v * 17 : v >> (4 * (digits - 2));
      rgb = rgb << 8 | top8;
    }
    return rgb;
  }
  if (equals_ignoring_case(value, "none")) return kNone;
  return find_x11_color(value);
}

// The colour of one colour line after its CPP characters: the value of the most preferred key.
uint32_t resolve_color_line(std::string_view pairs) {
  // In order of preference; "s" names a symbol and counts only when nothing else is given.
  constexpr std::array<std::string_view, 5> kKeys = {"c", "m", "g", "g4", "s"};
  std::array<std::string, kKeys.size()> values;
  std::array<bool, kKeys.size()> present{};
  size_t current = kKeys.size();
  for (std::string_view word : words_of(pairs)) {
    size_t key = 0;
    while (key < kKeys.size() && kKeys[key] != word) ++key;
    if (key < kKeys.size()) {
      current = key;
      present[key] = true;
      values[key].clear();
    } else if (current == kKeys.size()) {
      throw_invalid(kFormat, "colour line without a key");
    } else {
      // Colour names may hold blanks ("light blue"): the words up to the next key form one.
      if (!values[current].empty()) values[current].push_back(' ');
      values[current].append(word);
    }
  }
  for (size_t key = 0; key < kKeys.size(); ++key) {
    if (!present[key]) continue;
    if (values[key].empty()) throw_invalid(kFormat, "colour key without a colour");
    std::optional<uint32_t> rgb = parse_color(values[key]);
    if (!rgb) throw_invalid(kFormat, "unknown colour \"" + values[key] + "\"");
    return *rgb;
  }
  throw_invalid(kFormat, "colour line without a colour");
}

// The colour table: characters to colour. One character a pixel is looked up directly; longer
// keys through a hash map, so a pixel costs the same however many colours there are.
class ColorTable {
 public:
  explicit ColorTable(uint32_t cpp) : cpp_(cpp) { direct_.fill(kUndefined); }

  void reserve(size_t n) {
    keys_.reserve(n * cpp_);
    colors_.reserve(n);
  }

  void add(std::string_view key, uint32_t color) {
    keys_.append(key);
    colors_.push_back(color);
  }

  // Called once every colour line is in: the map refers into keys_, which no longer moves.
  void finish() {
    if (cpp_ == 1) {
      for (size_t i = 0; i < colors_.size(); ++i) {
        uint32_t& slot = direct_[uint8_t(keys_[i])];
        if (slot == kUndefined) slot = colors_[i];
      }
      return;
    }
    map_.reserve(colors_.size());
    for (size_t i = 0; i < colors_.size(); ++i) {
      map_.try_emplace(std::string_view(keys_).substr(i * cpp_, cpp_), colors_[i]);
    }
  }

  uint32_t lookup(const char* key) const {
    if (cpp_ == 1) return direct_[uint8_t(*key)];
    auto it = map_.find(std::string_view(key, cpp_));
    return it == map_.end() ? kUndefined : it->second;
  }

 private:
  size_t cpp_;
  std::string keys_;
  std::vector<uint32_t> colors_;
  std::array<uint32_t, 256> direct_;
  std::unordered_map<std::string_view, uint32_t> map_;
};

}  // namespace

Raster decode_xpm(ByteView data, const LoadOptions& options) {
  StringReader strings(data);
  std::string line;
  if (!strings.next(line)) throw_invalid(kFormat, "no values line");
  const Values v = parse_values(line);

  // Every colour line holds at least CPP characters and every pixel line W * CPP, so a file too
  // short for them fails here, before anything is allocated for a size it only claims.
  const size_t row_chars = checked_size_mul(size_t(v.width), v.cpp, kFormat);
  if (checked_size_mul(v.ncolors, v.cpp, kFormat) > data.size() ||
      checked_size_mul(row_chars, size_t(v.height), kFormat) > data.size()) {
    throw_invalid(kFormat, "unexpected end of data");
  }
  LoadBudget budget(options, kFormat);
  budget.admit(uint64_t(v.width), uint64_t(v.height));

  ColorTable table(v.cpp);
  table.reserve(v.ncolors);
  for (uint32_t i = 0; i < v.ncolors; ++i) {
    if (!strings.next(line)) throw_invalid(kFormat, "colour lines missing");
    if (line.size() < v.cpp) throw_invalid(kFormat, "colour line too short");
    std::string_view text(line);
    table.add(text.substr(0, v.cpp), resolve_color_line(text.substr(v.cpp)));
  }
  table.finish();

  Raster img = Raster::allocate(v.width, v.height, PixelFormat::kRgb24, budget.bytes_left(), kFormat);
  budget.spend(img.pixels.size());
  for (int32_t y = 0; y < v.height; ++y) {
    if (!strings.next(line)) throw_invalid(kFormat, "pixel lines missing");
    if (line.size() < row_chars) throw_invalid(kFormat, "pixel line too short");
    const char* key = line.data();
    uint8_t* out = img.row(y);
    for (int32_t x = 0; x < v.width; ++x, key += v.cpp, out += 3) {
      uint32_t color = table.lookup(key);
      if (color == kUndefined) throw_invalid(kFormat, "pixel of an undefined colour");
      if (color == kNone) {
        if (img.mask.empty()) {
          budget.spend(size_t(img.width) * size_t(img.height));
          img.allocate_mask();
          img.transparency.masked = true;
        }
        img.mask_row(y)[x] = 1;
        continue;  // the raster stays black under a masked pixel
      }
      out[0] = uint8_t(color >> 16);
      out[1] = uint8_t(color >> 8);
      out[2] = uint8_t(color);
    }
  }
  return img;
}

}  // namespace velmora
