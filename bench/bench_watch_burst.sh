#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# bench_watch_burst.sh [FILES [TOOL]]: FILES pictures (default 1000, 640 x 480 PPM) moved at
# once into a folder that `TOOL --watch` (default: the release build's velmora-batch) watches,
# beside the same files given to one ordinary run of TOOL as a reference. Prints, as medians of
# 3 rounds, the seconds from the burst to the last record and the peak resident memory of each,
# both with VELMORA_BENCH_JOBS workers (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-1000}
tool=$(realpath "${2:-build/release/batch/velmora-batch}")
jobs=${VELMORA_BENCH_JOBS:-3}  # workers of each, on a machine others share
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=
mkdir -p "$work/pool"
python3 - "$work/pool" "$files" <<'EOS'
import sys
w, h = 640, 480
data = b"P6\n%d %d\n255\n" % (w, h) + bytes((x * 7) % 256 for x in range(w * h * 3))
for i in range(int(sys.argv[2])):
    with open(f"{sys.argv[1]}/p{i:05d}.ppm", "wb") as f:
        f.write(data)
EOS

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }

watch_round() {  # prints "SECONDS KILOBYTES"
  rm -rf "$work/in" "$work/out" "$work/staged" && mkdir -p "$work/in" "$work/staged"
  cp "$work/pool"/*.ppm "$work/staged/"
  "$tool" -j "$jobs" --watch "$work/in" --watch-new -o "$work/out" --fit 320x320 --json >"$work/records" 2>"$work/err" &
  pid=$!
  until grep -q watching "$work/err"; do sleep 0.05; done
  local start peak
  start=$(now)
  mv "$work/staged"/*.ppm "$work/in/"  # one rename each, as a burst arrives
  while [ "$(wc -l <"$work/records")" -lt "$files" ]; do sleep 0.05; done
  local end
  end=$(now)
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=
  echo "$(echo "$end - $start" | bc) $peak"
}

run_round() {
  rm -rf "$work/out"
  local start end
  start=$(now)
  /usr/bin/time -f "%M" -o "$work/time" "$tool" -j "$jobs" --quiet -o "$work/out" --fit 320x320 "$work/pool"/*.ppm
  end=$(now)
  echo "$(echo "$end - $start" | bc) $(cat "$work/time")"
}

for _ in 1 2 3; do watch_round; done >"$work/watch"
for _ in 1 2 3; do run_round; done >"$work/run"
printf '%-32s %10s %12s\n' "$files pictures, 640 x 480" seconds "peak MB"
for kind in run watch; do
  s=$(cut -d' ' -f1 "$work/$kind" | median)
  m=$(cut -d' ' -f2 "$work/$kind" | median)
  printf '%-32s %10.2f %12.1f\n' "$([ $kind = run ] && echo 'one run of the files' || echo '--watch, the burst moved in')" "$s" "$(echo "$m / 1024" | bc -l)"
done
