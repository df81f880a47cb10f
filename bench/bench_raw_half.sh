#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A camera raw file made much smaller: velmora-batch developing it at half size (its default when
# half the sensor still holds twice the output) against --exact (the full development), in one
# run, alternating, on a 12-megapixel DNG (4000 x 3000 Bayer mosaic) to 800 x 600. Medians of the
# CPU time (user + system) and of the peak memory of each process, their ratios, and the PSNR of
# the half-size output against the full one (ImageMagick's compare).
#
# Settings (environment): VELMORA_BENCH_BUILD (default build/bench, configured Release),
# VELMORA_BENCH_CORPUS (default build/bench-corpus-raw, made once and kept), BENCH_ROUNDS
# (default 5), BENCH_SKIP_BUILD=1 to use the build as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${VELMORA_BENCH_BUILD:-build/bench}
corpus=${VELMORA_BENCH_CORPUS:-build/bench-corpus-raw}
rounds=${BENCH_ROUNDS:-5}
compare=/usr/bin/compare

for tool in "$compare" /usr/bin/time; do
  if [ ! -x "$tool" ]; then
    echo "bench_raw_half: $tool is missing (bash scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=OFF \
    -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON >/dev/null
  cmake --build "$build_dir" --target velmora-batch bench_new_decoders -j2 >/dev/null
fi
batch=$build_dir/batch/velmora-batch

if [ ! -f "$corpus/raw.dng" ]; then
  mkdir -p "$corpus"
  "$build_dir/bench/bench_new_decoders" --make "$corpus"
fi
input=$corpus/raw.dng

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A cpu peak
methods=(half exact)
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < 2; k++)); do
    m=${methods[(k + r) % 2]}
    extra=()
    if [ "$m" = exact ]; then extra=(--exact); fi
    rm -rf "$work/$m"
    /usr/bin/time -f '%U %S %M' -o "$work/time" \
      "$batch" --quiet -j 1 "${extra[@]}" -s 800x600 -o "$work/$m" "$input"
    read -r u s kb <"$work/time"
    cpu[$m]+="$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }') "
    peak[$m]+="$kb "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# compare prints the PSNR on standard error and exits 1 when the pictures differ; the outputs
# keep the input's name, so their format is named.
psnr=$("$compare" -metric PSNR "jpg:$work/half/raw.dng" "jpg:$work/exact/raw.dng" null: 2>&1 || true)

echo "4000 x 3000 DNG to 800 x 600, medians of $rounds rounds"
for m in "${methods[@]}"; do
  awk -v m="$m" -v c="$(echo "${cpu[$m]}" | median)" -v p="$(echo "${peak[$m]}" | median)" \
    -v all="${cpu[$m]}" 'BEGIN { printf "%-6s cpu %6.2f s  peak %7.1f MiB  (cpu of every round: %s)\n", m, c, p / 1024, all }'
done
awk -v a="$(echo "${cpu[half]}" | median)" -v b="$(echo "${cpu[exact]}" | median)" \
  -v pa="$(echo "${peak[half]}" | median)" -v pb="$(echo "${peak[exact]}" | median)" \
  'BEGIN { printf "half / exact: cpu %.2f, peak memory %.2f\n", a / b, pa / pb }'
echo "PSNR of the half-size output against the full one: $psnr dB"
