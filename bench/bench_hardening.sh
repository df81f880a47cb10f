#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What Debian's hardening flags (dpkg-buildflags: stack protector, fortified functions, relro and
# bind-now; VELMORA_HARDENING) cost velmora-batch: the same job run by a build with them and a
# build without, in turn within each round, over the photo corpus of bench_photos.sh (12 JPEG
# files of 4000 x 3000): every file to exactly 800 x 600, one worker, the full-size decode
# (--exact) and the tool's default, and the same files written as PNG. Medians over the rounds of
# the processor time (user + system) and the wall time, and their ratios (hardened / plain).
#
# Settings (environment): BENCH_HARDENED (build folder, default build/bench, configured
# Release), BENCH_PLAIN (default build/bench-plain, the same with -DVELMORA_HARDENING=OFF),
# VELMORA_BENCH_PHOTOS (default build/bench-photos, made once and kept), BENCH_FILES (default 12),
# BENCH_ROUNDS (default 5), BENCH_SKIP_BUILD=1 to use the builds as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

hardened=${BENCH_HARDENED:-build/bench}
plain=${BENCH_PLAIN:-build/bench-plain}
corpus=${VELMORA_BENCH_PHOTOS:-build/bench-photos}
files=${BENCH_FILES:-12}
rounds=${BENCH_ROUNDS:-5}

if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
  for build in "$hardened" "$plain"; do
    harden=ON
    [ "$build" = "$plain" ] && harden=OFF
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=OFF -DVELMORA_TESTS=ON \
      -DVELMORA_BENCH=ON "-DVELMORA_HARDENING=$harden" >/dev/null
    cmake --build "$build" --target velmora-batch velmora-raw-decode bench_corpus -j2 >/dev/null
  done
fi
require bench_hardening "$hardened/batch/velmora-batch" "$plain/batch/velmora-batch" /usr/bin/time
# The two builds differ in the flags, or the figures say nothing.
if ! readelf -d "$hardened/batch/velmora-batch" | grep -q BIND_NOW; then
  echo "bench_hardening: $hardened was built without the hardening flags" >&2; exit 1
fi
if readelf -d "$plain/batch/velmora-batch" | grep -q BIND_NOW; then
  echo "bench_hardening: $plain was built with the hardening flags" >&2; exit 1
fi

if [ ! -f "$corpus/plain/photo00.jpg" ]; then
  corpus_tool=$hardened/bench/bench_corpus
  require bench_hardening "$corpus_tool"
  mkdir -p "$corpus/plain"
  "$corpus_tool" "$corpus/plain" "$files" 4000 3000
fi
photos=()
for ((i = 0; i < files; i++)); do photos+=("$(printf '%s/plain/photo%02d.jpg' "$corpus" "$i")"); done
require bench_hardening "${photos[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "${photos[@]}" >/dev/null  # the corpus in the page cache

jobs=(exact fast png)
options_of() {
  case $1 in
    exact) echo "--exact" ;;
    fast) echo "" ;;
    png) echo "--exact --format png" ;;
  esac
}
declare -A cpu wall
echo "load before: $(uptime)"
for ((r = 0; r < rounds; r++)); do
  for job in "${jobs[@]}"; do
    # The two builds in turn, the first of them changing from round to round.
    order=(hardened plain)
    [ $((r % 2)) -eq 1 ] && order=(plain hardened)
    for which in "${order[@]}"; do
      build=$hardened
      [ "$which" = plain ] && build=$plain
      out=$work/out
      rm -rf "$out"
      # shellcheck disable=SC2046
      /usr/bin/time -f '%e %U %S' -o "$work/time" "$build/batch/velmora-batch" --quiet -j 1 \
        $(options_of "$job") -s 800x600 -o "$out" "${photos[@]}"
      read -r e u s <"$work/time"
      wall[$job.$which]+="$e "
      cpu[$job.$which]+="$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }') "
    done
  done
  echo "round $((r + 1)) of $rounds done"
done

echo
echo "$files files of 4000 x 3000 to 800 x 600, one worker; medians of $rounds rounds"
printf '%-7s %14s %14s %12s %12s %10s %10s\n' job "hardened CPU" "plain CPU" "hardened wall" "plain wall" "CPU h/p" "wall h/p"
for job in "${jobs[@]}"; do
  hc=$(median <<<"${cpu[$job.hardened]}") pc=$(median <<<"${cpu[$job.plain]}")
  hw=$(median <<<"${wall[$job.hardened]}") pw=$(median <<<"${wall[$job.plain]}")
  printf '%-7s %14.2f %14.2f %12.2f %12.2f %10s %10s\n' "$job" "$hc" "$pc" "$hw" "$pw" "$(ratio "$hc" "$pc")" "$(ratio "$hw" "$pw")"
done
echo "load after: $(uptime)"
