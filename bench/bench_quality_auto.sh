#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What --quality auto gives against the fixed default: for JPEG, WebP, AVIF and JPEG XL, the
# total size of the outputs of the benchmark corpus fitted into 1600 x 1200 at -q 75 and at
# --quality auto, and the mean and largest distance (1 - SSIM) of each output from the same
# picture written losslessly (PNG). With VELMORA_BENCH_PHOTOS_DIR naming a folder of photos,
# those are measured at their own size as well (scikit-image's sample photos are a good set).
#
# Settings (environment): VELMORA_BENCH_BUILD (default build/bench), VELMORA_BENCH_INFO_PHOTOS
# (the corpus folder, default build/bench-info, made as bench_info.sh makes it), BENCH_FILES
# (default 8), BENCH_SKIP_BUILD=1 to use the build as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

build_dir=${VELMORA_BENCH_BUILD:-build/bench}
corpus=${VELMORA_BENCH_INFO_PHOTOS:-build/bench-info}
files=${BENCH_FILES:-8}
build_targets "$build_dir" velmora-batch bench_corpus bench_similarity
batch=$build_dir/batch/velmora-batch
similarity=$build_dir/bench/bench_similarity
if [ ! -f "$corpus/.complete-$files" ]; then
  rm -rf "$corpus" && mkdir -p "$corpus"
  "$build_dir/bench/bench_corpus" "$corpus" "$files" 6000 4000
  rm -f "$corpus"/*.ppm
  touch "$corpus/.complete-$files"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure SET SIZE_OPTION... : one table per set of inputs.
measure() {
  local set=$1 size=$2
  shift 2
  "$batch" $size --format png --name '{stem}.png' -o "$work/$set/ref" "$@"
  printf '%-8s %-6s %12s %10s %10s\n' "$set" format "bytes" "mean_dist" "max_dist"
  for format in jpeg webp avif jxl; do
    for q in 75 auto; do
      local out=$work/$set/$format-$q
      "$batch" $size --format "$format" -q "$q" --name '{stem}.{ext}' -o "$out" "$@"
      local bytes dists
      bytes=$(du -cb "$out"/* | tail -1 | cut -f1)
      dists=$(for f in "$work/$set/ref"/*.png; do
        s=$(basename "$f" .png)
        "$similarity" "$f" "$out/$s".* | head -1 | cut -d' ' -f2
      done)
      printf '%-8s %-6s %12s %10s %10s\n' "" "$format q$q" "$bytes" \
        "$(echo "$dists" | awk '{ s += $1 } END { printf "%.4f", s / NR }')" \
        "$(echo "$dists" | sort -g | tail -1)"
    done
  done
}
measure corpus "--fit 1600x1200" "$corpus"/*.jpg
if [ -n "${VELMORA_BENCH_PHOTOS_DIR:-}" ]; then
  measure photos "-p 100" "$VELMORA_BENCH_PHOTOS_DIR"/*
fi
