// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/shard.h"

#include <charconv>

namespace velmora::batch {
namespace {

constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

bool parse_count(std::string_view text, uint32_t* value) {
  // Digits only, so signs, spaces and empty text are refused. At most 7 digits always fit in
  // uint32_t.
  if (text.empty() || text.size() > 7) return false;  // kMaxShards has 7 digits
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // end must reach the text's end, so no trailing character is accepted.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

uint64_t path_hash(std::string_view bytes) {
  uint64_t h = kFnvOffsetBasis;
  for (char c : bytes) {
    // The cast makes bytes above 127 mix in as 128 to 255 rather than as sign-extended values.
    h ^= uint8_t(c);
    h *= kFnvPrime;
  }
  return h;
}

uint32_t shard_of(std::string_view path, uint32_t count) {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(path_hash(path)) * count;
  // The 128-bit product keeps every bit. A hash of 2^63 with count 4 gives (2^63 * 4) >> 64 = 2,
  // which is part 3.
  return uint32_t(scaled >> 64) + 1;
}

bool parse_shard(std::string_view text, Shard* shard) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  Shard s;
  if (!parse_count(text.substr(0, slash), &s.index) ||
      !parse_count(text.substr(slash + 1), &s.count)) {
    return false;
  }
  // "0/3", "4/3" and "0/0" are refused here, after both numbers parsed.
  if (s.count < 1 || s.count > kMaxShards || s.index < 1 || s.index > s.count) return false;
  *shard = s;
  return true;
}

bool in_shard(std::string_view path, Shard shard) {
  // A count of 0 keeps every path without hashing any of them.
  return shard.count == 0 || shard_of(path, shard.count) == shard.index;
}

std::vector<std::string> select_shard(const std::vector<std::string>& files, Shard shard) {
  std::vector<std::string> mine;
  for (const std::string& f : files) {
    if (in_shard(f, shard)) mine.push_back(f);
  }
  return mine;
}

}  // namespace velmora::batch
