#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long a load in progress outlives a stop: velmora-batch -s 100x100 on one large file of each
# slow format, by `-s 100x100` (which may decode at a reduced scale) and with `--exact` (the full
# decode) (about 144 megapixels: a progressive JPEG, a PNG, a WebP of 100 megapixels, and
# TIFFs in LZW strips and deflate tiles made by vips from the PNG), sent SIGTERM 300 ms after it
# started; printed is the median time from the signal to the process's end, and the time the
# whole load takes when no stop comes, for comparison.
#
# Usage: bench/bench_stop_latency.sh [TOOL] [BASELINE_TOOL]. TOOL defaults to
# build/release/batch/velmora-batch; a BASELINE_TOOL (another build's velmora-batch) is timed in
# the same rounds. Settings (environment): BENCH_ROUNDS (default 3), BENCH_DIR (where the files
# are made, default a temporary folder, removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."

tool=$(realpath "${1:-build/release/batch/velmora-batch}")
baseline=${2:+$(realpath "$2")}
rounds=${BENCH_ROUNDS:-3}
work=${BENCH_DIR:-$(mktemp -d)}
[[ -n ${BENCH_DIR:-} ]] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/gen"
cd "$work"

python3 - <<'EOF'
import random
random.seed(1)
w, h = 64, 48
open('seed.ppm', 'wb').write(b'P6 %d %d 255\n' % (w, h) + bytes(random.randrange(256) for _ in range(w * h * 3)))
EOF
[[ -f gen/slow.jpg ]] || "$tool" -s 12000x12000 --progressive --name slow.jpg -o gen seed.ppm
[[ -f gen/slow.png ]] || "$tool" -s 12000x12000 --format png --compression 1 --name slow.png -o gen seed.ppm
[[ -f gen/slow.webp ]] || "$tool" -s 10000x10000 --format webp --name slow.webp -o gen seed.ppm
[[ -f gen/strips.tif ]] || vips copy gen/slow.png "gen/strips.tif[compression=lzw,predictor=horizontal]"
[[ -f gen/tiles.tif ]] || vips copy gen/slow.png "gen/tiles.tif[compression=deflate,tile,tile-width=256,tile-height=256]"

now() { date +%s%N; }
# Seconds from SIGTERM to the end of TOOL on FILE.
stopped_after() {
  rm -rf out
  "$1" -s 100x100 $mode -o out "$2" 2>/dev/null &
  local pid=$!
  sleep 0.3
  local asked; asked=$(now)
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
  echo "scale=3; ($(now) - $asked) / 1000000000" | bc
}
# Seconds TOOL takes on FILE without a stop.
whole() {
  rm -rf out
  local start; start=$(now)
  "$1" -s 100x100 $mode -o out "$2" >/dev/null 2>&1
  echo "scale=3; ($(now) - $start) / 1000000000" | bc
}
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

tools=("$tool")
[[ -n $baseline ]] && tools+=("$baseline")
printf '%-12s %-8s %-10s %14s %14s\n' file run build "stop to end s" "whole load s"
for mode in "" --exact; do
for f in slow.jpg slow.png slow.webp strips.tif tiles.tif; do
  declare -A stops=() wholes=()
  for ((r = 0; r < rounds; ++r)); do
    for t in "${tools[@]}"; do
      stops[$t]+="$(stopped_after "$t" "gen/$f") "
      wholes[$t]+="$(whole "$t" "gen/$f") "
    done
  done
  for t in "${tools[@]}"; do
    name=this; [[ $t == "$tool" ]] || name=baseline
    printf '%-12s %-8s %-10s %14s %14s\n' "$f" "${mode:--s}" "$name" \
      "$(tr ' ' '\n' <<<"${stops[$t]}" | grep . | median)" \
      "$(tr ' ' '\n' <<<"${wholes[$t]}" | grep . | median)"
  done
  unset stops wholes
done
done
