#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Decoding only what the output needs, timed on photos: a corpus of photo-like JPEG files of 12 and
# 24 megapixels (half of each), every file to exactly 800 x 600 at quality 75, by
#   velmora-batch -j1 (reduced-scale decoding, its default), -j1 --exact (the full-size decode,
#   the window's bytes) and -j2 (two workers);
#   vipsthumbnail --size 800x600! (its shrink-on-load decodes JPEG at a reduced scale too), one
#   thread, one process for all files;
#   the codec floor: `djpeg` of each file at full size plus `cjpeg -quality 75` of a ready
#   800 x 600 picture, which no resizer that decodes the whole picture beats.
# The methods alternate within each round (their order turning from round to round). Each run is
# timed by /usr/bin/time: wall time, CPU time (user + system, its children included) and the
# peak memory of its largest process. The machine is shared, so the ratios to the floor use CPU
# time; the gain of a second worker can only be read from wall time, which a busy neighbour
# disturbs (the best rounds are printed beside the medians). The load average is printed before
# and after.
#
# Settings (environment): VELMORA_BENCH_BUILD (build folder, default build/bench, configured
# Release), VELMORA_BENCH_CORPUS (default build/bench-corpus-photos, made once and kept),
# BENCH_FILES (files of each size, default 8), BENCH_ROUNDS (default 5), BENCH_SKIP_BUILD=1 to
# use the build as it is, BENCH_BASELINE=PATH to time another build's velmora-batch -j1 (with its
# own defaults) in the same rounds, as "baseline".
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${VELMORA_BENCH_BUILD:-build/bench}
corpus=${VELMORA_BENCH_CORPUS:-build/bench-corpus-photos}
files=${BENCH_FILES:-8}
rounds=${BENCH_ROUNDS:-5}
out_w=800
out_h=600
quality=75
vipsthumbnail=/usr/bin/vipsthumbnail
vipsheader=/usr/bin/vipsheader

for tool in "$vipsthumbnail" "$vipsheader" /usr/bin/djpeg /usr/bin/cjpeg /usr/bin/time; do
  if [ ! -x "$tool" ]; then
    echo "bench_fast_decode: $tool is missing (bash scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=OFF \
    -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON >/dev/null
  cmake --build "$build_dir" --target velmora-batch bench_corpus -j2 >/dev/null
fi
batch=$build_dir/batch/velmora-batch

# Two sizes, each made by bench_corpus in a folder of its own; the inputs are links with names
# that say the size, since one run writes every output into one folder.
sizes=("12:4000:3000" "24:6000:4000")
inputs=()
for s in "${sizes[@]}"; do
  IFS=: read -r mp w h <<<"$s"
  dir=$corpus/$mp
  stamp=$dir/.complete-$files-${w}x$h
  if [ ! -f "$stamp" ]; then
    echo "making the corpus: $files files of $w x $h in $dir"
    rm -rf "$dir"
    mkdir -p "$dir"
    "$build_dir/bench/bench_corpus" "$dir" "$files" "$w" "$h"
    touch "$stamp"
  fi
  mkdir -p "$corpus/all"
  for ((i = 0; i < files; i++)); do
    link=$corpus/all/$(printf 'photo%s_%02d.jpg' "$mp" "$i")
    ln -f "$dir/$(printf 'photo%02d.jpg' "$i")" "$link"
    inputs+=("$link")
  done
done
ready=$corpus/12/ready-800x600.ppm
count=${#inputs[@]}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

one_floor() { /usr/bin/djpeg -outfile /dev/null "$1"; /usr/bin/cjpeg -quality "$quality" -outfile "$2/${1##*/}" "$ready"; }

run_method() {
  local out=$2 f
  case $1 in
    velmora-j1) "$batch" --quiet -j 1 -q "$quality" -s "${out_w}x${out_h}" -o "$out" "${inputs[@]}" ;;
    velmora-exact) "$batch" --quiet --exact -j 1 -q "$quality" -s "${out_w}x${out_h}" -o "$out" "${inputs[@]}" ;;
    velmora-j2) "$batch" --quiet -j 2 -q "$quality" -s "${out_w}x${out_h}" -o "$out" "${inputs[@]}" ;;
    vipsthumbnail)
      VIPS_CONCURRENCY=1 "$vipsthumbnail" --size "${out_w}x${out_h}!" -o "$out/%s.jpg[Q=$quality]" \
        "${inputs[@]}" ;;
    baseline) "$baseline" --quiet -j 1 -q "$quality" -s "${out_w}x${out_h}" -o "$out" "${inputs[@]}" ;;
    floor) for f in "${inputs[@]}"; do one_floor "$f" "$out"; done ;;
  esac
}
export -f one_floor run_method
baseline=${BENCH_BASELINE:-}
export batch baseline quality out_w out_h vipsthumbnail ready

methods=(floor velmora-j1 velmora-exact velmora-j2 vipsthumbnail)
if [ -n "$baseline" ]; then methods+=(baseline); fi
declare -A wall cpu peak

echo "load before: $(uptime)"
cat "${inputs[@]}" "$ready" >/dev/null  # the corpus in the page cache

for ((r = 0; r < rounds; r++)); do
  n=${#methods[@]}
  for ((k = 0; k < n; k++)); do
    m=${methods[(k + r) % n]}
    out=$work/$m
    rm -rf "$out"
    mkdir -p "$out"
    # The inputs go as arguments, since an array cannot be exported to the child shell.
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" \
      bash -c 'inputs=("${@:2}"); run_method "$0" "$1"' "$m" "$out" "${inputs[@]}"
    read -r e u s kb <"$work/time"
    wall[$m]+="$e "
    cpu[$m]+="$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }') "
    peak[$m]+="$kb "
    if [ "$r" -eq 0 ]; then
      for f in "${inputs[0]}" "${inputs[count - 1]}"; do
        written=$out/${f##*/}
        size=$("$vipsheader" -f width "$written")x$("$vipsheader" -f height "$written")
        if [ "$size" != "${out_w}x${out_h}" ]; then
          echo "bench_fast_decode: $m wrote $size, not ${out_w}x${out_h}" >&2
          exit 1
        fi
      done
    fi
  done
  echo "round $((r + 1)) of $rounds done"
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { tr ' ' '\n' | grep -v '^$' | sort -g | head -1; }
declare -A med_wall med_cpu best_wall med_peak
for m in "${methods[@]}"; do
  med_wall[$m]=$(echo "${wall[$m]}" | median)
  best_wall[$m]=$(echo "${wall[$m]}" | best)
  med_cpu[$m]=$(echo "${cpu[$m]}" | median)
  med_peak[$m]=$(echo "${peak[$m]}" | median)
done

echo
echo "$count files ($files of 4000 x 3000, $files of 6000 x 4000) to ${out_w} x $out_h, quality $quality;" \
  "medians of $rounds rounds"
printf '%-14s %8s %8s %8s %9s %9s  %s\n' method "cpu s" "x floor" "wall s" "best wall" "peak MiB" \
  "cpu of every round (s)"
for m in "${methods[@]}"; do
  awk -v m="$m" -v c="${med_cpu[$m]}" -v f="${med_cpu[floor]}" -v w="${med_wall[$m]}" \
    -v b="${best_wall[$m]}" -v p="${med_peak[$m]}" -v all="${cpu[$m]}" \
    'BEGIN { printf "%-14s %8.2f %8.2f %8.2f %9.2f %9.1f  %s\n", m, c, c / f, w, b, p / 1024, all }'
done

echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "velmora-j1 / floor (cpu):         $(ratio "${med_cpu[velmora-j1]}" "${med_cpu[floor]}")   (goal: at most 0.75)"
echo "velmora-exact / floor (cpu):      $(ratio "${med_cpu[velmora-exact]}" "${med_cpu[floor]}")   (goal: at most 1.05)"
echo "vipsthumbnail / velmora-j1 (cpu): $(ratio "${med_cpu[vipsthumbnail]}" "${med_cpu[velmora-j1]}")   (goal: at least 1.4)"
echo "velmora-exact / velmora-j1 (cpu): $(ratio "${med_cpu[velmora-exact]}" "${med_cpu[velmora-j1]}")"
echo "velmora-j1 / floor (wall):        $(ratio "${med_wall[velmora-j1]}" "${med_wall[floor]}")"
echo "vipsthumbnail / velmora-j1 (wall): $(ratio "${med_wall[vipsthumbnail]}" "${med_wall[velmora-j1]}")"
if [ -n "$baseline" ]; then
  echo "baseline / floor (cpu):           $(ratio "${med_cpu[baseline]}" "${med_cpu[floor]}")"
  echo "baseline / velmora-j1 (cpu):      $(ratio "${med_cpu[baseline]}" "${med_cpu[velmora-j1]}")"
fi
echo "throughput -j2 / -j1 (wall):      $(ratio "${med_wall[velmora-j1]}" "${med_wall[velmora-j2]}")   (goal: at least 1.85)"
echo "best rounds, -j2 / -j1 (wall):    $(ratio "${best_wall[velmora-j1]}" "${best_wall[velmora-j2]}")"
awk -v f="${med_peak[velmora-j1]}" -v e="${med_peak[velmora-exact]}" -v t="${med_peak[velmora-j2]}" 'BEGIN {
  printf "peak memory, -j1: %.1f MiB, --exact -j1: %.1f MiB: %.2f of the exact path (goal: at most 0.5)\n",
    f / 1024, e / 1024, f / e
  printf "peak memory, -j2: %.1f MiB, %.1f MiB a worker\n", t / 1024, t / 2048
}'
echo "load after: $(uptime)"
