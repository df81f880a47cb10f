#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the JPEG decoding benchmark optimised (Release, in build/bench, or the folder named by
# VELMORA_BENCH_BUILD) and runs it once; arguments go to the benchmark (the number of rounds).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v djpeg >/dev/null || { echo "djpeg is missing: apt-get install libjpeg-turbo-progs" >&2; exit 1; }
build_dir=${VELMORA_BENCH_BUILD:-build/bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=OFF \
  -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON >/dev/null
cmake --build "$build_dir" --target bench_decode -j2
"$build_dir/bench/bench_decode" "$@"
