// SPDX-License-Identifier: GPL-3.0-or-later
// What the processor can run, asked once, for the tables of kernels that choose an instruction
// set at run time (the stretch, the orientation, the colour conversion).
#pragma once

#include <cstddef>
#include <span>

namespace velmora {

// True where the processor runs AVX2 (always false off x86-64).
bool cpu_has_avx2();

// A table of kernels for one task: the plain one first, then the AVX2 one where there is one
// and the processor runs it; the fastest last.
template <typename Kernel>
class KernelTable {
 public:
  KernelTable(const Kernel& plain, const Kernel* avx2) : kernels_{&plain, nullptr} {
    if (avx2 && cpu_has_avx2()) kernels_[size_++] = avx2;
  }
  std::span<const Kernel* const> kernels() const { return {kernels_, size_}; }

 private:
  const Kernel* kernels_[2];
  size_t size_ = 1;
};

}  // namespace velmora
