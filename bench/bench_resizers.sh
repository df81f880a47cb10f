#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times velmora-batch against the resizers people use today, on a corpus of photo-like JPEG files
# of 12 megapixels, every file to exactly 800 x 600 at quality 75:
#   velmora-batch -j1 and -j2;
#   ImageMagick `convert IN -resize 800x600! -quality 75 OUT` per file, with one and two threads,
#   and single-threaded two files at a time; GraphicsMagick `gm convert` the same;
#   `vips resize IN OUT[Q=75] HSCALE --vscale VSCALE` (the scales that give exactly 800 x 600)
#   the same;
#   the codec floor: `djpeg` of each file plus `cjpeg -quality 75` of a ready 800 x 600 picture,
#   the time no resizer beats without decoding at a reduced scale.
# The methods alternate within each round (their order turning from round to round), and the
# table gives medians over the rounds (and the best round). Then the peak memory of velmora-batch with one and two
# workers. The machine may be shared: the load average is printed before and after.
#
# Settings (environment): VELMORA_BENCH_BUILD (build folder, default build/bench, configured
# Release), VELMORA_BENCH_CORPUS (default build/bench-corpus, made once and kept),
# BENCH_FILES (default 24), BENCH_ROUNDS (default 5), BENCH_SKIP_BUILD=1 to use the build as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${VELMORA_BENCH_BUILD:-build/bench}
corpus=${VELMORA_BENCH_CORPUS:-build/bench-corpus}
files=${BENCH_FILES:-24}
rounds=${BENCH_ROUNDS:-5}
out_w=800
out_h=600
src_w=4000
src_h=3000
quality=75
# The distribution's own programs, not wrappers found earlier on the PATH.
im_convert=/usr/bin/convert
gm=/usr/bin/gm
vips=/usr/bin/vips
vipsheader=/usr/bin/vipsheader

for tool in "$im_convert" "$gm" "$vips" "$vipsheader" /usr/bin/djpeg /usr/bin/cjpeg /usr/bin/time; do
  if [ ! -x "$tool" ]; then
    echo "bench_resizers: $tool is missing (bash scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=OFF \
    -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON >/dev/null
  cmake --build "$build_dir" --target velmora-batch bench_corpus -j2 >/dev/null
fi
batch=$build_dir/batch/velmora-batch

stamp=$corpus/.complete-$files-${src_w}x$src_h
if [ ! -f "$stamp" ]; then
  echo "making the corpus: $files files of ${src_w} x $src_h in $corpus"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  "$build_dir/bench/bench_corpus" "$corpus" "$files" "$src_w" "$src_h"
  touch "$stamp"
fi
inputs=()
for ((i = 0; i < files; i++)); do inputs+=("$corpus/$(printf 'photo%02d.jpg' "$i")"); done
ready=$corpus/ready-800x600.ppm
hscale=$(awk -v a="$out_w" -v b="$src_w" 'BEGIN { printf "%.17g", a / b }')
vscale=$(awk -v a="$out_h" -v b="$src_h" 'BEGIN { printf "%.17g", a / b }')

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One file: IN OUT_DIR.
one_floor() { /usr/bin/djpeg -outfile /dev/null "$1"; /usr/bin/cjpeg -quality "$quality" -outfile "$2/${1##*/}" "$ready"; }
one_im_1t() { "$im_convert" -limit thread 1 "$1" -resize "${out_w}x${out_h}!" -quality "$quality" "$2/${1##*/}"; }
one_im_2t() { "$im_convert" -limit thread 2 "$1" -resize "${out_w}x${out_h}!" -quality "$quality" "$2/${1##*/}"; }
one_gm_1t() { "$gm" convert -limit threads 1 "$1" -resize "${out_w}x${out_h}!" -quality "$quality" "$2/${1##*/}"; }
one_gm_2t() { "$gm" convert -limit threads 2 "$1" -resize "${out_w}x${out_h}!" -quality "$quality" "$2/${1##*/}"; }
one_vips_1t() { VIPS_CONCURRENCY=1 "$vips" resize "$1" "$2/${1##*/}[Q=$quality]" "$hscale" --vscale "$vscale"; }
one_vips_2t() { VIPS_CONCURRENCY=2 "$vips" resize "$1" "$2/${1##*/}[Q=$quality]" "$hscale" --vscale "$vscale"; }

# Every file, one after another, or two at a time (even and odd files in two processes).
each() { local f; for f in "${inputs[@]}"; do "$1" "$f" "$2"; done; }
two_at_a_time() {
  local fn=$1 out=$2 i
  (for ((i = 0; i < files; i += 2)); do "$fn" "${inputs[i]}" "$out"; done) &
  (for ((i = 1; i < files; i += 2)); do "$fn" "${inputs[i]}" "$out"; done) &
  wait
}

run_method() {
  local out=$2
  case $1 in
    velmora-j1) "$batch" --quiet -j 1 -q "$quality" -s "${out_w}x${out_h}" -o "$out" "${inputs[@]}" ;;
    velmora-j2) "$batch" --quiet -j 2 -q "$quality" -s "${out_w}x${out_h}" -o "$out" "${inputs[@]}" ;;
    floor) each one_floor "$out" ;;
    floor-x2) two_at_a_time one_floor "$out" ;;
    im-1t) each one_im_1t "$out" ;;
    im-2t) each one_im_2t "$out" ;;
    im-1t-x2) two_at_a_time one_im_1t "$out" ;;
    gm-1t) each one_gm_1t "$out" ;;
    gm-2t) each one_gm_2t "$out" ;;
    gm-1t-x2) two_at_a_time one_gm_1t "$out" ;;
    vips-1t) each one_vips_1t "$out" ;;
    vips-2t) each one_vips_2t "$out" ;;
    vips-1t-x2) two_at_a_time one_vips_1t "$out" ;;
  esac
}

methods=(floor velmora-j1 velmora-j2 im-1t im-2t im-1t-x2 gm-1t gm-2t gm-1t-x2 vips-1t vips-2t
         vips-1t-x2 floor-x2)
declare -A times

echo "load before: $(uptime)"
cat "${inputs[@]}" "$ready" >/dev/null  # the corpus in the page cache

for ((r = 0; r < rounds; r++)); do
  n=${#methods[@]}
  for ((k = 0; k < n; k++)); do
    m=${methods[(k + r) % n]}
    out=$work/$m
    rm -rf "$out"
    mkdir -p "$out"
    t0=$EPOCHREALTIME
    run_method "$m" "$out"
    t1=$EPOCHREALTIME
    times[$m]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }') "
    if [ "$r" -eq 0 ]; then
      size=$("$vipsheader" -f width "$out/photo00.jpg")x$("$vipsheader" -f height "$out/photo00.jpg")
      if [ "$size" != "${out_w}x${out_h}" ]; then
        echo "bench_resizers: $m wrote $size, not ${out_w}x${out_h}" >&2
        exit 1
      fi
    fi
  done
  echo "round $((r + 1)) of $rounds done"
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { tr ' ' '\n' | grep -v '^$' | sort -g | head -1; }
declare -A med low
for m in "${methods[@]}"; do
  med[$m]=$(echo "${times[$m]}" | median)
  low[$m]=$(echo "${times[$m]}" | best)
done

echo
echo "$files files of ${src_w} x $src_h to ${out_w} x $out_h, quality $quality; medians of $rounds rounds"
printf '%-12s %9s %9s %9s %9s %9s  %s\n' method "median s" "best s" "ms/file" "x floor" "files/s" \
  "all rounds (s)"
for m in "${methods[@]}"; do
  awk -v m="$m" -v t="${med[$m]}" -v b="${low[$m]}" -v f="${med[floor]}" -v n="$files" \
    -v all="${times[$m]}" \
    'BEGIN { printf "%-12s %9.3f %9.3f %9.1f %9.2f %9.2f  %s\n", m, t, b, 1000 * t / n, t / f, n / t, all }'
done

echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "velmora-j1 / floor:               $(ratio "${med[velmora-j1]}" "${med[floor]}")   (goal: at most 1.10)"
echo "im-1t / velmora-j1:               $(ratio "${med[im-1t]}" "${med[velmora-j1]}")   (goal: above 1; 3.3 expected)"
echo "gm-1t / velmora-j1:               $(ratio "${med[gm-1t]}" "${med[velmora-j1]}")"
echo "vips-1t / velmora-j1:             $(ratio "${med[vips-1t]}" "${med[velmora-j1]}")   (goal: above 1; 1.9 expected)"
echo "im-2t / velmora-j2:               $(ratio "${med[im-2t]}" "${med[velmora-j2]}")   (goal: above 1)"
echo "im-1t-x2 / velmora-j2:            $(ratio "${med[im-1t-x2]}" "${med[velmora-j2]}")   (goal: above 1)"
echo "gm-2t / velmora-j2:               $(ratio "${med[gm-2t]}" "${med[velmora-j2]}")"
echo "gm-1t-x2 / velmora-j2:            $(ratio "${med[gm-1t-x2]}" "${med[velmora-j2]}")"
echo "vips-2t / velmora-j2:             $(ratio "${med[vips-2t]}" "${med[velmora-j2]}")   (goal: above 1)"
echo "vips-1t-x2 / velmora-j2:          $(ratio "${med[vips-1t-x2]}" "${med[velmora-j2]}")   (goal: above 1)"
echo "throughput velmora-j2 / -j1:      $(ratio "${med[velmora-j1]}" "${med[velmora-j2]}")   (goal: at least 1.8)"
echo "throughput floor-x2 / floor:      $(ratio "${med[floor]}" "${med[floor-x2]}")   (what two cores give the codec alone)"
# A busy neighbour takes a core for whole rounds, which the two-worker figures feel most; the best
# rounds show what two free cores give.
echo "best rounds, velmora-j2 / -j1:    $(ratio "${low[velmora-j1]}" "${low[velmora-j2]}")"
echo "best rounds, floor-x2 / floor:    $(ratio "${low[floor]}" "${low[floor-x2]}")"

# Peak memory: the whole process with one worker, and what a second worker adds.
peak_kb() {
  rm -rf "$work/mem"
  /usr/bin/time -f %M -o "$work/rss" "$batch" --quiet -j "$1" -s "${out_w}x${out_h}" -o "$work/mem" "${inputs[@]}"
  cat "$work/rss"
}
rss1=$(peak_kb 1)
rss2=$(peak_kb 2)
echo
awk -v r1="$rss1" -v r2="$rss2" -v sw="$src_w" -v sh="$src_h" -v ow="$out_w" -v oh="$out_h" 'BEGIN {
  one = (sw * sh * 3 + ow * oh * 3) / 1024 / 1024
  printf "one decoded source + its output:  %.1f MiB; 1.3 times that: %.1f MiB\n", one, 1.3 * one
  printf "peak RSS, -j1 (whole process):     %.1f MiB (%.2f times)\n", r1 / 1024, r1 / 1024 / one
  printf "peak RSS, -j2 (whole process):     %.1f MiB; per worker %.1f MiB (%.2f times); the second worker adds %.1f MiB\n",
    r2 / 1024, r2 / 2048, r2 / 2048 / one, (r2 - r1) / 1024
}'
echo "load after: $(uptime)"
