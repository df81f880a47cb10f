#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# run_window_bench.sh [bench_window | bench_window_batch]: builds a window benchmark optimised
# (Release, in build/bench-gui, or the folder named by VELMORA_BENCH_BUILD) and runs it once on
# Qt's offscreen platform. Without an argument: bench_window.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-bench_window}
build_dir=${VELMORA_BENCH_BUILD:-build/bench-gui}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=ON \
  -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON >/dev/null
cmake --build "$build_dir" --target "$target" -j2
QT_QPA_PLATFORM=offscreen "$build_dir/bench/$target"
