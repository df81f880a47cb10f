// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/exif_orientation.h"

#include <algorithm>
#include <array>

namespace velmora {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kAsciiType = 2;
constexpr uint16_t kShortType = 3;
constexpr uint16_t kLongType = 4;
constexpr uint16_t kIfdType = 13;
// Tags whose value is the offset of another directory.
constexpr uint16_t kSubImagesTag = 0x014A;
constexpr uint16_t kExifTag = 0x8769;
constexpr uint16_t kGpsTag = 0x8825;
constexpr uint16_t kInteroperabilityTag = 0xA005;
// More directories than any camera writes (image, thumbnail, Exif, GPS, interoperability and a
// few sub-images); a block that claims more is not walked further and fails.
constexpr size_t kMaxDirectories = 32;
constexpr size_t kEntrySize = 12;

// The bytes of one value of each TIFF type (1 for a type unknown here, as libraries read them).
size_t type_size(uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
  }
}

struct TiffReader {
  ByteView data;
  bool big_endian;
  // False when [pos, pos + n) is not inside DATA.
  bool has(size_t pos, size_t n) const { return pos <= data.size() && n <= data.size() - pos; }
  uint16_t u16(size_t pos) const {
    return big_endian ? uint16_t(data[pos] << 8 | data[pos + 1])
                      : uint16_t(data[pos] | data[pos + 1] << 8);
  }
  uint32_t u32(size_t pos) const {
    return big_endian ? uint32_t(u16(pos)) << 16 | u16(pos + 2)
                      : uint32_t(u16(pos + 2)) << 16 | u16(pos);
  }
};

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  size_t field;        // where the value's four bytes (the value itself, or its offset) are
  uint16_t directory;  // the tag that points to the entry's directory; 0 for the image chain
  bool first;          // the entry is in the first image directory
};

// EXIF's directories, each read once.
class DirectoryWalk {
 public:
  explicit DirectoryWalk(ByteView exif) : r_{exif, !exif.empty() && exif[0] == 'M'} {}

  // Calls VISIT(entry) for every entry of every directory reached from the first (the chain of
  // image directories and the directories their entries point to). False when the block has no
  // TIFF header, or a directory lies outside the block, repeats one already read, or there are
  // more than kMaxDirectories; VISIT returns false to stop the walk (which then returns true).
  template <typename Visit>
  bool walk(Visit visit) {
    const ByteView d = r_.data;
    if (d.size() < 8 || !((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M')) ||
        r_.u16(2) != 42) {
      return false;
    }
    struct Pending {
      size_t offset;
      uint16_t directory;
    };
    std::array<Pending, kMaxDirectories> pending{};
    std::array<size_t, kMaxDirectories> seen{};
    size_t pending_count = 0, seen_count = 0;
    pending[pending_count++] = {r_.u32(4), 0};
    while (pending_count > 0) {
      const Pending p = pending[--pending_count];
      if (p.offset == 0) continue;  // the end of a chain
      if (std::find(seen.begin(), seen.begin() + long(seen_count), p.offset) !=
              seen.begin() + long(seen_count) ||
          seen_count == kMaxDirectories || !r_.has(p.offset, 2)) {
        return false;
      }
      const bool first = seen_count == 0;
      seen[seen_count++] = p.offset;
      const size_t count = r_.u16(p.offset);
      if (!r_.has(p.offset + 2, count * kEntrySize)) return false;
      auto push = [&](size_t offset, uint16_t directory) {
        if (pending_count == kMaxDirectories) return false;
        pending[pending_count++] = {offset, directory};
        return true;
      };
      // The next directory of the chain, read after the ones this directory points to; a
      // directory at the very end of the block may leave out its zero link.
      const size_t link = p.offset + 2 + count * kEntrySize;
      if (!push(r_.has(link, 4) ? r_.u32(link) : 0, p.directory)) return false;
      for (size_t i = 0; i < count; ++i) {
        const size_t at = p.offset + 2 + i * kEntrySize;
        const Entry e{r_.u16(at), r_.u16(at + 2), r_.u32(at + 4), at + 8, p.directory, first};
        if (!visit(e)) return true;
        const bool pointer = e.type == kLongType || e.type == kIfdType;
        if (pointer && (e.tag == kExifTag || e.tag == kGpsTag || e.tag == kInteroperabilityTag ||
                        e.tag == kSubImagesTag)) {
          const size_t n = e.tag == kSubImagesTag ? e.count : 1;
          const size_t list = n == 1 ? e.field : r_.u32(e.field);
          if (n > kMaxDirectories || !r_.has(list, n * 4)) return false;
          for (size_t k = 0; k < n; ++k) {
            if (!push(r_.u32(list + k * 4), e.tag)) return false;
          }
        }
      }
    }
    return true;
  }

  // The bytes of E's value and where they are: in the entry's field when they fit its four bytes,
  // else at the offset it holds. False when they are not all inside the block.
  bool value(const Entry& e, size_t* at, size_t* size) const {
    const uint64_t bytes = uint64_t(e.count) * type_size(e.type);
    if (bytes > r_.data.size()) return false;
    *size = size_t(bytes);
    *at = bytes <= 4 ? e.field : r_.u32(e.field);
    return r_.has(*at, *size);
  }

 private:
  TiffReader r_;
};

}  // namespace

bool exif_values_fit(ByteView exif) {
  DirectoryWalk walk(exif);
  uint64_t total = 0;
  const bool whole = walk.walk([&](const Entry& e) {
    size_t at = 0, size = 0;
    // A value outside the block is one a library leaves out; one inside it takes its bytes.
    if (walk.value(e, &at, &size) && size > 4) total += size;
    return total <= exif.size();
  });
  return whole && total <= exif.size();
}

std::string_view exif_text(ByteView exif, uint16_t tag) {
  DirectoryWalk walk(exif);
  std::string_view found;
  walk.walk([&](const Entry& e) {
    size_t at = 0, size = 0;
    const bool here = tag < 0x8000 ? e.first : e.directory == kExifTag;
    if (here && e.tag == tag && e.type == kAsciiType && walk.value(e, &at, &size)) {
      found = std::string_view(reinterpret_cast<const char*>(exif.data() + at), size);
      found = found.substr(0, std::min(found.find('\0'), found.size()));
      return false;
    }
    return true;
  });
  return found;
}

uint8_t exif_orientation(ByteView exif) {
  if (exif.size() < 8) return 0;
  TiffReader r{exif, exif[0] == 'M'};
  if (!((exif[0] == 'I' && exif[1] == 'I') || (exif[0] == 'M' && exif[1] == 'M'))) return 0;
  if (r.u16(2) != 42) return 0;
  const size_t ifd = r.u32(4);
  if (!r.has(ifd, 2)) return 0;
  const size_t count = r.u16(ifd);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + i * 12;
    if (!r.has(entry, 12)) return 0;
    if (r.u16(entry) != kOrientationTag) continue;
    if (r.u16(entry + 2) != kShortType || r.u32(entry + 4) != 1) return 0;
    const uint16_t value = r.u16(entry + 8);  // a single short sits at the start of the field
    return value >= 1 && value <= 8 ? uint8_t(value) : 0;
  }
  return 0;
}

ByteView exif_after_offset_prefix(ByteView data) {
  if (data.size() < 4) return {};
  const size_t offset = size_t(data[0]) << 24 | size_t(data[1]) << 16 | size_t(data[2]) << 8 |
                        size_t(data[3]);
  if (offset > data.size() - 4) return {};
  return data.subspan(4 + offset);
}

}  // namespace velmora
