#!/usr/bin/env bash
# Builds the window benchmark optimised (Release, in build/bench-gui, or the folder named by
# VELMORA_BENCH_BUILD) and runs it once on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VELMORA_BENCH_BUILD:-build/bench-gui}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=ON \
  -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON >/dev/null
cmake --build "$build_dir" --target bench_window -j2
QT_QPA_PLATFORM=offscreen "$build_dir/bench/bench_window"
