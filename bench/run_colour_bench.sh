#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the colour conversion benchmark optimised (Release, in build/bench, or the folder named
# by VELMORA_BENCH_BUILD) and runs it once; arguments go to the benchmark (the number of rounds).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f /usr/share/color/icc/compatibleWithAdobeRGB1998.icc ] ||
  { echo "the Adobe RGB profile is missing: apt-get install icc-profiles-free" >&2; exit 1; }
build_dir=${VELMORA_BENCH_BUILD:-build/bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=OFF \
  -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON >/dev/null
cmake --build "$build_dir" --target bench_colour -j2
"$build_dir/bench/bench_colour" "$@"
