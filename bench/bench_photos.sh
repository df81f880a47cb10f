#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times the whole photo job against vipsthumbnail, which also turns photos upright and converts
# them to sRGB: a corpus of photo-like JPEG files of 12 megapixels, most with EXIF orientation 6,
# some 3 and 8, each embedding the Adobe RGB profile of Debian's icc-profiles-free, every file to
# exactly 800 x 600 at quality 75:
#   velmora-batch -j1 (with --exact when the tool has it: the full-size decode), and without it
#   (velmora-fast: the tool's default, a reduced-scale decode for the smaller output);
#   `vipsthumbnail -s 800x600! --export-profile srgb` with one thread, all files in one call;
#   and, for what the photo steps cost in the whole job, velmora-batch -j1 on the same pictures
#   without orientation or profile (and vipsthumbnail on those too).
# The methods alternate within each round (their order turning from round to round); the table
# gives medians over the rounds of the wall time and of the processor time (user + system, from
# /usr/bin/time), since the machine may be shared: the load average is printed before and after.
#
# Settings (environment): VELMORA_BENCH_BUILD (build folder, default build/bench, configured
# Release), VELMORA_BENCH_PHOTOS (default build/bench-photos, made once and kept), BENCH_FILES
# (default 12), BENCH_ROUNDS (default 5), BENCH_SKIP_BUILD=1 to use the build as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

build_dir=${VELMORA_BENCH_BUILD:-build/bench}
corpus=${VELMORA_BENCH_PHOTOS:-build/bench-photos}
files=${BENCH_FILES:-12}
rounds=${BENCH_ROUNDS:-5}
out_w=800
out_h=600
quality=75
profile=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc
# The distribution's own programs, not wrappers found earlier on the PATH.
vipsthumbnail=/usr/bin/vipsthumbnail
vipsheader=/usr/bin/vipsheader
exiftool=/usr/bin/exiftool

require bench_photos "$vipsthumbnail" "$vipsheader" "$exiftool" /usr/bin/time "$profile"
build_targets "$build_dir" velmora-batch bench_corpus
batch=$build_dir/batch/velmora-batch
# The full-size decode: the tool's default, unless it decodes at a reduced scale by default.
exact=()
if "$batch" --help | grep -q -- '--exact'; then exact=(--exact); fi

# The orientation of photo I: mostly 6 (a phone held upright), every fourth 3, every fourth 8.
orientation_of() { case $(($1 % 4)) in 1) echo 3 ;; 3) echo 8 ;; *) echo 6 ;; esac; }

stamp=$corpus/.complete-$files
if [ ! -f "$stamp" ]; then
  echo "making the corpus: $files files of 4000 x 3000 in $corpus/plain and $corpus/photos"
  rm -rf "$corpus"
  mkdir -p "$corpus/plain" "$corpus/photos"
  "$build_dir/bench/bench_corpus" "$corpus/plain" "$files" 4000 3000
  rm -f "$corpus/plain/ready-800x600.ppm"
  for ((i = 0; i < files; i++)); do
    name=$(printf 'photo%02d.jpg' "$i")
    "$exiftool" -q -o "$corpus/photos/$name" -n "-Orientation=$(orientation_of "$i")" \
      "-ICC_Profile<=$profile" "$corpus/plain/$name"
  done
  touch "$stamp"
fi
plain=() photos=()
for ((i = 0; i < files; i++)); do
  name=$(printf 'photo%02d.jpg' "$i")
  plain+=("$corpus/plain/$name")
  photos+=("$corpus/photos/$name")
  # The photos are what they claim to be.
  if [ "$("$exiftool" -s3 -n -Orientation "$corpus/photos/$name")" != "$(orientation_of "$i")" ] ||
     [ -z "$("$exiftool" -s3 -ICC_Profile:ProfileDescription "$corpus/photos/$name")" ]; then
    echo "bench_photos: $corpus/photos/$name lacks its orientation or profile" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sets cmd to the command of method $1 writing into folder $2.
command_of() {
  local vips=(env VIPS_CONCURRENCY=1 "$vipsthumbnail" -s "${out_w}x${out_h}!" --export-profile srgb
              -o "$2/%s.jpg[Q=$quality]")
  case $1 in
    velmora-photos) cmd=("$batch" --quiet -j 1 "${exact[@]}" -q "$quality" -s "${out_w}x${out_h}" -o "$2" "${photos[@]}") ;;
    velmora-plain) cmd=("$batch" --quiet -j 1 "${exact[@]}" -q "$quality" -s "${out_w}x${out_h}" -o "$2" "${plain[@]}") ;;
    velmora-fast) cmd=("$batch" --quiet -j 1 -q "$quality" -s "${out_w}x${out_h}" -o "$2" "${photos[@]}") ;;
    vips-photos) cmd=("${vips[@]}" "${photos[@]}") ;;
    vips-plain) cmd=("${vips[@]}" "${plain[@]}") ;;
  esac
}

methods=(velmora-photos vips-photos velmora-plain vips-plain)
# The tool's own default, where it decodes JPEG at a reduced scale for a smaller output.
if [ ${#exact[@]} -gt 0 ]; then methods+=(velmora-fast); fi
declare -A wall cpu

echo "load before: $(uptime)"
cat "${plain[@]}" "${photos[@]}" >/dev/null  # the corpus in the page cache

for ((r = 0; r < rounds; r++)); do
  n=${#methods[@]}
  for ((k = 0; k < n; k++)); do
    m=${methods[(k + r) % n]}
    out=$work/$m
    rm -rf "$out"
    mkdir -p "$out"
    command_of "$m" "$out"
    /usr/bin/time -f '%e %U %S' -o "$work/time" "${cmd[@]}"
    read -r e u s <"$work/time"
    wall[$m]+="$e "
    cpu[$m]+="$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }') "
    if [ "$r" -eq 0 ]; then
      size=$("$vipsheader" -f width "$out/photo00.jpg")x$("$vipsheader" -f height "$out/photo00.jpg")
      if [ "$size" != "${out_w}x${out_h}" ]; then
        echo "bench_photos: $m wrote $size, not ${out_w}x${out_h}" >&2
        exit 1
      fi
    fi
  done
  echo "round $((r + 1)) of $rounds done"
done

declare -A mw mc
for m in "${methods[@]}"; do
  mw[$m]=$(echo "${wall[$m]}" | median)
  mc[$m]=$(echo "${cpu[$m]}" | median)
done

echo
echo "$files files of 4000 x 3000 to ${out_w} x $out_h, quality $quality; medians of $rounds rounds"
echo "velmora-batch ${exact[*]:-(its default decode)}"
printf '%-15s %8s %8s %12s  %s\n' method "wall s" "CPU s" "CPU ms/file" "CPU s of every round"
for m in "${methods[@]}"; do
  awk -v m="$m" -v w="${mw[$m]}" -v c="${mc[$m]}" -v n="$files" -v all="${cpu[$m]}" \
    'BEGIN { printf "%-15s %8.2f %8.2f %12.0f  %s\n", m, w, c, 1000 * c / n, all }'
done
echo
echo "vips-photos / velmora-photos:     CPU $(ratio "${mc[vips-photos]}" "${mc[velmora-photos]}"), wall $(ratio "${mw[vips-photos]}" "${mw[velmora-photos]}")   (above 1: velmora-batch faster)"
if [ -n "${mc[velmora-fast]:-}" ]; then
  echo "vips-photos / velmora-fast:       CPU $(ratio "${mc[vips-photos]}" "${mc[velmora-fast]}"), wall $(ratio "${mw[vips-photos]}" "${mw[velmora-fast]}")   (velmora-batch's default decode)"
fi
echo "velmora-photos / velmora-plain:   CPU $(ratio "${mc[velmora-photos]}" "${mc[velmora-plain]}"), wall $(ratio "${mw[velmora-photos]}" "${mw[velmora-plain]}")   (what turning and converting add to the whole job)"
echo "vips-photos / vips-plain:         CPU $(ratio "${mc[vips-photos]}" "${mc[vips-plain]}"), wall $(ratio "${mw[vips-photos]}" "${mw[vips-plain]}")"
echo "load after: $(uptime)"
