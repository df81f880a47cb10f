# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmark scripts: the tools they need, their build, medians and ratios.

# The median of the numbers on standard input, separated by spaces (the mean of the middle two
# for an even count).
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Exits with a message naming the benchmark $1 when one of the files after it is missing.
require() {
  local name=$1 file
  shift
  for file in "$@"; do
    if [ ! -e "$file" ]; then
      echo "$name: $file is missing (bash scripts/setup.sh installs it)" >&2
      exit 1
    fi
  done
}

# Configures the build folder $1 optimised (no window) and builds the targets after it, unless
# BENCH_SKIP_BUILD=1.
build_targets() {
  local dir=$1
  shift
  [ "${BENCH_SKIP_BUILD:-0}" = 1 ] && return 0
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=OFF \
    -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON >/dev/null
  cmake --build "$dir" --target "$@" -j2 >/dev/null
}
