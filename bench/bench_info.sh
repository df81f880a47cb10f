#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times what a header read spares: `velmora-batch --info`, a `--dry-run` and a `--dry-run` whose
# names hold the size written ({w}, {h}) over photos of 24 megapixels, against `vipsheader` over
# the same files and against the real run to 800 x 600, all in one call each. With
# VELMORA_BENCH_BEFORE naming another build of the tool, its figures stand beside this build's.
# The methods alternate within each round; the table gives medians over the rounds of the wall
# time and of the processor time (user + system, from /usr/bin/time).
#
# Settings (environment): VELMORA_BENCH_BUILD (default build/bench), VELMORA_BENCH_INFO_PHOTOS
# (default build/bench-info, made once and kept), BENCH_FILES (default 12), BENCH_ROUNDS
# (default 5), BENCH_SKIP_BUILD=1 to use the build as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

build_dir=${VELMORA_BENCH_BUILD:-build/bench}
corpus=${VELMORA_BENCH_INFO_PHOTOS:-build/bench-info}
files=${BENCH_FILES:-12}
rounds=${BENCH_ROUNDS:-5}
before=${VELMORA_BENCH_BEFORE:-}
vipsheader=/usr/bin/vipsheader
require bench_info "$vipsheader" /usr/bin/time
build_targets "$build_dir" velmora-batch bench_corpus
batch=$build_dir/batch/velmora-batch

stamp=$corpus/.complete-$files
if [ ! -f "$stamp" ]; then
  echo "making the corpus: $files files of 6000 x 4000 in $corpus"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  "$build_dir/bench/bench_corpus" "$corpus" "$files" 6000 4000
  rm -f "$corpus"/*.ppm
  touch "$stamp"
fi
photos=("$corpus"/*.jpg)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

methods=(vipsheader info dry-run dry-run-w run)
[ -n "$before" ] && methods+=(before-info before-dry-run-w before-run)
# Sets cmd to method $1's command.
command_of() {
  local tool=$batch m=$1
  case $m in before-*) tool=$before; m=${m#before-} ;; esac
  case $m in
    vipsheader) cmd=("$vipsheader" "${photos[@]}") ;;
    info) cmd=("$tool" -j1 --info "${photos[@]}") ;;
    dry-run) cmd=("$tool" -j1 --dry-run --fit 800x800 -o "$work/out" "${photos[@]}") ;;
    dry-run-w) cmd=("$tool" -j1 --dry-run --fit 800x800 --name '{stem}_{w}x{h}.jpg' -o "$work/out" "${photos[@]}") ;;
    run) cmd=("$tool" -j1 --fit 800x800 --clash replace -o "$work/out" "${photos[@]}") ;;
  esac
}
declare -A wall cpu
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < ${#methods[@]}; k++)); do
    m=${methods[$(((k + r) % ${#methods[@]}))]}
    command_of "$m"
    mkdir -p "$work/out"
    /usr/bin/time -f '%e %U %S' -o "$work/time" "${cmd[@]}" >/dev/null
    read -r e u s <"$work/time"
    wall[$m]+=" $e"
    cpu[$m]+=" $(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $files photos of 24 megapixels, $rounds rounds"
printf '%-18s %10s %10s %12s\n' method wall_s cpu_s cpu/vipshdr
ref=$(echo "${cpu[vipsheader]}" | median)
for m in "${methods[@]}"; do
  c=$(echo "${cpu[$m]}" | median)
  printf '%-18s %10s %10s %12s\n' "$m" "$(echo "${wall[$m]}" | median)" "$c" "$(ratio "$c" "$ref")"
done
