#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the output-format benchmark optimised (Release, in build/bench, or the folder named by
# VELMORA_BENCH_BUILD) and runs it once: each format's encoding of a 12-megapixel picture beside
# its library's own encoder program. VELMORA_BENCH_ONLY=WebP runs the cases whose name starts so.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VELMORA_BENCH_BUILD:-build/bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=OFF \
  -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON >/dev/null
cmake --build "$build_dir" --target bench_output_formats -j2
"$build_dir/bench/bench_output_formats"
