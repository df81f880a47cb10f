// SPDX-License-Identifier: GPL-3.0-or-later
// One of N parts of an input list, chosen by each path alone, so that every machine given the same
// list computes the same split with nothing to coordinate: a file's part depends only on the bytes
// of its path as the list gives them, never on the current folder, the host, the order of the
// list or the number of files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::batch {

// --shard K/N: part K (1 to N) of N. A count of 0 means the whole list.
struct Shard {
  uint32_t index = 0;
  uint32_t count = 0;
};

// Far above any useful number of machines; keeps K/N a small number and N * hash in 96 bits.
constexpr uint32_t kMaxShards = 1000000;

// FNV-1a, 64 bits, of BYTES: offset basis 14695981039346656037, prime 1099511628211.
uint64_t path_hash(std::string_view bytes);

// The part (1 to COUNT) that PATH belongs to: floor(path_hash(PATH) * COUNT / 2^64) + 1. The
// high bits of the hash choose, since they depend on every bit of the path; FNV's low K bits
// depend only on the low K bits of each byte, so with the hash modulo a power of two, names that
// differ only in the case of their letters would always share a part.
uint32_t shard_of(std::string_view path, uint32_t count);

// "K/N" with 1 <= K <= N <= kMaxShards, decimal digits only; false for anything else.
bool parse_shard(std::string_view text, Shard* shard);

// Whether PATH is in SHARD (every path is when SHARD.count is 0).
bool in_shard(std::string_view path, Shard shard);

// The paths of FILES in SHARD, in their order (all of them when SHARD.count is 0).
std::vector<std::string> select_shard(const std::vector<std::string>& files, Shard shard);

}  // namespace velmora::batch
