#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times PNG photos to 800 x 600 (quality 75, one worker) against the PNG floor and vipsthumbnail:
# a corpus of 12-megapixel PNG files (photo-like RGB, and some with an alpha channel, written by
# ImageMagick from bench_corpus's photos, as most PNG photos are written: adaptive filters,
# many IDAT chunks, text chunks after the image data):
#   floor: libpng decoding each file alone (bench_png_floor) plus `cjpeg -quality 75` of a ready
#     800 x 600 picture, the time no resizer beats without decoding less;
#   velmora-batch -j1 of this build; with VELMORA_BENCH_BEFORE=PATH also another build's
#     velmora-batch (main's, say) in the same rounds, for a before and after from one run;
#   `vipsthumbnail -s 800x600!` with one thread.
# The methods alternate within each round (their order turning from round to round); the table
# gives medians over the rounds of the processor time (user + system, the figure to compare on a
# shared machine) and the wall time, and each method's processor time as a multiple of the floor.
#
# Settings (environment): VELMORA_BENCH_BUILD (build folder, default build/bench, configured
# Release), VELMORA_BENCH_PNGS (default build/bench-pngs, made once and kept), BENCH_FILES
# (default 6, every third with alpha), BENCH_ROUNDS (default 5), BENCH_SKIP_BUILD=1 to use the
# build as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

build_dir=${VELMORA_BENCH_BUILD:-build/bench}
corpus=${VELMORA_BENCH_PNGS:-build/bench-pngs}
files=${BENCH_FILES:-6}
rounds=${BENCH_ROUNDS:-5}
before=${VELMORA_BENCH_BEFORE:-}
quality=75
convert=/usr/bin/convert
vipsthumbnail=/usr/bin/vipsthumbnail

require bench_png_photos "$convert" "$vipsthumbnail" /usr/bin/cjpeg /usr/bin/time
build_targets "$build_dir" velmora-batch bench_corpus bench_png_floor
batch=$build_dir/batch/velmora-batch
floor_decoder=$build_dir/bench/bench_png_floor

stamp=$corpus/.complete-$files
if [ ! -f "$stamp" ]; then
  echo "making the corpus: $files PNG files of 4000 x 3000 in $corpus"
  rm -rf "$corpus"
  mkdir -p "$corpus/jpeg"
  "$build_dir/bench/bench_corpus" "$corpus/jpeg" "$files" 4000 3000
  for ((i = 0; i < files; i++)); do
    src=$corpus/jpeg/$(printf 'photo%02d.jpg' "$i")
    out=$corpus/$(printf 'photo%02d.png' "$i")
    if [ $((i % 3)) -eq 2 ]; then
      # An alpha channel that varies across the picture, as a cut-out photo's does.
      "$convert" "$src" \( +clone -colorspace gray -level 20%,80% \) -alpha off -compose copy_opacity -composite "$out"
    else
      "$convert" "$src" "$out"
    fi
  done
  cp "$corpus/jpeg/ready-800x600.ppm" "$corpus/ready-800x600.ppm"
  touch "$stamp"
fi
inputs=()
for ((i = 0; i < files; i++)); do inputs+=("$corpus/$(printf 'photo%02d.png' "$i")"); done
ready=$corpus/ready-800x600.ppm

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes the script of method $1, writing into folder $2, to $work/$1.sh.
script_of() {
  local q f
  {
    case $1 in
      floor)
        for f in "${inputs[@]}"; do
          printf '%q %q\n' "$floor_decoder" "$f"
          printf '%q -quality %q -outfile %q %q\n' /usr/bin/cjpeg "$quality" "$2/${f##*/}.jpg" "$ready"
        done ;;
      velmora | before)
        [ "$1" = velmora ] && q=$batch || q=$before
        printf '%q --quiet -j 1 -q %q -s 800x600 -o %q' "$q" "$quality" "$2"
        printf ' %q' "${inputs[@]}"
        echo ;;
      vipsthumbnail)
        printf 'VIPS_CONCURRENCY=1 %q -s %q -o %q' "$vipsthumbnail" '800x600!' "$2/%s.jpg[Q=$quality]"
        printf ' %q' "${inputs[@]}"
        echo ;;
    esac
  } >"$work/$1.sh"
}
methods=(floor velmora vipsthumbnail)
[ -n "$before" ] && methods+=(before)

declare -A wall cpu
echo "load before: $(uptime)"
cat "${inputs[@]}" >/dev/null  # the corpus in the page cache
for ((r = 0; r < rounds; r++)); do
  n=${#methods[@]}
  for ((k = 0; k < n; k++)); do
    m=${methods[(k + r) % n]}
    out=$work/$m
    rm -rf "$out"
    mkdir -p "$out"
    script_of "$m" "$out"
    /usr/bin/time -f '%e %U %S' -o "$work/time" bash "$work/$m.sh"
    read -r e u s <"$work/time"
    wall[$m]+="$e "
    cpu[$m]+="$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }') "
  done
  echo "round $((r + 1)) of $rounds done"
done
if [ -n "$before" ]; then
  for f in "$work"/velmora/*; do
    cmp -s "$f" "$work/before/${f##*/}" || echo "bench_png_photos: ${f##*/} differs from the other build's" >&2
  done
fi

declare -A mc mw
for m in "${methods[@]}"; do
  mc[$m]=$(echo "${cpu[$m]}" | median)
  mw[$m]=$(echo "${wall[$m]}" | median)
done
echo
echo "$files PNG files of 4000 x 3000 to 800 x 600, quality $quality, one worker; medians of $rounds rounds"
printf '%-14s %8s %8s %8s  %s\n' method "cpu s" "x floor" "wall s" "cpu s of every round"
for m in "${methods[@]}"; do
  awk -v m="$m" -v c="${mc[$m]}" -v f="${mc[floor]}" -v w="${mw[$m]}" -v all="${cpu[$m]}" \
    'BEGIN { printf "%-14s %8.2f %8.2f %8.2f  %s\n", m, c, c / f, w, all }'
done
echo
echo "velmora / floor (cpu):         $(ratio "${mc[velmora]}" "${mc[floor]}")   (goal: at most 0.55)"
echo "velmora / vipsthumbnail (cpu): $(ratio "${mc[velmora]}" "${mc[vipsthumbnail]}")"
if [ -n "$before" ]; then
  echo "before / floor (cpu):          $(ratio "${mc[before]}" "${mc[floor]}")"
  echo "velmora / before (cpu):        $(ratio "${mc[velmora]}" "${mc[before]}")"
fi
echo "load after: $(uptime)"
