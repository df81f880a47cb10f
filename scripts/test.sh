#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds and runs every test through ctest, twice: an optimised build, and a clang build
# with the address and undefined-behaviour sanitizers that also runs each fuzz target briefly.
# A third, small build runs the engine's tests (its worker threads) under the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
# The tools setup.sh installs are there: a test that needs one fails rather than skips.
export VELMORA_TEST_COMMAND=1
jobs=$(nproc)

# Every option that decides what is built is given, so that a build folder configured before
# with other values (a cached VELMORA_TESTS=OFF, say) still builds every test; and ctest fails
# when a build has no test at all instead of passing with none run.
bash scripts/build.sh release -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_TESTS=ON -DVELMORA_GUI=ON -DVELMORA_BENCH=ON -DVELMORA_SANITIZE=OFF -DVELMORA_FUZZ=OFF
ctest --test-dir build/release --output-on-failure --no-tests=error -j "$jobs"

bash scripts/build.sh sanitize -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMORA_TESTS=ON -DVELMORA_GUI=ON -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON -DVELMORA_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure --no-tests=error -j "$jobs"

# Only the engine's run and the tool that runs it on its workers are built here.
tsan_launcher=()
command -v ccache >/dev/null && tsan_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/tsan -G Ninja "${tsan_launcher[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_TSAN=ON -DVELMORA_GUI=OFF \
  -DVELMORA_BENCH=OFF >/dev/null
cmake --build build/tsan --target test_engine test_batch_cli
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan.supp" ctest --test-dir build/tsan --output-on-failure --no-tests=error \
  -R '^(test_engine|test_batch_cli)$'
