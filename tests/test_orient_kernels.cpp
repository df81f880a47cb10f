// SPDX-License-Identifier: GPL-3.0-or-later
// The inner loops of turning pictures upright: every kernel this processor can run against a
// direct pixel-by-pixel statement of what it must do, on many sizes (below, at and past the blocks
// and runs a fast kernel moves at once), with strides walking backwards as the mirrored turns use them,
// and with guard bytes around the result that no kernel may write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "picture/orient_kernel.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

constexpr size_t kGuard = 40;  // bytes before and after the result
constexpr uint8_t kUntouched = 0xA5;

// The result buffer: kGuard bytes, the result's SIZE bytes, kGuard bytes, all kUntouched.
struct Guarded {
  explicit Guarded(size_t size) : bytes(size + 2 * kGuard, kUntouched), size(size) {}
  uint8_t* data() { return bytes.data() + kGuard; }
  bool guards_intact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes[i] != kUntouched || bytes[kGuard + size + i] != kUntouched) return false;
    }
    return true;
  }
  Bytes result() const { return Bytes(bytes.begin() + long(kGuard), bytes.end() - long(kGuard)); }
  Bytes bytes;
  size_t size;
};

TEST(OrientKernels, EveryKernelTransposesLikeThePlainStatement) {
  const auto kernels = orient::runnable_kernels();
  ASSERT_GE(kernels.size(), 1u);
  // Past 256 rows a fast kernel turns the rows in several runs.
  const int sizes[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 31, 64, 67, 300};
  for (int channels : {1, 3, 4}) {
    for (int rows : sizes) {
      for (int columns : sizes) {
        // The source rows padded, as a strip's rows may be: 5 bytes past each.
        const ptrdiff_t p = channels;
        const ptrdiff_t src_stride = columns * p + 5;
        const Bytes src = test::noise_bytes(size_t(src_stride) * size_t(rows), uint32_t(rows * 131 + columns));
        const ptrdiff_t dst_stride = rows * p + 3;
        for (bool backwards_src : {false, true}) {
          for (bool backwards_dst : {false, true}) {
            // What the kernel must write: the rows of the result, as given by the statement.
            Bytes expected(size_t(dst_stride) * size_t(columns), kUntouched);
            for (int i = 0; i < rows; ++i) {
              const int si = backwards_src ? rows - 1 - i : i;
              for (int x = 0; x < columns; ++x) {
                const int dx = backwards_dst ? columns - 1 - x : x;
                std::memcpy(&expected[size_t(dx * dst_stride + i * p)],
                            &src[size_t(si * src_stride + x * p)], size_t(p));
              }
            }
            for (const orient::Kernel* k : kernels) {
              SCOPED_TRACE(std::string(k->name) + ", " + std::to_string(channels) + " bytes, " +
                           std::to_string(rows) + " rows x " + std::to_string(columns) +
                           " columns" + (backwards_src ? ", source backwards" : "") +
                           (backwards_dst ? ", result backwards" : ""));
              Guarded out(expected.size());
              const uint8_t* from = src.data() + (backwards_src ? (rows - 1) * src_stride : 0);
              uint8_t* to = out.data() + (backwards_dst ? (columns - 1) * dst_stride : 0);
              k->transpose(from, backwards_src ? -src_stride : src_stride, to,
                           backwards_dst ? -dst_stride : dst_stride, rows, columns, channels);
              ASSERT_TRUE(out.guards_intact());
              // The padding at the end of each row of the result is not the kernel's to write.
              ASSERT_EQ(out.result(), expected);
            }
          }
        }
      }
    }
  }
}

TEST(OrientKernels, EveryKernelMirrorsLikeThePlainStatement) {
  for (int channels : {1, 3, 4}) {
    for (int count = 0; count <= 41; ++count) {
      const Bytes src = test::noise_bytes(size_t(count) * size_t(channels), uint32_t(count + 7 * channels));
      Bytes expected(src.size());
      for (int j = 0; j < count; ++j) {
        std::memcpy(&expected[size_t(j * channels)], &src[size_t((count - 1 - j) * channels)],
                    size_t(channels));
      }
      for (const orient::Kernel* k : orient::runnable_kernels()) {
        SCOPED_TRACE(std::string(k->name) + ", " + std::to_string(channels) + " bytes, " +
                     std::to_string(count) + " pixels");
        Guarded out(src.size());
        k->mirror(src.data(), out.data(), count, channels);
        ASSERT_TRUE(out.guards_intact());
        ASSERT_EQ(out.result(), expected);
        // In place: the row itself turned round.
        Guarded row(src.size());
        std::copy(src.begin(), src.end(), row.data());
        k->mirror_in_place(row.data(), count, channels);
        ASSERT_TRUE(row.guards_intact());
        ASSERT_EQ(row.result(), expected);
      }
    }
  }
}

}  // namespace
}  // namespace velmora
