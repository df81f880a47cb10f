// SPDX-License-Identifier: GPL-3.0-or-later
// Bounds-checked reading of a file held in memory. Every read past the end fails the decode with
// "FORMAT: unexpected end of data" instead of touching memory outside the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "picture/errors.h"
#include "picture/raster.h"

namespace velmora {

class ByteReader {
 public:
  // FORMAT names the decoder in error messages ("bmp"); it must outlive the reader.
  ByteReader(ByteView data, const char* format) : data_(data), format_(format) {}

  size_t size() const { return data_.size(); }
  size_t pos() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  ByteView data() const { return data_; }
  const char* format() const { return format_; }

  void seek(size_t pos) {
    if (pos > data_.size()) fail("offset past the end of the file");
    pos_ = pos;
  }
  void skip(size_t n) {
    need(n);
    pos_ += n;
  }

  uint8_t u8() {
    need(1);
    return data_[pos_++];
  }
  uint16_t u16le() {
    need(2);
    uint16_t v = uint16_t(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  uint16_t u16be() {
    need(2);
    uint16_t v = uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  uint32_t u32le() {
    need(4);
    uint32_t v = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 |
                 uint32_t(data_[pos_ + 2]) << 16 | uint32_t(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
  }
  uint32_t u32be() {
    need(4);
    uint32_t v = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 |
                 uint32_t(data_[pos_ + 2]) << 8 | uint32_t(data_[pos_ + 3]);
    pos_ += 4;
    return v;
  }
  int32_t i32le() { return static_cast<int32_t>(u32le()); }

  // The next N bytes, consumed.
  ByteView bytes(size_t n) {
    need(n);
    ByteView v = data_.subspan(pos_, n);
    pos_ += n;
    return v;
  }

  // Bytes [offset, offset + length) of the whole data, checked, without moving.
  ByteView slice(size_t offset, size_t length) const {
    if (offset > data_.size() || length > data_.size() - offset) fail("data past the end of the file");
    return data_.subspan(offset, length);
  }

  [[noreturn]] void fail(const std::string& what) const { throw_invalid(format_, what); }

 private:
  void need(size_t n) const {
    if (n > data_.size() - pos_) fail("unexpected end of data");
  }

  ByteView data_;
  size_t pos_ = 0;
  const char* format_;
};

}  // namespace velmora
