#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times a 12-megapixel HEIC photo laid out as phones write it (a grid of 8 x 6 HEVC tiles of
# 512 x 512, 4032 x 3024 shown; made here with ImageMagick, heif-enc and make_heic_grid.py) to
# 800 x 600 at quality 75, on four processors (taskset):
#   one file: velmora-batch of this build, and with VELMORA_BENCH_BEFORE=PATH another build's in
#     the same rounds, and vipsthumbnail with one thread;
#   many files: the same photo eight times in one run (each file on a thread of its own), the
#     same builds.
# The methods alternate within each round (their order turning from round to round); the table
# gives medians over the rounds of the wall time and of the processor time (user + system).
#
# Settings (environment): VELMORA_BENCH_BUILD (build folder, default build/bench, configured
# Release), VELMORA_BENCH_HEIC (default build/bench-heic, made once and kept), BENCH_ROUNDS
# (default 5), BENCH_CPUS (default 0-3), BENCH_SKIP_BUILD=1 to use the build as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

build_dir=${VELMORA_BENCH_BUILD:-build/bench}
corpus=${VELMORA_BENCH_HEIC:-build/bench-heic}
rounds=${BENCH_ROUNDS:-5}
cpus=${BENCH_CPUS:-0-3}
before=${VELMORA_BENCH_BEFORE:-}
convert=/usr/bin/convert
heif_enc=/usr/bin/heif-enc
vipsthumbnail=/usr/bin/vipsthumbnail

require bench_heic_grid "$convert" "$heif_enc" "$vipsthumbnail" /usr/bin/taskset /usr/bin/time
build_targets "$build_dir" velmora-batch bench_corpus
batch=$build_dir/batch/velmora-batch

grid=$corpus/grid.heic
if [ ! -f "$corpus/.complete" ]; then
  echo "making the grid in $corpus"
  rm -rf "$corpus"
  mkdir -p "$corpus/tiles"
  "$build_dir/bench/bench_corpus" "$corpus/tiles" 1 4032 3024
  "$convert" "$corpus/tiles/photo00.jpg" -crop 512x512 +repage -background black -extent 512x512 \
    "$corpus/tiles/tile_%02d.png"
  for t in "$corpus"/tiles/tile_*.png; do "$heif_enc" -q 50 -o "${t%.png}.heic" "$t" >/dev/null; done
  python3 bench/make_heic_grid.py "$grid" 4032 3024 8 6 "$corpus"/tiles/tile_*.heic
  mkdir -p "$corpus/many"
  for i in 0 1 2 3 4 5 6 7; do cp "$grid" "$corpus/many/photo$i.heic"; done
  touch "$corpus/.complete"
fi
many=("$corpus"/many/*.heic)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sets cmd to method $1's command writing into folder $2.
command_of() {
  case $1 in
    one) cmd=("$batch" --quiet -q 75 -s 800x600 -o "$2" "$grid") ;;
    one-before) cmd=("$before" --quiet -q 75 -s 800x600 -o "$2" "$grid") ;;
    one-vips) cmd=(env VIPS_CONCURRENCY=1 "$vipsthumbnail" -s '800x600!' -o "$2/%s.jpg[Q=75]" "$grid") ;;
    many) cmd=("$batch" --quiet -q 75 -s 800x600 -o "$2" "${many[@]}") ;;
    many-before) cmd=("$before" --quiet -q 75 -s 800x600 -o "$2" "${many[@]}") ;;
  esac
}
methods=(one one-vips many)
[ -n "$before" ] && methods+=(one-before many-before)

declare -A wall cpu
echo "load before: $(uptime)"
cat "$grid" >/dev/null
for ((r = 0; r < rounds; r++)); do
  n=${#methods[@]}
  for ((k = 0; k < n; k++)); do
    m=${methods[(k + r) % n]}
    out=$work/$m
    rm -rf "$out"
    mkdir -p "$out"
    command_of "$m" "$out"
    /usr/bin/time -f '%e %U %S' -o "$work/time" /usr/bin/taskset -c "$cpus" "${cmd[@]}"
    read -r e u s <"$work/time"
    wall[$m]+="$e "
    cpu[$m]+="$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }') "
  done
  echo "round $((r + 1)) of $rounds done"
done
if [ -n "$before" ]; then
  cmp -s "$work/one/grid.heic" "$work/one-before/grid.heic" || echo "bench_heic_grid: the builds wrote different files" >&2
fi

declare -A mc mw
for m in "${methods[@]}"; do
  mc[$m]=$(echo "${cpu[$m]}" | median)
  mw[$m]=$(echo "${wall[$m]}" | median)
done
echo
echo "HEIC grid 4032 x 3024 (8 x 6 tiles of 512 x 512) to 800 x 600 on processors $cpus; medians of $rounds rounds"
printf '%-12s %8s %8s  %s\n' method "wall s" "cpu s" "wall s of every round"
for m in "${methods[@]}"; do
  printf '%-12s %8.2f %8.2f  %s\n' "$m" "${mw[$m]}" "${mc[$m]}" "${wall[$m]}"
done
echo
echo "one / one-vips (cpu):       $(ratio "${mc[one]}" "${mc[one-vips]}")"
if [ -n "$before" ]; then
  echo "one / one-before (wall):    $(ratio "${mw[one]}" "${mw[one-before]}")   (goal: at most 0.35)"
  echo "one / one-before (cpu):     $(ratio "${mc[one]}" "${mc[one-before]}")   (goal: at most 1.15)"
  echo "many / many-before (cpu):   $(ratio "${mc[many]}" "${mc[many-before]}")"
  echo "many / many-before (wall):  $(ratio "${mw[many]}" "${mw[many-before]}")"
fi
echo "load after: $(uptime)"
