#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the stretch and encoder benchmark (or the benchmark named as the argument, e.g.
# bench_resample) optimised (Release, in build/bench, or the folder named by VELMORA_BENCH_BUILD)
# and runs it once.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-bench_stretch_encode}
build_dir=${VELMORA_BENCH_BUILD:-build/bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=OFF \
  -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON >/dev/null
cmake --build "$build_dir" --target "$target" -j2
"$build_dir/bench/$target"
