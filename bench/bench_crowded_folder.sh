#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# bench_crowded_folder.sh [REFERENCE_BATCH [BATCH]]: how much longer 1,000 writes take into a
# folder that already holds 32,000 files than into an empty one, for BATCH (default: the release
# build's velmora-batch) beside REFERENCE_BATCH (for example a build of an older commit; omitted:
# BATCH alone). A writer that reads the whole folder for every file it writes makes a large batch
# into one folder quadratic; one that does not shows a ratio near 1. Each figure is the median
# wall time of 5 runs (after one not counted) of `velmora-batch -j 1 -s 8x8 -o OUT` over 1,000
# small PNG files.
set -euo pipefail
cd "$(dirname "$0")/.."
reference=${1:-}
batch=${2:-build/release/batch/velmora-batch}
files=${VELMORA_BENCH_FILES:-1000}
crowd=${VELMORA_BENCH_CROWD:-32000}
runs=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/in" "$files" <<'EOF'
import os, struct, sys, zlib
out, n = sys.argv[1], int(sys.argv[2])
os.makedirs(out)
def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
raw = b"".join(b"\x00" + bytes([(x * 7 + y) & 255 for x in range(48)]) for y in range(16))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
for i in range(n):
    with open(os.path.join(out, "p%05d.png" % i), "wb") as f:
        f.write(png)
EOF
mkdir -p "$work/crowd"
(cd "$work/crowd" && seq -f "old%05g.jpg" 1 "$crowd" | xargs touch)

# The median wall time, in seconds, of writing every input into FOLDER with TOOL; the outputs
# of each run are removed before the next, the crowd stays.
median_time() {
  local tool=$1 folder=$2 times=()
  for run in $(seq 0 "$runs"); do
    find "$folder" -name 'p*.png' -delete
    local start end
    start=$(date +%s.%N)
    "$tool" -j 1 -s 8x8 -o "$folder" "$work"/in/*.png >/dev/null
    end=$(date +%s.%N)
    [ "$run" -gt 0 ] && times+=("$(echo "$end - $start" | bc)")
  done
  find "$folder" -name 'p*.png' -delete
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p"
}

report() {
  local name=$1 tool=$2
  mkdir -p "$work/empty"
  local empty full
  empty=$(median_time "$tool" "$work/empty")
  full=$(median_time "$tool" "$work/crowd")
  printf '%-10s %5d writes: empty folder %6.2f s, folder of %d files %6.2f s, ratio %.2f\n' \
    "$name" "$files" "$empty" "$crowd" "$full" "$(echo "$full / $empty" | bc -l)"
}

[ -n "$reference" ] && report reference "$reference"
report this "$batch"
