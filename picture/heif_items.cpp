// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/heif_items.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "picture/errors.h"

namespace velmora {
namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

// Every picture reached from the primary one, counted once for each reference to it: a file that
// names more than this has no picture a camera or an editor writes.
constexpr size_t kMaxVisits = size_t{1} << 18;

// A box's contents could not be read: the item structure is damaged.
struct Damaged {};

// Big-endian fields of one box's contents, bounds-checked.
class Fields {
 public:
  explicit Fields(ByteView bytes) : bytes_(bytes) {}
  bool has(size_t n) const { return bytes_.size() - pos_ >= n; }
  size_t left() const { return bytes_.size() - pos_; }
  uint64_t read(size_t n) {  // N bytes (0 to 8) as one number
    if (!has(n)) throw Damaged{};
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | bytes_[pos_ + i];
    pos_ += n;
    return v;
  }
  uint32_t u8() { return uint32_t(read(1)); }
  uint32_t u16() { return uint32_t(read(2)); }
  uint32_t u32() { return uint32_t(read(4)); }
  void skip(size_t n) {
    if (!has(n)) throw Damaged{};
    pos_ += n;
  }
  ByteView rest() const { return bytes_.subspan(pos_); }

 private:
  ByteView bytes_;
  size_t pos_ = 0;
};

struct Box {
  uint32_t type = 0;
  ByteView body;
};

// The boxes that follow one another in BYTES. At a file's top level (LENIENT) a box that runs past
// the end ends the list: a cut picture's data is libheif's to refuse.
std::vector<Box> boxes_in(ByteView bytes, bool lenient = false) {
  std::vector<Box> out;
  size_t pos = 0;
  while (bytes.size() - pos >= 8) {
    Fields f(bytes.subspan(pos));
    uint64_t size = f.u32();
    const uint32_t type = f.u32();
    size_t header = 8;
    if (size == 1) {
      size = f.read(8);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - pos;
    }
    if (size < header || size > bytes.size() - pos) {
      if (lenient) break;
      throw Damaged{};
    }
    out.push_back({type, bytes.subspan(pos + header, size_t(size) - header)});
    pos += size_t(size);
  }
  return out;
}

const Box* find_box(const std::vector<Box>& boxes, uint32_t type) {
  for (const Box& b : boxes) {
    if (b.type == type) return &b;
  }
  return nullptr;
}

struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Item {
  uint32_t type = 0;
  bool has_size = false;  // an ispe property
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> derived_from;  // dimg references, in order
  std::vector<uint32_t> auxiliary_of;  // auxl references: the pictures this one belongs to
  int construction = 0;                // iloc's construction method
  std::vector<Extent> extents;
};

using Items = std::unordered_map<uint32_t, Item>;

void read_item_infos(ByteView body, Items& items) {
  Fields f(body);
  const uint32_t version = f.u8();
  f.skip(3);
  f.skip(version == 0 ? 2 : 4);  // the entry count; the boxes themselves say how many there are
  for (const Box& infe : boxes_in(f.rest())) {
    if (infe.type != fourcc("infe")) continue;
    Fields e(infe.body);
    const uint32_t v = e.u8();
    e.skip(3);
    if (v < 2) continue;  // no item type: not a picture
    const uint32_t id = v == 2 ? e.u16() : e.u32();
    e.skip(2);  // protection index
    items[id].type = e.u32();
  }
}

void read_references(ByteView body, Items& items) {
  Fields f(body);
  const uint32_t version = f.u8();
  f.skip(3);
  const size_t id_bytes = version == 0 ? 2 : 4;
  for (const Box& ref : boxes_in(f.rest())) {
    Fields r(ref.body);
    const auto from = uint32_t(r.read(id_bytes));
    const uint32_t count = r.u16();
    std::vector<uint32_t> to;
    to.reserve(std::min<size_t>(count, r.left() / id_bytes));
    for (uint32_t i = 0; i < count; ++i) to.push_back(uint32_t(r.read(id_bytes)));
    std::vector<uint32_t>* list = ref.type == fourcc("dimg")   ? &items[from].derived_from
                                  : ref.type == fourcc("auxl") ? &items[from].auxiliary_of
                                                               : nullptr;
    if (list) list->insert(list->end(), to.begin(), to.end());
  }
}

void read_locations(ByteView body, Items& items) {
  Fields f(body);
  const uint32_t version = f.u8();
  f.skip(3);
  const uint32_t sizes = f.u16();
  const size_t offset_size = sizes >> 12, length_size = (sizes >> 8) & 15,
               base_offset_size = (sizes >> 4) & 15,
               index_size = version == 1 || version == 2 ? sizes & 15 : 0;
  const uint32_t count = version < 2 ? f.u16() : f.u32();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = version < 2 ? f.u16() : f.u32();
    int construction = 0;
    if (version == 1 || version == 2) construction = int(f.u16() & 15);
    f.skip(2);  // data reference index
    const uint64_t base = f.read(base_offset_size);
    const uint32_t extent_count = f.u16();
    std::vector<Extent> extents;
    for (uint32_t e = 0; e < extent_count; ++e) {
      f.read(index_size);
      const uint64_t offset = f.read(offset_size);
      const uint64_t length = f.read(length_size);
      uint64_t at = 0;
      if (__builtin_add_overflow(base, offset, &at)) throw Damaged{};
      extents.push_back({at, length});
    }
    auto found = items.find(id);
    if (found == items.end()) continue;
    found->second.construction = construction;
    found->second.extents = std::move(extents);
  }
}

void read_properties(ByteView body, Items& items) {
  const std::vector<Box> iprp = boxes_in(body);
  const Box* ipco = find_box(iprp, fourcc("ipco"));
  if (!ipco) return;
  const std::vector<Box> properties = boxes_in(ipco->body);
  for (const Box& ipma : iprp) {
    if (ipma.type != fourcc("ipma")) continue;
    Fields f(ipma.body);
    const uint32_t version = f.u8();
    const uint32_t flags = f.u8() << 16 | f.u16();
    const uint32_t count = f.u32();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t id = version < 1 ? f.u16() : f.u32();
      const uint32_t associations = f.u8();
      for (uint32_t a = 0; a < associations; ++a) {
        const uint32_t index = (flags & 1) ? (f.u16() & 0x7fff) : (f.u8() & 0x7f);
        if (index == 0 || index > properties.size()) continue;
        const Box& p = properties[index - 1];
        auto found = items.find(id);
        if (p.type != fourcc("ispe") || found == items.end()) continue;
        Fields s(p.body);
        s.skip(4);
        found->second.has_size = true;
        found->second.width = s.u32();
        found->second.height = s.u32();
      }
    }
  }
}

// The first bytes of ITEM's data, at most N of them (the header of a grid or an overlay).
std::vector<uint8_t> item_head(const Item& item, ByteView file, const Box* idat, size_t n) {
  ByteView source = file;
  if (item.construction == 1) {
    if (!idat) throw Damaged{};
    source = idat->body;
  } else if (item.construction != 0) {
    throw Damaged{};
  }
  std::vector<uint8_t> head;
  for (const Extent& e : item.extents) {
    if (head.size() >= n) break;
    if (e.offset > source.size() || e.length > source.size() - e.offset) throw Damaged{};
    const size_t take = std::min<size_t>(n - head.size(), size_t(e.length));
    head.insert(head.end(), source.begin() + ptrdiff_t(e.offset),
                source.begin() + ptrdiff_t(e.offset + take));
  }
  return head;
}

struct Canvas {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rows = 1;     // a grid's
  uint32_t columns = 1;  // a grid's
};

Canvas read_canvas(const Item& item, ByteView file, const Box* idat) {
  const bool grid = item.type == fourcc("grid");
  const std::vector<uint8_t> head = item_head(item, file, idat, grid ? 12 : 20);
  Fields f(head);
  f.skip(1);  // version
  const uint32_t flags = f.u8();
  Canvas c;
  if (grid) {
    c.rows = f.u8() + 1;
    c.columns = f.u8() + 1;
  } else {
    f.skip(8);  // the overlay's fill colour
  }
  const size_t side_bytes = (flags & 1) ? 4 : 2;
  c.width = uint32_t(f.read(side_bytes));
  c.height = uint32_t(f.read(side_bytes));
  return c;
}

[[noreturn]] void too_large(const char* format) {
  throw EOutOfMemory(std::string(format) + ": picture too large");
}

void check_pixels(uint64_t w, uint64_t h, uint64_t max_pixels, const char* format) {
  if (w * h > max_pixels) too_large(format);  // sides of 32 bits: the product fits
}

// A grid's tiles cover its canvas with at most one partial row and column: tiles of any other
// size make libheif decode pictures the canvas never shows.
void check_tiles(const Items& items, const Item& grid, const Canvas& c, const char* format) {
  for (uint32_t id : grid.derived_from) {
    auto tile = items.find(id);
    if (tile == items.end() || !tile->second.has_size) continue;
    const uint64_t tw = tile->second.width, th = tile->second.height;
    if (tw == 0 || th == 0 || tw * c.columns < c.width || tw * (c.columns - 1) >= c.width ||
        th * c.rows < c.height || th * (c.rows - 1) >= c.height) {
      throw_invalid(format, "grid tiles do not match the canvas");
    }
  }
}

void check_items(const Items& items, uint32_t primary, ByteView file, const Box* idat,
                 uint64_t max_pixels, const char* format) {
  auto main = items.find(primary);
  if (main == items.end()) return;
  // The primary picture and what libheif decodes with it: the auxiliary pictures (alpha, depth)
  // that belong to it, none larger than it.
  std::vector<std::pair<uint32_t, int>> pending{{primary, 0}};
  for (const auto& [id, item] : items) {
    if (std::find(item.auxiliary_of.begin(), item.auxiliary_of.end(), primary) ==
        item.auxiliary_of.end()) {
      continue;
    }
    if (item.has_size && main->second.has_size &&
        (item.width > main->second.width || item.height > main->second.height)) {
      throw_invalid(format, "auxiliary picture larger than the picture");
    }
    pending.push_back({id, 0});
  }
  // Depth first, on a stack of its own: the references are followed without recursion.
  size_t visits = 0;
  while (!pending.empty()) {
    const auto [id, depth] = pending.back();
    pending.pop_back();
    if (++visits > kMaxVisits) throw_invalid(format, "too many derived picture references");
    if (depth > kHeifMaxDerivationDepth) throw_invalid(format, "derived pictures nested too deeply");
    auto found = items.find(id);
    if (found == items.end()) continue;  // libheif refuses a reference to nothing
    const Item& item = found->second;
    if (item.has_size) check_pixels(item.width, item.height, max_pixels, format);
    const bool grid = item.type == fourcc("grid");
    if (grid || item.type == fourcc("iovl")) {
      const Canvas c = read_canvas(item, file, idat);
      check_pixels(c.width, c.height, max_pixels, format);
      if (c.width == 0 || c.height == 0 ||
          (item.has_size && (c.width != item.width || c.height != item.height))) {
        throw_invalid(format, "canvas differs from the picture's size");
      }
      if (grid) {
        if (item.derived_from.size() != size_t(c.rows) * c.columns) {
          throw_invalid(format, "grid references do not match its tiles");
        }
        check_tiles(items, item, c, format);
      }
    }
    if (grid || item.type == fourcc("iovl") || item.type == fourcc("iden")) {
      for (uint32_t from : item.derived_from) pending.push_back({from, depth + 1});
    }
  }
}

}  // namespace

void check_heif_items(ByteView data, uint64_t max_pixels, const char* format) {
  try {
    const std::vector<Box> top = boxes_in(data, true);
    const Box* meta = find_box(top, fourcc("meta"));
    if (!meta) return;
    Fields m(meta->body);
    m.skip(4);
    const std::vector<Box> children = boxes_in(m.rest());
    const Box* pitm = find_box(children, fourcc("pitm"));
    const Box* iinf = find_box(children, fourcc("iinf"));
    if (!pitm || !iinf) return;
    Fields p(pitm->body);
    const uint32_t primary = p.u8() == 0 ? (p.skip(3), p.u16()) : (p.skip(3), p.u32());
    Items items;
    read_item_infos(iinf->body, items);
    if (const Box* iref = find_box(children, fourcc("iref"))) read_references(iref->body, items);
    if (const Box* iloc = find_box(children, fourcc("iloc"))) read_locations(iloc->body, items);
    if (const Box* iprp = find_box(children, fourcc("iprp"))) read_properties(iprp->body, items);
    check_items(items, primary, data, find_box(children, fourcc("idat")), max_pixels, format);
  } catch (const Damaged&) {
    throw_invalid(format, "damaged item boxes");
  }
}

}  // namespace velmora
