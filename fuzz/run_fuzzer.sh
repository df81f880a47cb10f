#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# run_fuzzer.sh FUZZER SEED_DIR...: a short, bounded fuzzing run seeded from the given folders.
# Fails on any finding; the crashing input is left in the working folder (crash-*).
set -eu
bin=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seeds=()
for d in "$@"; do
  if [ -d "$d" ]; then seeds+=("$d"); fi
done
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan.supp"
# libheif's grid decoding can spend seconds of its own on a few hundred forged bytes (each tile
# decoded in full): its targets get a longer bound per input than the rest.
timeout=10
case "$(basename "$bin")" in fuzz_heif|fuzz_avif) timeout=60 ;; esac
# Not exec: the shell stays to run the exit trap that removes the temporary corpus.
"$bin" -runs="${VELMORA_FUZZ_RUNS:-30000}" -max_total_time="${VELMORA_FUZZ_SECONDS:-15}" \
  -rss_limit_mb=2048 -timeout=$timeout -print_final_stats=1 -artifact_prefix="$PWD/" \
  "$work" "${seeds[@]}"
