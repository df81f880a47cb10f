// What the processor can run, asked once, for the tables of kernels that choose an instruction
// set at run time (the stretch, the orientation, the colour conversion).
#pragma once

namespace velmora {

// True where the processor runs AVX2 (always false off x86-64).
bool cpu_has_avx2();

}  // namespace velmora
